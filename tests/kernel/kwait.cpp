// Runs inside the test machine: waits for what the kernel or the program
// says, never by sleeping.
//   kwait block NAME...  until every /sys/block/NAME exists (uevents); a NAME
//                        may be a pattern (nvme?n1), which one entry matches
//   kwait gone NAME...   until none of them exists
//   kwait stream FILE    prints each new version of the window dump FILE as
//                        one line "@@dump JSON" (inotify), until killed
//   kwait lines FILE TEXT N  until FILE holds TEXT at least N times (inotify)
//   kwait health DEV N   reads the NVMe health log N times; prints the
//                        media-error and error-log counts and the time of one read
//   kwait smartoff DEV   switches S.M.A.R.T. off on an ATA disk (SMART DISABLE
//                        OPERATIONS through SG_IO)
//   kwait as UID GID CAPS PROG ARGS...
//                        runs PROG as that user, in the disk group too, with
//                        the capabilities CAPS ("sys_rawio,sys_admin", or "-")
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/netlink.h>
#include <linux/nvme_ioctl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Limit in seconds for Block and Lines. It runs from the start of the wait and is not renewed by
// events; Stream has no limit.
constexpr int kWaitSeconds = 120;

// Matches each entry of /sys/block against the name as a shell pattern, so a name without
// wildcards matches just itself. If the directory cannot be opened, the answer is false.
bool Exists(const std::string& name) {
    DIR* d = opendir("/sys/block");
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d))
        if (fnmatch(name.c_str(), e->d_name, 0) == 0) found = true;
    closedir(d);
    return found;
}

// Returns 0 once all names are in the wanted state, 1 after the time limit, 2 when the socket
// fails. The socket is bound before the first look at /sys/block, so a device that changes between
// that look and the poll leaves a message waiting and the poll returns at once.
int Block(const std::vector<std::string>& names, bool present) {
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    sockaddr_nl sa{};
    sa.nl_family = AF_NETLINK;
    // Netlink group 1 carries the uevents the kernel itself sends.
    sa.nl_groups = 1;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        std::perror("kwait: uevent socket");
        return 2;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
    for (;;) {
        bool done = true;
        // With present false the test holds when none of the names exists. After the first name in
        // the wrong state, the others are not looked up.
        for (const auto& n : names) done = done && Exists(n) == present;
        if (done) return 0;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            std::fprintf(stderr, "kwait: block devices not %s in %d s\n", present ? "there" : "gone", kWaitSeconds);
            return 1;
        }
        pollfd p{fd, POLLIN, 0};
        // When poll times out, the loop looks at the devices once more before it gives up, so a
        // change at the last moment still counts.
        if (poll(&p, 1, int(left.count())) > 0) {
            char buf[8192];
            // The message is thrown away: it is just a reason to look at /sys/block again. A
            // signal during the read does no harm.
            if (recv(fd, buf, sizeof buf, 0) < 0 && errno != EINTR) return 2;
        }
    }
}

// Prints the version already in the file, then each different one. It comes back only on a
// failure, with 2.
int Stream(const std::string& file) {
    // The folder is watched, not the file: the file may not exist yet, and a rename over it brings
    // a new inode that a watch on the old one would not follow. FILE needs a slash: /tmp/dump.json
    // gives /tmp.
    std::string dir = file.substr(0, file.rfind('/'));
    int in = inotify_init1(IN_CLOEXEC);
    // Watching starts before the first read, so a version written in between is already queued as
    // an event. The two flags cover a rename into place and a file written directly.
    if (in < 0 || inotify_add_watch(in, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
        std::perror("kwait: inotify");
        return 2;
    }
    std::string last;
    for (;;) {
        int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            std::string text;
            char buf[65536];
            ssize_t n;
            while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
            close(fd);
            // Without exceptions, text that is not whole JSON gives a discarded value. It is
            // skipped, and the next event brings another try.
            auto j = nlohmann::json::parse(text, nullptr, false);
            if (!j.is_discarded()) {
                // dump() without an indent writes no line breaks and escapes those inside strings,
                // so one newline ends one version.
                std::string line = "@@dump " + j.dump() + "\n";
                // Events for other files in the folder, or several for one write, lead back here
                // with the same text; the comparison keeps it from being printed again.
                if (line != last) {
                    last = line;
                    for (size_t at = 0; at < line.size();) {
                        // A write to a serial port or pipe may take just part of the line, so the
                        // rest is sent from where it stopped.
                        ssize_t w = write(1, line.data() + at, line.size() - at);
                        if (w <= 0) return 2;
                        at += size_t(w);
                    }
                }
            }
        }
        char ev[4096];
        // Sleeps until something changes in the folder. One read can take several events, so
        // versions that follow each other quickly may be merged into the latest.
        if (read(in, ev, sizeof ev) < 0 && errno != EINTR) return 2;
    }
}

