/*
 * Boots a small Linux guest in qemu with a kernel from the host and lets a test drive it over four
 * Unix sockets: kernel console, shell, window dumps and QMP. The constructor calls Start, which
 * checks the host's tools, makes the disk images, packs an initramfs and forks qemu, and then
 * waits for the guest to say it is ready. From then on all input comes through Pump, which appends
 * it to one buffer per channel; Run, Qmp and the Wait methods call it until their text turns up or
 * their time ends. Positions in those buffers mark what was already used, so the order of calls
 * decides what a later wait can see. A failed setup leaves its reason in error_.
 */
#include "tests/kernel/vm.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <set>
#include <sqlite3.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>


namespace fs = std::filesystem;

namespace kernel {
namespace {

using Clock = std::chrono::steady_clock;

// The kernel modules the disks need; their dependencies come from modules.dep.
const char* const kModules[] = {"crc64-rocksoft-generic", "ahci", "ata_piix", "sd_mod", "sr_mod", "sg", "nvme",
                                "drivetemp"};

// The guest's first process: mounts, modules, then a shell on ttyS1.
const char* const kInit = R"(#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/usr/bin:/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
mkdir -p /run/user/0 /run/user/1000
chmod 700 /run/user/0 /run/user/1000
chown 1000:1000 /run/user/1000
dmesg -n 1
for m in $(cat /modules/order); do insmod /modules/$m.ko || echo "@@insmod $m failed" >/dev/ttyS1; done
exec 3<>/dev/ttyS1
stty -F /dev/ttyS1 raw -echo
stty -F /dev/ttyS2 raw -echo
kwait block $(cat /etc/kwait-block) >/dev/ttyS1 2>&1
kwait stream /tmp/dump.json >/dev/ttyS2 2>&1 &
export HOME=/root XDG_CONFIG_HOME=/root/.config XDG_RUNTIME_DIR=/run/user/0 OS2_PM=headless OS2_PM_DUMP=/tmp/dump.json
cd /work
echo @@ready >/dev/ttyS1
# the port stays open from before the word "ready", so nothing sent after it is lost
# not a terminal on its output, so the shell takes its input as a script
sh -s <&3 2>&1 | cat >/dev/ttyS1
poweroff -f
)";

// A file that cannot be read gives an empty string, the same as an empty file.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Returns the first executable match in PATH order, or an empty string.
std::string FindOnPath(const std::string& name) {
    const char* path = getenv("PATH");
    std::stringstream s(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(s, dir, ':')) {
        // An empty element in PATH means the current folder, as in a shell.
        std::string p = (dir.empty() ? "." : dir) + "/" + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

// The newest /boot/vmlinuz-*, or the one VANTREL_TEST_KERNEL names.
std::string FindKernel(std::string& version) {
    std::string k;
    if (const char* e = getenv("VANTREL_TEST_KERNEL")) {
        k = e;
    } else {
        std::vector<std::string> all;
        // With the error code, a missing /boot gives an empty list instead of an exception, and
        // the caller then sees an empty name.
        std::error_code ec;
        for (auto& e : fs::directory_iterator("/boot", ec))
            if (e.path().filename().string().rfind("vmlinuz-", 0) == 0) all.push_back(e.path().string());
        std::sort(all.begin(), all.end());
        if (!all.empty()) k = all.back();
    }
    if (k.empty()) return "";
    // The version is cut from the file name, so a kernel named by hand must also be called
    // vmlinuz-VERSION: /boot/vmlinuz-6.1.0-9-amd64 gives 6.1.0-9-amd64. Start looks for the
    // modules under that version.
    version = fs::path(k).filename().string().substr(std::string("vmlinuz-").size());
    return k;
}

// The initramfs in the kernel's "newc" cpio format.
class Cpio {
public:
    // The first entry for a folder decides its mode and owner; later calls for the same path do
    // nothing. That includes folders made by Parents, so one that needs another owner must be
    // added before anything inside it.
    void Dir(const std::string& path, unsigned mode = 0755, unsigned uid = 0, unsigned gid = 0) {
        Parents(path);
        if (!dirs_.insert(path).second) return;
        Entry(path, S_IFDIR | mode, uid, gid, "");
    }
    // Unlike Dir and Copy, this does not check for repeats: two calls with one path write two
    // entries.
    void File(const std::string& path, const std::string& data, unsigned mode = 0644, unsigned uid = 0,
              unsigned gid = 0) {
        Parents(path);
        Entry(path, S_IFREG | mode, uid, gid, data);
    }
    void Link(const std::string& path, const std::string& target) {
        Parents(path);
        Entry(path, S_IFLNK | 0777, 0, 0, target);
    }
    // A host file (links followed) at the same path.
    void Copy(const std::string& path, unsigned mode = 0) {
        // Programs share libraries, so a path already copied is skipped. A mode of 0 takes the
        // host's permissions, and a file that does not exist is left out silently.
        if (!files_.insert(path).second) return;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) return;
        File(path, Slurp(path), mode ? mode : (st.st_mode & 0777));
    }
    // A host tree, links to files followed.
    void Tree(const std::string& root) {
        // A missing root adds nothing, and an error on the way ends the walk with what was copied
        // so far. The iterator does not enter links to folders, so such a link becomes an empty
        // folder.
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (ec) break;
            if (it->is_directory(ec))
                Dir(it->path().string());
            else if (it->is_regular_file(ec))
                Copy(it->path().string());
        }
    }
    // The trailer name marks the end of a cpio archive. The buffer is moved out, so nothing may be
    // added after this.
    std::string Finish() {
        Entry("TRAILER!!!", 0, 0, 0, "");
        return std::move(out_);
    }

private:
    // Adds the folders above a path, outermost first, because the kernel unpacks entries in order
    // and does not create missing parents. For /root/.config/os2 these are /root and
    // /root/.config; the last part is left to the caller.
    void Parents(const std::string& path) {
        for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
            std::string d = path.substr(0, at);
            if (dirs_.insert(d).second) Entry(d, S_IFDIR | 0755, 0, 0, "");
        }
    }
    void Entry(const std::string& path, unsigned mode, unsigned uid, unsigned gid, const std::string& data) {
        // Names are stored relative to the root of the archive, without the leading slash.
        std::string name = path[0] == '/' ? path.substr(1) : path;
        // 6 characters of magic and 13 fields of 8 hex digits make 110, plus the terminating zero
        // of snprintf.
        char h[111];
        // Each entry has its own inode number and a link count of 1, so none is taken for a hard
        // link to another. The name size includes the zero byte added below.
        std::snprintf(h, sizeof h, "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X", ++ino_, mode, uid,
                      gid, 1u, 0u, unsigned(data.size()), 0u, 0u, 0u, 0u, unsigned(name.size() + 1), 0u);
        out_ += h;
        out_ += name;
        out_ += '\0';
        // Both the header with its name and the data must end on a multiple of 4. For "init" that
        // is 110 + 5 = 115 bytes, so one zero is added. Padding the whole buffer works because
        // each entry starts aligned.
        Pad();
        out_ += data;
        Pad();
    }
    void Pad() {
        while (out_.size() % 4) out_ += '\0';
    }
    std::string out_;
    std::set<std::string> dirs_, files_;
    unsigned ino_ = 0;
};

