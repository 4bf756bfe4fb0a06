// Opening a file of the user's in a folder that others may write to (the
// diagnostic log and the trap report live in the current directory).
#pragma once

#include <sys/types.h>

namespace os2 {

// open(2) as given, unless the folder that holds path is writable by anyone
// but the user (it belongs to another user than the user or root, or its
// group or others may write it). There a symbolic link is not followed,
// nothing blocks, and only a regular file of the user's own with no second
// name is opened; anything else gives -1 with errno EACCES (or ELOOP).
// Async-signal-safe: the trap report opens its file with it.
int OpenOwnFile(const char* path, int flags, mode_t mode);

}  // namespace os2