// Returns 0 when the count is reached, 1 at the time limit, 2 when inotify fails. TEXT must not be
// empty, since the search moves on by its length.
int Lines(const std::string& file, const std::string& text, int n) {
    std::string dir = file.substr(0, file.rfind('/'));
    int in = inotify_init1(IN_CLOEXEC);
    // IN_MODIFY is needed here because a log grows while its writer keeps it open, without a close
    // or a rename.
    if (in < 0 || inotify_add_watch(in, dir.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
        std::perror("kwait: inotify");
        return 2;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
    for (;;) {
        std::string all;
        int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char buf[65536];
            ssize_t got;
            while ((got = read(fd, buf, sizeof buf)) > 0) all.append(buf, size_t(got));
            close(fd);
        }
        int count = 0;
        // Counts matches that do not overlap: "aa" is found twice in "aaaa", at 0 and 2.
        for (size_t at = 0; (at = all.find(text, at)) != std::string::npos; at += text.size()) count++;
        if (count >= n) return 0;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{in, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) == 0) {
            std::fprintf(stderr, "kwait: %s holds \"%s\" %d times, not %d\n", file.c_str(), text.c_str(), count, n);
            return 1;
        }
        char ev[4096];
        if (read(in, ev, sizeof ev) < 0 && errno != EINTR) return 2;
    }
}

// N must be at least 1: the counts come from the last read, and the time is divided by N.
int Health(const char* dev, int n) {
    int fd = open(dev, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::perror(dev);
        return 2;
    }
    uint8_t log[512];
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; i++) {
        nvme_admin_cmd cmd{};
        cmd.opcode = 0x02;
        cmd.nsid = 0xFFFFFFFF;
        cmd.addr = reinterpret_cast<uintptr_t>(log);
        cmd.data_len = sizeof log;
        // The low byte selects the log page, the upper half holds the length in 4-byte words less
        // one: 512 / 4 - 1 = 127, so the value is 0x007F0002.
        cmd.cdw10 = 0x02 | ((sizeof log / 4 - 1) << 16);
        if (ioctl(fd, NVME_IOCTL_ADMIN_CMD, &cmd) != 0) {
            std::perror("kwait: health log");
            return 1;
        }
    }
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / n;
    close(fd);
    unsigned long long media = 0, entries = 0;
    // Both counters are little-endian, so the highest byte goes in first: bytes 05 01 00 ... give
    // 0x0105 = 261. They are 16 bytes wide in the log; the low 8 are used.
    for (int b = 7; b >= 0; --b) {
        media = media << 8 | log[160 + b];
        entries = entries << 8 | log[176 + b];
    }
    std::printf("media errors %llu, error-log entries %llu, %.1f us a read\n", media, entries, us);
    return 0;
}