// The shared libraries ldd names for a program, the loader included.
std::vector<std::string> Libraries(const std::string& program) {
    // An empty list means that ldd could not be run or named no library with a path, as for a
    // static program.
    std::vector<std::string> libs;
    std::string cmd = "ldd '" + program + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return libs;
    char line[1024];
    while (fgets(line, sizeof line, p)) {
        std::string l = line;
        size_t arrow = l.find("=> /");
        // In "libc.so.6 => /lib/libc.so.6 (0x...)" the path starts 3 characters after the arrow
        // begins. The loader's line has no arrow and starts with its path.
        size_t start = arrow != std::string::npos ? arrow + 3 : l.find_first_not_of(" \t");
        // Drops lines without an absolute path, such as the vdso, which has no file, and libraries
        // that were not found.
        if (start == std::string::npos || l[start] != '/') continue;
        size_t end = l.find(' ', start);
        libs.push_back(l.substr(start, end - start));
    }
    pclose(p);
    return libs;
}

// Module names in load order: dependencies first.
std::vector<std::string> ModuleOrder(const std::string& moddir, std::map<std::string, std::string>& paths,
                                     std::string& error) {
    // Reads all of modules.dep, then walks the dependencies of the wanted modules. paths receives
    // the file of each module listed there, not just of the chosen ones; on a missing module error
    // is set and the list is empty.
    std::map<std::string, std::vector<std::string>> deps;
    std::ifstream in(moddir + "/modules.dep");
    std::string line;
    auto nameOf = [](const std::string& p) {
        std::string n = fs::path(p).filename().string();
        // Cuts the ending and makes underscores dashes, since the kernel treats both alike:
        // kernel/drivers/scsi/sd_mod.ko becomes sd-mod. All lookups here use this form.
        n = n.substr(0, n.find(".ko"));
        std::replace(n.begin(), n.end(), '_', '-');
        return n;
    };
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string path = line.substr(0, colon);
        std::string name = nameOf(path);
        paths[name] = moddir + "/" + path;
        std::stringstream s(line.substr(colon + 1));
        std::string d;
        while (s >> d) deps[name].push_back(nameOf(d));
    }
    std::vector<std::string> order;
    std::set<std::string> done;
    // Depth first: a module enters the list after everything it needs. It is marked before its
    // dependencies are visited, so a module reached by two ways is listed once and a cycle would
    // end.
    std::function<void(const std::string&)> visit = [&](const std::string& n) {
        if (done.count(n)) return;
        done.insert(n);
        // The reference stays valid while the recursion adds entries to deps, because a std::map
        // does not move its elements.
        auto& ds = deps[n];
        for (auto it = ds.rbegin(); it != ds.rend(); ++it) visit(*it);
        order.push_back(n);
    };
    for (std::string m : kModules) {
        // Brings the names in kModules to the form nameOf produces, or sd_mod would not be found
        // in paths.
        std::replace(m.begin(), m.end(), '_', '-');
        if (!paths.count(m)) {
            if (m == "crc64-rocksoft-generic") continue;  // not a module in every kernel
            error = "module " + m + " is not in " + moddir;
            return {};
        }
        visit(m);
    }
    return order;
}

