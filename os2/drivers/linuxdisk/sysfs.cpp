#include "os2/drivers/linuxdisk/sysfs.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace os2::linuxdisk {

int OpenRegular(const std::string& path) {
    // O_NONBLOCK: opening a FIFO without a writer returns at once
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

std::optional<std::string> ReadFile(const std::string& path, size_t max) {
    int fd = OpenRegular(path);
    if (fd < 0) return std::nullopt;
    std::string s;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            close(fd);
            return std::nullopt;
        }
        if (n == 0 || s.size() >= max) break;
        s.append(buf, size_t(n));
    }
    close(fd);
    return s;
}

namespace {

std::string Trimmed(std::string s) {
    auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\0'; };
    while (!s.empty() && blank(s.back())) s.pop_back();
    size_t i = 0;
    while (i < s.size() && blank(s[i])) i++;
    return s.substr(i);
}

}  // namespace

std::string ReadText(const std::string& path) { return Trimmed(ReadFile(path, 4096).value_or("")); }

HeldText::HeldText(HeldText&& o) noexcept : path_(std::move(o.path_)), plain_(o.plain_), fd_(o.fd_) { o.fd_ = -1; }

HeldText& HeldText::operator=(HeldText&& o) noexcept {
    if (this != &o) {
        Close();
        path_ = std::move(o.path_);
        plain_ = o.plain_;
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

HeldText::~HeldText() { Close(); }

void HeldText::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

bool HeldText::ReadOpen(std::string& out) {
    char buf[4096];
    ssize_t n = pread(fd_, buf, sizeof buf, 0);
    if (n < 0) return false;
    if (plain_) {
        // a removed plain file still reads: its link count tells
        struct stat st;
        if (fstat(fd_, &st) != 0 || st.st_nlink == 0) return false;
    }
    out = Trimmed(std::string(buf, size_t(n)));
    return true;
}

std::string HeldText::Read() {
    std::string s;
    if (fd_ >= 0 && ReadOpen(s)) return s;
    Close();
    if (path_.empty()) return "";
    fd_ = OpenRegular(path_);
    if (fd_ >= 0 && ReadOpen(s)) return s;
    Close();
    return "";
}

std::string Resolve(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

std::optional<dev_t> DeviceNumber(const std::string& diskDir) { return ParseDeviceNumber(ReadText(diskDir + "/dev")); }

std::optional<dev_t> ParseDeviceNumber(const std::string& text) {
    unsigned maj = 0, min = 0;
    if (std::sscanf(text.c_str(), "%u:%u", &maj, &min) != 2) return std::nullopt;
    return makedev(maj, min);
}

}  // namespace os2::linuxdisk
