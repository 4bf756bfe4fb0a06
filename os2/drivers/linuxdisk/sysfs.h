// Reading sysfs: the kernel's small text files, the links between its
// directories, and a disk's device number.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>

namespace os2::linuxdisk {

// A regular file opened read-only and non-blocking, or -1: a FIFO, a
// device or a socket planted in the tree is never opened for reading (its
// open or read could wait for ever).
int OpenRegular(const std::string& path);

// A whole file's bytes (reading stops once max is reached), or nullopt
// when it cannot be read.
std::optional<std::string> ReadFile(const std::string& path, size_t max = 65536);

// A small text file without the blanks, line ends and NULs around it; ""
// when it cannot be read.
std::string ReadText(const std::string& path);

// The path with every link resolved, or "" when it leads nowhere.
std::string Resolve(const std::string& path);

// The device number in a disk's DIR/dev ("MAJOR:MINOR"), or nullopt.
std::optional<dev_t> DeviceNumber(const std::string& diskDir);

}  // namespace os2::linuxdisk