// Returns a listening socket, or -1. One waiting connection is enough, as qemu connects once to
// each path. The path must fit into sun_path, which is why it lies directly in the short temporary
// folder.
int Listen(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 1) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// Stores the bytes as they lie in memory, so a number keeps the host's byte order. A second call
// with the same key replaces the value.
void PutValue(sqlite3* db, const char* key, const void* data, int size) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO profile VALUES ('Vantrel', ?, ?)", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, key, -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 2, data, size, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_finalize(st);
}

}  // namespace

// Builds a settings database in a temporary file and returns the file's bytes, ready to be placed
// in the guest's file system. Nothing stays behind on the host.
std::string Profile(bool temperatures, bool celsius) {
    char tmpl[] = "/tmp/kernel-profile-XXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    // mkstemp is used just to get an unused name; the empty file is removed so that SQLite creates
    // its own.
    unlink(tmpl);
    sqlite3* db = nullptr;
    sqlite3_open(tmpl, &db);
    sqlite3_exec(db,
                 "CREATE TABLE profile (app TEXT NOT NULL, key TEXT NOT NULL, value BLOB NOT NULL,"
                 " PRIMARY KEY (app, key))",
                 nullptr, nullptr, nullptr);
    uint32_t pos[7] = {0, 0, 0, 0, 0, 0, 0};
    // The first word holds four characters, not a number. The record is 7 words, 28 bytes; the
    // last two stay 0.
    std::memcpy(pos, "WP01", 4);
    pos[1] = 40, pos[2] = 400, pos[3] = 200, pos[4] = 150;
    PutValue(db, "WindowPos", pos, sizeof pos);
    // S.M.A.R.T. checked 0x01, title bar 0x04, S.M.A.R.T. logged 0x08, temperatures 0x10
    uint32_t options = 0x01 | 0x04 | 0x08 | (temperatures ? 0x10 : 0);
    uint32_t refresh = 1000, check = 1, inC = celsius ? 1 : 0;
    // The value is 0x1D with temperatures and 0x0D without.
    PutValue(db, "Options", &options, 4);
    PutValue(db, "Refresh", &refresh, 4);
    PutValue(db, "TempCheck", &check, 4);
    PutValue(db, "TempInC", &inC, 4);
    // The database must be closed before its file is read, so that all of it is on disk and SQLite
    // no longer uses the file.
    sqlite3_close(db);
    std::string bytes = Slurp(tmpl);
    unlink(tmpl);
    return bytes;
}

