// A test machine: Debian's own kernel under qemu-system-x86_64 with emulated
// disks, booted from a small initramfs made here (busybox, the build's
// vantrel and smartmon with their libraries, the kernel modules of the
// disks). It is driven through serial ports: ttyS0 is the console (and the
// terminal a program may draw on), ttyS1 a shell that runs the test's
// commands, ttyS2 the stream of window dumps; QMP changes the hardware.
// Every wait is for the guest's own words, with a deadline.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kernel {

using nlohmann::json;

// A file put into the initramfs.
struct GuestFile {
    std::string path, content;
    unsigned mode = 0644, uid = 0, gid = 0;
};

struct Machine {
    std::string type = "pc";         // "pc" (PIIX IDE) or "q35" (AHCI)
    std::vector<std::string> args;   // the disks and controllers; @DIR@ is the machine's folder
    std::vector<std::pair<std::string, int>> images;  // sparse disk images made there: name, MiB
    std::vector<std::pair<std::string, std::string>> hostFiles;  // made in the machine's folder: name, text
    std::vector<GuestFile> files;
    std::vector<std::string> wait;   // block devices there before the shell takes commands
};

// The profile the program starts with: refresh 1 s, S.M.A.R.T. checked and
// logged, temperatures as asked.
std::string Profile(bool temperatures, bool celsius);

// Column k of a row's text (8 characters each), blanks around it removed.
std::string Cell(const std::string& row, int k);
// The text of the window with this id anywhere in the dump; "" when none.
std::string Text(const json& dump, int id);
// Every window's text in the dump, one per line.
std::string Texts(const json& dump);

class Vm {
public:
    explicit Vm(const Machine& m);
    ~Vm();
    Vm(const Vm&) = delete;
    Vm& operator=(const Vm&) = delete;

    bool Ok() const { return error_.empty(); }
    const std::string& Error() const { return error_; }

    // Runs a command in the guest shell; its output (stdout and stderr).
    // rc receives its status; -1 when the guest did not answer in time.
    std::string Run(const std::string& command, int* rc = nullptr, int seconds = 120);
    // The next dump version (from the one after the last seen) for which
    // pred is true; null json when none came in time.
    json WaitDump(const std::function<bool(const json&)>& pred, int seconds = 90);
    // The same from version number from on (Dumps().size() taken before
    // what should change it), so a state shown only briefly is not missed.
    json WaitSince(size_t from, const std::function<bool(const json&)>& pred, int seconds = 90);
    // The newest dump version when pred holds for it, else the next one
    // that comes for which it does.
    json WaitState(const std::function<bool(const json&)>& pred, int seconds = 90);
    // From now on only versions that come later count (a program started
    // anew must not be judged by its predecessor's last window).
    void ForgetDumps();
    // Every dump version seen so far, in order.
    const std::vector<json>& Dumps() const { return dumps_; }
    // Sends a QMP command; its answer ("return" or "error").
    json Qmp(const json& command, int seconds = 30);
    // Waits for a QMP event of this name (any seen since the start counts).
    bool WaitEvent(const std::string& name, int seconds = 60);
    // Waits until the console (ttyS0) shows text after offset from;
    // false when it did not in time.
    bool WaitConsole(const std::string& text, size_t from = 0, int seconds = 90);
    const std::string& Console() const { return console_; }
    const std::string& Log() const { return ctl_; }
    const std::string& Dir() const { return dir_; }

private:
    bool Pump(int timeoutMs);
    void Start(const Machine& m);

    std::string dir_, error_;
    pid_t pid_ = -1;
    int fds_[4] = {-1, -1, -1, -1};  // console, shell, dumps, QMP
    std::string console_, ctl_, dumpBuf_, qmpBuf_;
    size_t ctlSeen_ = 0, qmpSeen_ = 0, dumpSeen_ = 0, seenDumps_ = 0, floor_ = 0;
    std::vector<json> dumps_;
    int serial_ = 0;
    bool exited_ = false;
};

}  // namespace kernel
