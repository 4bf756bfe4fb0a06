// Reading sysfs: the kernel's small text files, the links between its
// directories, and a disk's device number.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>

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

// A small file kept open and read with one pread a request, as ReadText
// reads it. A file whose read fails (the kernel's file of a device that
// went) or, for plain files, whose last link went is opened again by its
// path, so what is read is always what the path holds now.
class HeldText {
public:
    HeldText() = default;
    HeldText(std::string path, bool plainFiles) : path_(std::move(path)), plain_(plainFiles) {}
    HeldText(HeldText&& o) noexcept;
    HeldText& operator=(HeldText&& o) noexcept;
    HeldText(const HeldText&) = delete;
    HeldText& operator=(const HeldText&) = delete;
    ~HeldText();

    // The file without the blanks around it; "" when it cannot be read.
    std::string Read();

private:
    bool ReadOpen(std::string& out);
    void Close();

    std::string path_;
    bool plain_ = false;
    int fd_ = -1;
};

// The path with every link resolved, or "" when it leads nowhere.
std::string Resolve(const std::string& path);

// The device number in a disk's DIR/dev ("MAJOR:MINOR"), or nullopt.
std::optional<dev_t> DeviceNumber(const std::string& diskDir);

// The device number in the text of a dev file, or nullopt.
std::optional<dev_t> ParseDeviceNumber(const std::string& text);

}  // namespace os2::linuxdisk