// Returns column k of a row made of columns 8 characters wide, without the spaces around it.
// Column 1 is characters 8 to 15; a column past the end of the row is empty.
std::string Cell(const std::string& row, int k) {
    // 8 characters, not bytes: the degree sign is two bytes in UTF-8
    std::vector<std::string> chars;
    for (size_t i = 0; i < row.size();) {
        size_t n = 1;
        while (i + n < row.size() && (uint8_t(row[i + n]) & 0xC0) == 0x80) n++;
        // A byte of the form 10xxxxxx continues the character before it, so the degree sign, C2
        // B0, is kept as one element.
        chars.push_back(row.substr(i, n));
        i += n;
    }
    std::string c;
    for (size_t i = size_t(8 * k); i < chars.size() && i < size_t(8 * k + 8); i++) c += chars[i];
    size_t a = c.find_first_not_of(' '), b = c.find_last_not_of(' ');
    return a == std::string::npos ? "" : c.substr(a, b - a + 1);
}

// Searches the window tree depth first for a static control with this id. An empty result means
// that there is none or that its text is empty; a nested match with empty text does not stop the
// search among later windows.
std::string Text(const json& dump, int id) {
    std::function<std::string(const json&)> find = [&](const json& ws) -> std::string {
        for (const auto& w : ws) {
            if (w.value("id", -1) == id && w.value("class", "") == "static") return w.value("text", "");
            if (w.contains("children")) {
                std::string t = find(w["children"]);
                if (!t.empty()) return t;
            }
        }
        return "";
    };
    return dump.contains("windows") ? find(dump["windows"]) : "";
}

// Lists the windows one per line, indented by two spaces a level, as in "  static 101 [Ready]". A
// hidden window has no line itself, but its children are still visited; without a "visible" entry
// a window counts as visible.
std::string Texts(const json& dump) {
    std::string out;
    std::function<void(const json&, int)> walk = [&](const json& ws, int depth) {
        for (const auto& w : ws) {
            if (w.value("visible", true)) {
                out += std::string(size_t(2 * depth), ' ') + w.value("class", "") + " " +
                       std::to_string(w.value("id", 0)) + " [" + w.value("text", "") + "]\n";
            }
            if (w.contains("children")) walk(w["children"], depth + 1);
        }
    };
    if (dump.contains("windows")) walk(dump["windows"], 0);
    return out;
}

Vm::Vm(const Machine& m) {
    char tmpl[] = "/tmp/kernel-vm-XXXXXX";
    // On failure dir_ stays empty, which tells the destructor that there is no folder to remove.
    if (!mkdtemp(tmpl)) {
        error_ = "cannot make a temporary folder";
        return;
    }
    dir_ = tmpl;
    Start(m);
    if (!Ok()) return;
    // The time for booting starts after Start is done, so building the initramfs does not use it
    // up.
    auto deadline = Clock::now() + std::chrono::seconds(180);
    // The init script sets the port to raw mode first; otherwise the line would end in a carriage
    // return and newline and not match. Module errors and messages from kwait come before this
    // line and appear in the error text.
    while (ctl_.find("@@ready\n") == std::string::npos) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (left <= 0 || !Pump(left)) {
            error_ = "the guest did not become ready; console:\n" + console_ + "\nshell:\n" + ctl_;
            return;
        }
    }
    // Skips the 8 characters of the ready line, so the first Run does not return boot messages.
    ctlSeen_ = ctl_.find("@@ready\n") + 8;
}

