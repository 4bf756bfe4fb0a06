// A disk's device node, opened only when it is the very disk sysfs
// describes: a node of another device under the same name (a stale or
// planted /dev entry) is never asked anything.
#pragma once

#include <string>
#include <sys/types.h>

namespace os2::linuxdisk {

// DEVROOT/NAME read-only and non-blocking: the descriptor when it is a
// block device with device number dev, else -1 (nothing stays open).
int OpenDiskNode(const std::string& devRoot, const std::string& name, dev_t dev);

}  // namespace os2::linuxdisk