int SmartOff(const char* dev) {
    int fd = open(dev, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::perror(dev);
        return 2;
    }
    // An ATA PASS-THROUGH (16) command without data: 0xB0 is SMART, 0xD9 its disable subcommand,
    // and 0x4F and 0xC2 are the signature a disk requires before it accepts a SMART command.
    uint8_t cdb[16] = {0x85, 3 << 1, 0x20, 0, 0xD9, 0, 0, 0, 0, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0};
    uint8_t sense[32] = {};
    sg_io_hdr_t h{};
    h.interface_id = 'S';
    h.cmd_len = sizeof cdb;
    h.cmdp = cdb;
    h.mx_sb_len = sizeof sense;
    h.sbp = sense;
    // The sg driver counts this in milliseconds, so the disk has 10 seconds.
    h.timeout = 10000;
    h.dxfer_direction = SG_DXFER_NONE;
    int rc = ioctl(fd, SG_IO, &h);
    close(fd);
    if (rc != 0) {
        std::perror("kwait: SG_IO");
        return 1;
    }
    return 0;
}

// argv starts at UID here, so argv[3] is PROG; main has checked that it is present.
int As(char** argv) {
    uid_t uid = uid_t(std::atoi(argv[0]));
    gid_t gid = gid_t(std::atoi(argv[1]));
    std::string caps = argv[2];
    std::vector<int> want;
    // A plain text search, so the separator does not matter and "-" asks for nothing.
    if (caps.find("sys_rawio") != std::string::npos) want.push_back(CAP_SYS_RAWIO);
    if (caps.find("sys_admin") != std::string::npos) want.push_back(CAP_SYS_ADMIN);
    gid_t groups[] = {gid, 6};  // and the disk group
    // The order matters. KEEPCAPS must come first, or leaving uid 0 clears the permitted
    // capabilities; the groups must change before the uid, because afterwards the right to change
    // them is gone.
    if (prctl(PR_SET_KEEPCAPS, 1) != 0 || setgroups(2, groups) != 0 || setresgid(gid, gid, gid) != 0 ||
        setresuid(uid, uid, uid) != 0) {
        std::perror("kwait: as");
        return 2;
    }
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 spreads the capabilities over two 32-bit words: number 21 is bit 21 of word 0.
    // What is not set here is dropped by capset.
    __user_cap_data_struct data[2] = {};
    for (int c : want) {
        data[c / 32].effective |= 1u << (c % 32);
        data[c / 32].permitted |= 1u << (c % 32);
        // The kernel raises an ambient capability only if it is both permitted and inheritable.
        data[c / 32].inheritable |= 1u << (c % 32);
    }
    if (syscall(SYS_capset, &hdr, data) != 0) {
        std::perror("kwait: capset");
        return 2;
    }
    // Ambient capabilities survive the exec of an ordinary program by a user other than root; the
    // other sets alone would be lost there.
    for (int c : want)
        if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, c, 0, 0) != 0) {
            std::perror("kwait: ambient");
            return 2;
        }
    // Comes back only if the program could not be started; 127 is what a shell returns in that
    // case.
    execvp(argv[3], argv + 3);
    std::perror(argv[3]);
    return 127;
}

}  // namespace

// Picks the command by name and argument count. Anything that does not fit ends in the usage text
// and 2, the same code the commands use when they cannot start.
int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "block") == 0) return Block({argv + 2, argv + argc}, true);
    if (argc >= 3 && std::strcmp(argv[1], "gone") == 0) return Block({argv + 2, argv + argc}, false);
    if (argc == 3 && std::strcmp(argv[1], "stream") == 0) return Stream(argv[2]);
    if (argc == 5 && std::strcmp(argv[1], "lines") == 0) return Lines(argv[2], argv[3], std::atoi(argv[4]));
    if (argc == 4 && std::strcmp(argv[1], "health") == 0) return Health(argv[2], std::atoi(argv[3]));
    if (argc == 3 && std::strcmp(argv[1], "smartoff") == 0) return SmartOff(argv[2]);
    if (argc >= 6 && std::strcmp(argv[1], "as") == 0) return As(argv + 2);
    std::fprintf(stderr, "usage: kwait block|gone NAME... | stream FILE | lines FILE TEXT N | health DEV N | smartoff DEV | as UID GID CAPS PROG...\n");
    return 2;
}