// Each step that fails sets error_ and returns. The checks of the host's tools come first, before
// any file is made.
void Vm::Start(const Machine& m) {
    std::string version;
    std::string kernel = FindKernel(version);
    if (kernel.empty() || access(kernel.c_str(), R_OK) != 0) {
        error_ = "no kernel image: /boot/vmlinuz-* is missing or unreadable (scripts/install-deps.sh installs "
                 "linux-image-amd64)";
        return;
    }
    std::string qemu = FindOnPath("qemu-system-x86_64");
    if (qemu.empty()) {
        error_ = "qemu-system-x86_64 is not on PATH (scripts/install-deps.sh installs qemu-system-x86)";
        return;
    }
    std::string busybox = access("/bin/busybox", X_OK) == 0 ? "/bin/busybox" : FindOnPath("busybox");
    if (busybox.empty()) {
        error_ = "busybox is missing (scripts/install-deps.sh installs busybox-static)";
        return;
    }
    // Modules load only into the kernel they were built for, so the folder follows from the
    // version in the kernel's file name.
    std::string moddir = "/lib/modules/" + version;
    std::map<std::string, std::string> modPaths;
    std::vector<std::string> order = ModuleOrder(moddir, modPaths, error_);
    if (!Ok()) return;

    for (const auto& [name, mb] : m.images) {
        std::string path = dir_ + "/" + name;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Sizes are in MiB: 64 << 20 is 67108864 bytes. ftruncate makes a sparse file, which reads
        // as zeros and takes up space only where the guest writes.
        if (fd < 0 || ftruncate(fd, off_t(mb) << 20) != 0) {
            error_ = "cannot make the disk image " + path;
            if (fd >= 0) close(fd);
            return;
        }
        close(fd);
    }
    // These stay on the host beside the disk images; qemu arguments reach them through @DIR@.
    for (const auto& [name, text] : m.hostFiles) std::ofstream(dir_ + "/" + name) << text;
    Cpio c;
    // The init script mounts on the first four and does not create them itself.
    for (const char* d : {"/proc", "/sys", "/dev", "/tmp", "/run", "/work", "/root/.config/os2", "/etc"}) c.Dir(d);
    // Outer folders first: if .config came first, Parents would make /home/kuser for root, and
    // this call would then change nothing.
    c.Dir("/home/kuser", 0755, 1000, 1000);
    c.Dir("/home/kuser/.config", 0755, 1000, 1000);
    c.Dir("/home/kuser/.config/os2", 0755, 1000, 1000);
    c.Dir("/home/kuser/work", 0755, 1000, 1000);
    c.File("/init", kInit, 0755);
    c.File("/bin/busybox", Slurp(busybox), 0755);
    c.File("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\nkuser:x:1000:1000:kuser:/home/kuser:/bin/sh\n");
    // Number 6 for the disk group must agree with the one kwait as puts into its group list.
    c.File("/etc/group", "root:x:0:\ndisk:x:6:kuser\nkuser:x:1000:\n");
    std::string waitFor;
    // One line of names separated by spaces; the init script hands them to kwait block as its
    // arguments.
    for (const auto& w : m.wait) waitFor += w + " ";
    c.File("/etc/kwait-block", waitFor + "\n");
    std::string orderText;
    for (const auto& n : order) {
        // Stored under the normalized name, the same one written to the order file, from which the
        // init script builds each insmod path.
        c.File("/modules/" + n + ".ko", Slurp(modPaths[n]));
        orderText += n + "\n";
    }
    c.File("/modules/order", orderText);
    std::string setcap = access("/sbin/setcap", X_OK) == 0 ? "/sbin/setcap" : FindOnPath("setcap");
    if (setcap.empty()) {
        error_ = "setcap is missing (scripts/install-deps.sh installs libcap2-bin)";
        return;
    }
    // VANTREL_TEST_PROGRAMS=DIR: vantrel and smartmon of another build (an older one, to see a test fail)
    std::string vantrel = VANTREL_BIN, smartmon = SMARTMON_BIN;
    if (const char* other = getenv("VANTREL_TEST_PROGRAMS")) {
        vantrel = std::string(other) + "/vantrel";
        smartmon = std::string(other) + "/smartmon";
    }
    for (std::string prog : {vantrel, smartmon, std::string(KWAIT_BIN), setcap}) {
        // Programs go to /usr/bin by their base name, where the guest's PATH finds them. Their
        // libraries keep the host's paths, because the loader path is fixed inside each program.
        c.File("/usr/bin/" + fs::path(prog).filename().string(), Slurp(prog), 0755);
        for (const auto& lib : Libraries(prog)) c.Copy(lib, 0755);
    }
    // fonts for the window's text (the headless back-end draws as x11 does)
    c.Tree("/etc/fonts");
    c.Tree("/usr/share/fonts/truetype/dejavu");
    for (const auto& f : m.files) c.File(f.path, f.content, f.mode, f.uid, f.gid);
    {
        // The inner block closes the stream, so the archive is completely written before qemu
        // opens it.
        std::ofstream out(dir_ + "/initramfs.cpio", std::ios::binary);
        out << c.Finish();
    }

    // The order is fixed: fds_ and the buffers in Pump use the same indexes, and the first three
    // become ttyS0, ttyS1 and ttyS2. The sockets must listen before the fork, because qemu
    // connects to them as a client when it starts.
    const char* names[4] = {"console", "shell", "dumps", "qmp"};
    int listeners[4];
    for (int i = 0; i < 4; i++) {
        listeners[i] = Listen(dir_ + "/" + names[i]);
        if (listeners[i] < 0) {
            error_ = std::string("cannot listen on ") + dir_ + "/" + names[i];
            return;
        }
    }
    // panic=-1 makes the kernel reboot at once after a panic, and -no-reboot turns that into the
    // end of qemu. A crash then shows as closed channels instead of a wait that runs out.
    std::vector<std::string> args = {qemu, "-machine", m.type, "-m", "512", "-nodefaults", "-display", "none",
                                     "-no-reboot", "-kernel", kernel, "-initrd", dir_ + "/initramfs.cpio",
                                     "-append", "console=ttyS0,115200 panic=-1 rdinit=/init loglevel=4"};
    // Hardware acceleration must be asked for with the value 1; otherwise qemu emulates the
    // processor, which also works where /dev/kvm cannot be used.
    const char* kvm = getenv("VANTREL_TEST_KVM");
    if (kvm && std::strcmp(kvm, "1") == 0)
        args.insert(args.end(), {"-accel", "kvm", "-cpu", "host"});
    else
        args.insert(args.end(), {"-accel", "tcg"});
    for (int i = 0; i < 3; i++) {
        args.insert(args.end(), {"-chardev", std::string("socket,id=s") + char('0' + i) + ",path=" + dir_ + "/" + names[i]});
        // The guest numbers its serial ports in the order of these options, so s1 is ttyS1, the
        // shell.
        args.insert(args.end(), {"-serial", std::string("chardev:s") + char('0' + i)});
    }
    args.insert(args.end(), {"-chardev", "socket,id=qmp,path=" + dir_ + "/qmp", "-mon", "chardev=qmp,mode=control"});
    for (std::string a : m.args) {
        // Replaces each @DIR@ in an argument. The search starts again from the front each time and
        // ends because the folder's name does not contain the marker.
        for (size_t at; (at = a.find("@DIR@")) != std::string::npos;) a.replace(at, 5, dir_);
        args.push_back(a);
    }
    // Keeps the command line, one argument a line, beside qemu.log for looking into a failed run.
    std::ofstream(dir_ + "/qemu.args") << [&] {
        std::string s;
        for (auto& a : args) s += a + "\n";
        return s;
    }();

    pid_ = fork();
    if (pid_ == 0) {
        // execv wants an array of pointers that ends in null. The pointers refer to the child's
        // own copy of args.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        int log = open((dir_ + "/qemu.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(log, 1);
        dup2(log, 2);
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit leaves without running the exit handlers or flushing
        // the buffers copied from the parent.
        _exit(127);
    }
    for (int i = 0; i < 4; i++) {
        pollfd p{listeners[i], POLLIN, 0};
        // Up to 30 seconds for each channel. A connection made early waits in the listen queue, so
        // the order in which qemu connects does not matter.
        if (poll(&p, 1, 30000) <= 0) {
            error_ = "qemu did not connect its serial ports: " + Slurp(dir_ + "/qemu.log");
            // Leaves the loop instead of the function, so the listeners are still closed below.
            break;
        }
        fds_[i] = accept4(listeners[i], nullptr, nullptr, SOCK_CLOEXEC);
    }
    for (int l : listeners) close(l);
    if (!Ok()) return;
    // QMP: the greeting, then the capabilities negotiation
    json r = Qmp({{"execute", "qmp_capabilities"}});
    // Qmp passes over the greeting, as it is neither a result nor an error. QMP accepts no other
    // command before this one.
    if (!r.contains("return")) error_ = "QMP did not answer: " + r.dump() + "; qemu said: " + Slurp(dir_ + "/qemu.log");
}

