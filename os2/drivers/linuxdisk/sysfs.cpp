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

bool Blank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\0'; }

// the bytes from p to end without the blanks around them, into out
void AssignTrimmed(std::string& out, const char* p, const char* end) {
    while (end > p && Blank(end[-1])) end--;
    while (p < end && Blank(*p)) p++;
    out.assign(p, size_t(end - p));
}

std::string Trimmed(const std::string& s) {
    std::string out;
    AssignTrimmed(out, s.data(), s.data() + s.size());
    return out;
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
    AssignTrimmed(out, buf, buf + n);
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

namespace {

bool Space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// One field as scanf's %u reads it: blanks, a sign, at least one digit; a
// figure too large for unsigned long stays at its largest, a minus sign
// negates, and the int keeps the low bits.
bool ScanUnsigned(const char*& p, const char* end, unsigned& out) {
    while (p < end && Space(*p)) p++;
    bool minus = false;
    if (p < end && (*p == '+' || *p == '-')) minus = *p++ == '-';
    if (p == end || *p < '0' || *p > '9') return false;
    unsigned long v = 0;
    bool over = false;
    for (; p < end && *p >= '0' && *p <= '9'; p++) {
        unsigned long d = static_cast<unsigned long>(*p - '0');
        if (v > (ULONG_MAX - d) / 10) over = true;
        v = v * 10 + d;
    }
    if (over) v = ULONG_MAX;
    else if (minus) v = 0 - v;
    out = unsigned(v);
    return true;
}

}  // namespace

// "MAJOR:MINOR" as sscanf(text, "%u:%u") reads it, without its cost on every refresh
std::optional<dev_t> ParseDeviceNumber(const std::string& text) {
    const char* p = text.data();
    const char* end = p + text.size();
    unsigned maj = 0, min = 0;
    if (!ScanUnsigned(p, end, maj) || p == end || *p++ != ':' || !ScanUnsigned(p, end, min)) return std::nullopt;
    return makedev(maj, min);
}

}  // namespace os2::linuxdisk