// qemu is ended and reaped before the folder goes, since its disk images and log lie there. The
// guest is not shut down, so what it had not yet written to its disks is lost.
Vm::~Vm() {
    if (pid_ > 0) {
        if (!exited_) kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : fds_)
        if (fd >= 0) close(fd);
    // With VANTREL_TEST_KEEP set, the images, the initramfs and qemu.log remain for a look after
    // the test.
    if (!dir_.empty() && !getenv("VANTREL_TEST_KEEP")) fs::remove_all(dir_);
}

// Reads whatever the guest wrote on any channel, waiting at most timeoutMs.
bool Vm::Pump(int timeoutMs) {
    // The result is false only when no channel is open or poll fails. A timeout and a signal both
    // give true, so callers must watch their own deadline and look in the buffers again.
    pollfd p[4];
    int n = 0;
    for (int i = 0; i < 4; i++)
        if (fds_[i] >= 0) p[n++] = {fds_[i], POLLIN, 0};
    if (n == 0) return false;
    int r = poll(p, nfds_t(n), timeoutMs);
    if (r < 0) return errno == EINTR;
    if (r == 0) return true;
    std::string* bufs[4] = {&console_, &ctl_, &dumpBuf_, &qmpBuf_};
    for (int k = 0; k < n; k++) {
        // A hang-up is read like data: what the other side sent before it closed still arrives,
        // and the end shows as a read of 0 bytes.
        if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        // Closed channels are left out of p, so k is not the channel number: with channel 0
        // closed, p[0] is channel 1. The descriptor leads back to it.
        int i = int(std::find(fds_, fds_ + 4, p[k].fd) - fds_);
        char buf[65536];
        ssize_t got = read(fds_[i], buf, sizeof buf);
        if (got <= 0) {
            close(fds_[i]);
            // The -1 takes the channel out of later polls and makes Run or Qmp return at once. A
            // single closed channel is taken as the end of qemu.
            fds_[i] = -1;
            exited_ = true;
            continue;
        }
        bufs[i]->append(buf, size_t(got));
    }
    // whole dump lines become versions
    for (size_t nl; (nl = dumpBuf_.find('\n', dumpSeen_)) != std::string::npos; dumpSeen_ = nl + 1) {
        std::string line = dumpBuf_.substr(dumpSeen_, nl - dumpSeen_);
        // Other output on this port, such as an error from kwait, is passed over. The prefix is 7
        // characters long. An incomplete last line stays in the buffer until a later call brings
        // its end.
        if (line.rfind("@@dump ", 0) != 0) continue;
        json j = json::parse(line.substr(7), nullptr, false);
        if (!j.is_discarded()) dumps_.push_back(std::move(j));
    }
    return true;
}

// Sends the command to the guest's shell and returns what it printed. rc stays -1 if the channel
// is closed, the write falls short or the time runs out; otherwise it is the command's exit
// status.
std::string Vm::Run(const std::string& command, int* rc, int seconds) {
    if (rc) *rc = -1;
    if (fds_[1] < 0) return "";
    // The number makes each marker new, so a late one from a command that ran out of time is not
    // taken for this one. The space keeps "@@rc1 " from matching "@@rc12 ".
    std::string tag = "@@rc" + std::to_string(++serial_) + " ";
    std::string text = command + "\necho \"" + tag + "$?\"\n";
    if (write(fds_[1], text.data(), text.size()) != ssize_t(text.size())) return "";
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    size_t at;
    // The marker alone is not enough: its status may arrive in pieces, so the newline must be
    // there too. The port does not echo, or the marker would be found in the command's own text.
    while ((at = ctl_.find(tag, ctlSeen_)) == std::string::npos || ctl_.find('\n', at) == std::string::npos) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        // ctlSeen_ is not moved on a timeout, so this output is returned again at the front of the
        // next Run.
        if (left <= 0 || !Pump(left)) return ctl_.substr(ctlSeen_);
    }
    std::string out = ctl_.substr(ctlSeen_, at - ctlSeen_);
    size_t nl = ctl_.find('\n', at);
    // For "@@rc5 127" the number is read from just after the marker, and atoi stops at the
    // newline.
    if (rc) *rc = std::atoi(ctl_.c_str() + at + tag.size());
    ctlSeen_ = nl + 1;
    return out;
}

// Tries each version not yet looked at, in order, and returns the first that fits, or null JSON at
// the time limit. Versions that do not fit are used up too; the next call goes on after the one
// returned.
json Vm::WaitDump(const std::function<bool(const json&)>& pred, int seconds) {
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        while (seenDumps_ < dumps_.size()) {
            const json& j = dumps_[seenDumps_++];
            if (pred(j)) return j;
        }
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (left <= 0 || !Pump(left)) return json();
    }
}

json Vm::WaitSince(size_t from, const std::function<bool(const json&)>& pred, int seconds) {
    // Goes back to version number from, so versions already looked at are tried again, but not to
    // those before the last ForgetDumps.
    seenDumps_ = std::max(from, floor_);
    return WaitDump(pred, seconds);
}

// Accepts the state as it is now or a later one. Of the versions already received just the newest
// is tried, because older ones show a state that has passed.
json Vm::WaitState(const std::function<bool(const json&)>& pred, int seconds) {
    Pump(0);
    seenDumps_ = dumps_.size();
    // After ForgetDumps the newest version may still be an old one; the comparison with floor_
    // keeps it from being accepted.
    if (dumps_.size() > floor_ && pred(dumps_.back())) return dumps_.back();
    return WaitDump(pred, seconds);
}

// Moves the lower limit to the end and leaves the versions in place, so indexes held by a caller
// stay valid. Useful before a program is started anew, when dumps of the earlier run must not
// satisfy a wait.
void Vm::ForgetDumps() {
    Pump(0);
    floor_ = seenDumps_ = dumps_.size();
}

// Sends one command and returns its reply, a result or an error, or null JSON if the channel is
// closed or the time runs out. Replies are not matched by an id, so one command is sent at a time.
json Vm::Qmp(const json& command, int seconds) {
    if (fds_[3] < 0) return json();
    std::string text = command.dump() + "\n";
    if (write(fds_[3], text.data(), text.size()) != ssize_t(text.size())) return json();
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        size_t nl;
        while ((nl = qmpBuf_.find('\n', qmpSeen_)) != std::string::npos) {
            json j = json::parse(qmpBuf_.substr(qmpSeen_, nl - qmpSeen_), nullptr, false);
            qmpSeen_ = nl + 1;
            // Events can arrive between a command and its reply. They are passed over here but
            // stay in qmpBuf_, where WaitEvent finds them.
            if (!j.is_discarded() && (j.contains("return") || j.contains("error"))) return j;
        }
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (left <= 0 || !Pump(left)) return json();
    }
}

bool Vm::WaitEvent(const std::string& name, int seconds) {
    // The text is compared as qemu writes it, with a space after the colon: "event": "SHUTDOWN".
    std::string needle = "\"event\": \"" + name + "\"";
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    // Searches from the start of the buffer, not from qmpSeen_, because Qmp may have read past the
    // event already. An event from before the call therefore counts as well.
    while (qmpBuf_.find(needle) == std::string::npos) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (left <= 0 || !Pump(left)) return false;
    }
    return true;
}

// from is a position in the console text: messages before it are ignored, and one that came after
// it but before this call is found at once.
bool Vm::WaitConsole(const std::string& text, size_t from, int seconds) {
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (console_.find(text, from) == std::string::npos) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (left <= 0 || !Pump(left)) return false;
    }
    return true;
}

}  // namespace kernel
