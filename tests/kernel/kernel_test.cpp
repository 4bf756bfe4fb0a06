// The linux back-end and the program on a real kernel: Debian's kernel under
// QEMU with emulated AHCI, PIIX IDE and NVMe disks, vantrel inside on the
// headless (or the terminal) display, its window read from the dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "tests/kernel/vm.h"

using namespace kernel;

namespace {

constexpr const char* kSataModel = "Zentro ZD800A-01";
constexpr const char* kNvmeModel = "QEMU NVMe Ctrl";

enum Row { kDevice = 201, kReads, kWrites, kKbRead, kKbWrite, kErrors, kSmart, kTemp };

std::vector<std::string> Cells(const json& d, int row, int n) {
    std::vector<std::string> c;
    for (int k = 0; k < n; k++) c.push_back(Cell(Text(d, row), k));
    return c;
}

bool Idle(const json& d, int n) {
    for (int row = kReads; row <= kKbWrite; row++)
        for (const auto& c : Cells(d, row, n))
            if (c != "0") return false;
    return !Cell(Text(d, kDevice), n - 1).empty();
}

std::vector<uint64_t> StatFields(const std::string& line) {
    std::stringstream s(line);
    std::vector<uint64_t> f;
    uint64_t v;
    while (s >> v) f.push_back(v);
    f.resize(11);
    return f;
}

// The kernel's counts of a disk (or the sum of several, a multipath namespace's paths).
std::vector<uint64_t> KernelStat(Vm& vm, const std::string& glob) {
    std::string out = vm.Run("cat " + glob);
    std::vector<uint64_t> sum(11);
    std::stringstream s(out);
    std::string line;
    while (std::getline(s, line)) {
        auto f = StatFields(line);
        for (int i = 0; i < 11; i++) sum[i] += f[i];
    }
    return sum;
}

// What the window showed for column k over the versions from..to: each
// row's figure summed over its changes (with 1 s refreshes a figure is the
// count of one interval).
struct Shown {
    uint64_t reads = 0, writes = 0, kbRead = 0, kbWrite = 0;
};
Shown Sum(const std::vector<json>& dumps, size_t from, size_t to, int k) {
    Shown s;
    uint64_t* out[] = {&s.reads, &s.writes, &s.kbRead, &s.kbWrite};
    for (int row = kReads; row <= kKbWrite; row++) {
        std::string prev = "0";
        for (size_t i = from; i <= to && i < dumps.size(); i++) {
            std::string c = Cell(Text(dumps[i], row), k);
            if (c != prev && !c.empty()) *out[row - kReads] += std::stoull(c);
            prev = c;
        }
    }
    return s;
}

struct Phase {
    const char* what;
    std::string command;
};

// Runs each phase with the window idle before and after it and compares
// what it showed with the kernel's own counts. disks: column -> stat glob.
void CompareCounters(Vm& vm, int columns, const std::vector<std::pair<int, std::string>>& disks,
                     const std::vector<Phase>& phases) {
    for (const Phase& p : phases) {
        SCOPED_TRACE(p.what);
        ASSERT_FALSE(vm.WaitState([&](const json& d) { return Idle(d, columns); }).is_null()) << "never idle";
        size_t from = vm.Dumps().size() - 1;
        std::vector<std::vector<uint64_t>> before, after;
        for (auto& [k, glob] : disks) before.push_back(KernelStat(vm, glob));
        int rc = -1;
        std::string out = vm.Run(p.command, &rc);
        ASSERT_EQ(rc, 0) << out;
        for (auto& [k, glob] : disks) after.push_back(KernelStat(vm, glob));
        ASSERT_FALSE(vm.WaitDump([&](const json& d) { return Idle(d, columns); }).is_null()) << "never idle after";
        size_t to = vm.Dumps().size() - 1;
        for (size_t i = 0; i < disks.size(); i++) {
            Shown s = Sum(vm.Dumps(), from, to, disks[i].first);
            const auto &b = before[i], &a = after[i];
            std::printf("%-28s column %d: reads %llu/%llu writes %llu/%llu KB read %llu/%llu KB written %llu/%llu "
                        "(shown/kernel)\n",
                        p.what, disks[i].first, (unsigned long long)s.reads, (unsigned long long)(a[0] - b[0]),
                        (unsigned long long)s.writes, (unsigned long long)(a[4] - b[4]),
                        (unsigned long long)s.kbRead, (unsigned long long)((a[2] - b[2]) / 2),
                        (unsigned long long)s.kbWrite, (unsigned long long)((a[6] - b[6]) / 2));
            EXPECT_EQ(s.reads, a[0] - b[0]);
            EXPECT_EQ(s.writes, a[4] - b[4]);
            EXPECT_EQ(s.kbRead, (a[2] - b[2]) / 2);
            EXPECT_EQ(s.kbWrite, (a[6] - b[6]) / 2);
        }
    }
}

// Starts the program in the background (launch ends in "&").
std::string Start(Vm& vm, const std::string& launch = "vantrel -logdiscovery >out.txt 2>&1 &") {
    int rc = -1;
    vm.ForgetDumps();
    vm.Run("rm -f /tmp/dump.json vantrel.log; " + launch + " echo $! >/tmp/vantrel.pid", &rc);
    EXPECT_EQ(rc, 0);
    return vm.Run("cat /tmp/vantrel.pid");
}

void Stop(Vm& vm) {
    int rc = -1;
    vm.Run("p=$(cat /tmp/vantrel.pid); kill $p; wait $p; true", &rc);
    EXPECT_EQ(rc, 0);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

json WaitCells(Vm& vm, int row, const std::vector<std::string>& want, int seconds = 120) {
    json d = vm.WaitState([&](const json& d) { return Cells(d, row, int(want.size())) == want; }, seconds);
    if (d.is_null()) {
        std::string last = vm.Dumps().empty() ? "no dump" : Texts(vm.Dumps().back());
        ADD_FAILURE() << "row " << row << " never showed what was expected; last dump:\n" << last;
    }
    return d;
}

Machine AhciAndNvme() {
    Machine m;
    m.type = "q35";
    m.images = {{"sata.img", 64}, {"nvme.img", 64}};
    m.args = {"-drive", "file=@DIR@/sata.img,format=raw,if=none,id=sata0", "-device",
              std::string("ide-hd,drive=sata0,bus=ide.0,serial=ZS0001,model=") + kSataModel,
              "-drive", "file=@DIR@/nvme.img,format=raw,if=none,id=nv0",
              "-device", "nvme,id=nvme0,serial=NV0001,drive=nv0"};
    m.wait = {"sda", "nvme0n1"};
    m.files.push_back({"/root/.config/os2/user.db", Profile(true, true)});
    m.files.push_back({"/root/fahrenheit.db", Profile(true, false)});
    return m;
}

// An AHCI disk on port 1 (unit 0m) and an NVMe disk (the next free unit,
// 0s): discovery, models, counters against the kernel's, S.M.A.R.T. OK on
// both, the NVMe warning set over QMP turns FAILED, temperatures from
// smartmon in Celsius and Fahrenheit.
TEST(Kernel, AhciAndNvme) {
    Vm vm(AhciAndNvme());
    ASSERT_TRUE(vm.Ok()) << vm.Error();
    Start(vm);
    json d = WaitCells(vm, kSmart, {"OK", "OK"});
    ASSERT_FALSE(d.is_null()) << vm.Run("cat out.txt vantrel.log");
    EXPECT_EQ(Cells(d, kDevice, 3), (std::vector<std::string>{"0m", "0s", ""}));
    std::string log = vm.Run("cat vantrel.log");
    EXPECT_TRUE(Has(log, std::string("Unit 0m is [") + kSataModel + "]")) << log;
    EXPECT_TRUE(Has(log, std::string("Unit 0s is [") + kNvmeModel + "]")) << log;
    EXPECT_TRUE(Has(log, "Found 2 valid units")) << log;
    EXPECT_TRUE(Has(log, "Port=0x0000, IRQ=0")) << log;  // neither AHCI nor NVMe has a channel's port

    // temperatures: SATA from its attribute 190, NVMe from hwmon
    json t = vm.WaitState([](const json& d) {
        return Cell(Text(d, kTemp), 0).find("\u00b0C") != std::string::npos &&
               Cell(Text(d, kTemp), 1).find("\u00b0C") != std::string::npos;
    });
    ASSERT_FALSE(t.is_null()) << (vm.Dumps().empty() ? "" : Texts(vm.Dumps().back())) << vm.Run("cat vantrel.log");
    int hw = std::atoi(vm.Run("cat /sys/class/hwmon/hwmon*/temp1_input").c_str());
    EXPECT_EQ(std::atoi(Cell(Text(t, kTemp), 1).c_str()), int(std::lround(hw / 1000.0)));
    std::printf("the window with temperatures on:\n%s", Texts(t).c_str());
    // what the health log the driver reads once a refresh for the NVMe error counts costs here
    std::printf("NVMe health log: %s", vm.Run("kwait health /dev/nvme0n1 200").c_str());

    CompareCounters(vm, 2, {{0, "/sys/block/sda/stat"}, {1, "/sys/block/nvme0n1/stat"}},
                    {
                        {"sda 4k direct reads", "dd if=/dev/sda of=/dev/null bs=4k count=300 iflag=direct 2>/dev/null"},
                        {"sda 64k direct writes", "dd if=/dev/zero of=/dev/sda bs=64k count=40 oflag=direct 2>/dev/null"},
                        {"sda 1M reads", "dd if=/dev/sda of=/dev/null bs=1M count=16 skip=8 iflag=direct 2>/dev/null"},
                        {"nvme 4k direct reads", "dd if=/dev/nvme0n1 of=/dev/null bs=4k count=300 iflag=direct 2>/dev/null"},
                        {"nvme 64k direct writes", "dd if=/dev/zero of=/dev/nvme0n1 bs=64k count=40 oflag=direct 2>/dev/null"},
                        {"both at once", "dd if=/dev/sda of=/dev/null bs=64k count=100 iflag=direct 2>/dev/null & "
                                         "p=$!; dd if=/dev/nvme0n1 of=/dev/null bs=64k count=100 iflag=direct 2>/dev/null; wait $p"},
                        {"buffered writes with fsync", "dd if=/dev/zero of=/dev/nvme0n1 bs=64k count=64 seek=100 "
                                                       "conv=fsync 2>/dev/null"},
                    });

    // the controller reports a critical warning: the next start polls and fails the disk
    json r = vm.Qmp({{"execute", "qom-set"},
                     {"arguments", {{"path", "/machine/peripheral/nvme0"}, {"property", "smart_critical_warning"}, {"value", 1}}}});
    ASSERT_TRUE(r.contains("return")) << r.dump();
    Stop(vm);
    vm.Run("cp /root/fahrenheit.db /root/.config/os2/user.db; rm -f /root/.config/os2/user.db-wal /root/.config/os2/user.db-shm");
    Start(vm);
    d = WaitCells(vm, kSmart, {"OK", "FAILED"});
    ASSERT_FALSE(d.is_null());
    std::function<std::string(const json&)> fgOf = [&](const json& ws) -> std::string {
        for (const auto& w : ws) {
            if (w.value("id", 0) == kSmart && w.value("class", "") == "static") return w.value("fg", "");
            if (w.contains("children")) {
                std::string f = fgOf(w["children"]);
                if (!f.empty()) return f;
            }
        }
        return "";
    };
    EXPECT_EQ(fgOf(d["windows"]), "ff0000");
    log = vm.Run("cat vantrel.log");
    EXPECT_TRUE(Has(log, std::string("Unit 0s [") + kNvmeModel + "] has failed SMART check")) << log;
    EXPECT_TRUE(Has(log, std::string("Unit 0m [") + kSataModel + "] reports SMART OK")) << log;
    t = vm.WaitState([](const json& d) { return Cell(Text(d, kTemp), 1).find("\u00b0F") != std::string::npos; });
    ASSERT_FALSE(t.is_null());
    hw = std::atoi(vm.Run("cat /sys/class/hwmon/hwmon*/temp1_input").c_str());
    EXPECT_EQ(std::atoi(Cell(Text(t, kTemp), 1).c_str()), int(std::lround(hw / 1000.0 * 9 / 5 + 32)));
    std::printf("after the warning, in Fahrenheit:\n%s", Texts(t).c_str());
    Stop(vm);
}

// PIIX IDE: a master and a slave on the primary channel, a CD-ROM on the
// secondary. Units by port and device, the CD-ROM left out, each channel's
// own port and interrupt, and the terminal display drawn on ttyS0.
TEST(Kernel, PiixMasterSlaveAndCdrom) {
    Machine m;
    m.type = "pc";
    m.images = {{"master.img", 32}, {"slave.img", 32}};
    m.args = {"-drive", "file=@DIR@/master.img,format=raw,if=none,id=d0", "-device",
              "ide-hd,drive=d0,bus=ide.0,unit=0,model=Zentro ZD40 Master,serial=M1",
              "-drive", "file=@DIR@/slave.img,format=raw,if=none,id=d1", "-device",
              "ide-hd,drive=d1,bus=ide.0,unit=1,model=Quorra QX-9 Slave,serial=S1",
              "-drive", "if=none,id=cd,media=cdrom", "-device", "ide-cd,drive=cd,bus=ide.1,unit=0"};
    m.wait = {"sda", "sdb", "sr0"};
    m.files.push_back({"/root/.config/os2/user.db", Profile(false, true)});
    Vm vm(m);
    ASSERT_TRUE(vm.Ok()) << vm.Error();
    size_t from = vm.Console().size();
    vm.Run("stty -F /dev/ttyS0 rows 24 cols 80");
    Start(vm, "OS2_PM=tty TERM=xterm-256color LANG=C.UTF-8 setsid -c vantrel -logdiscovery </dev/ttyS0 >/dev/ttyS0 "
              "2>err.txt &");
    json d = WaitCells(vm, kSmart, {"OK", "OK", ""});
    ASSERT_FALSE(d.is_null()) << vm.Run("cat err.txt out.txt");
    EXPECT_EQ(Cells(d, kDevice, 3), (std::vector<std::string>{"0m", "0s", ""}));
    std::string log = vm.Run("cat vantrel.log");
    for (const char* line : {"Unit 0m is [Zentro ZD40 Master]", "Unit 0m Flags=0x0000 Port=0x01f0, IRQ=14",
                             "Unit 0s is [Quorra QX-9 Slave]", "Unit 0s Flags=0x0000 Port=0x01f0, IRQ=14",
                             "Unit 1m Flags=0x0001 Port=0x0170, IRQ=15", "Found 2 valid units"})
        EXPECT_TRUE(Has(log, line)) << line << "\n" << log;
    // the screen: the bytes the terminal got, shown by tmux
    std::string screen = vm.Console().substr(from);
    EXPECT_TRUE(Has(screen, "\x1b[")) << "no terminal drawing on ttyS0";
    std::string file = vm.Dir() + "/ttyS0.bytes";
    std::ofstream(file, std::ios::binary) << screen;
    // a server of its own, its socket in the machine's folder: nothing is left in /tmp
    const std::string tmux = "tmux -S '" + vm.Dir() + "/tmux.sock' -f /dev/null";
    std::string cmd = tmux + " new-session -d -x 80 -y 24 \"cat '" + file + "'; " + tmux +
                      " wait-for -S shown; sleep 600\" && " + tmux + " wait-for shown && " + tmux + " capture-pane -p; " +
                      tmux + " kill-server";
    FILE* p = popen(cmd.c_str(), "r");
    std::string shown;
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) shown.append(buf, n);
    if (p) pclose(p);
    std::printf("the terminal on ttyS0:\n%s\n", shown.c_str());
    EXPECT_TRUE(Has(shown, "0m") && Has(shown, "0s") && Has(shown, "OK")) << shown;
    Stop(vm);
}

// What goes wrong: a read error injected by blkdebug shows in the Errors
// row; a drive with S.M.A.R.T. switched off reads "Waiting"; the NVMe disk
// unplugged and plugged back over QMP is counted again and asked for its
// status at once (the new controller reports a warning); a user in the
// disk group gets no status and the log says so once per disk, with the
// capabilities the kernel asks for it is read.
TEST(Kernel, Faults) {
    Machine m;
    m.type = "q35";
    m.images = {{"sata.img", 32}, {"bad.img", 32}, {"nvme.img", 32}};
    m.hostFiles = {{"blkdebug.conf", "[inject-error]\nevent = \"read_aio\"\nerrno = \"5\"\nsector = \"4096\"\n"}};
    m.args = {"-drive", "file=@DIR@/sata.img,format=raw,if=none,id=sata0", "-device",
              std::string("ide-hd,drive=sata0,bus=ide.0,serial=ZS0001,model=") + kSataModel,
              "-blockdev", "driver=raw,node-name=bad,file.driver=blkdebug,file.config=@DIR@/blkdebug.conf,"
                           "file.image.driver=file,file.image.filename=@DIR@/bad.img",
              "-device", "ide-hd,drive=bad,bus=ide.1,serial=KB0001,model=Kelvra KB-1 Bad Sector",
              "-device", "pcie-root-port,id=rp1,bus=pcie.0,chassis=1",
              "-blockdev", "driver=file,node-name=nv0,filename=@DIR@/nvme.img",
              "-device", "nvme,id=nvme0,serial=NV0001,drive=nv0,bus=rp1"};
    m.wait = {"sda", "sdb", "nvme0n1"};
    m.files.push_back({"/root/.config/os2/user.db", Profile(false, true)});
    m.files.push_back({"/home/kuser/.config/os2/user.db", Profile(false, true), 0644, 1000, 1000});
    Vm vm(m);
    ASSERT_TRUE(vm.Ok()) << vm.Error();
    int rc = -1;
    std::string out = vm.Run("kwait smartoff /dev/sda", &rc);
    ASSERT_EQ(rc, 0) << out;

    Start(vm);
    json d = WaitCells(vm, kSmart, {"Waiting", "OK", "OK"});
    ASSERT_FALSE(d.is_null()) << vm.Run("cat out.txt vantrel.log");
    EXPECT_EQ(Cells(d, kDevice, 3), (std::vector<std::string>{"0m", "0s", "1m"}));  // sda, nvme0n1, sdb

    // a read error: the kernel counts it, the window shows it
    std::string before = vm.Run("cat /sys/block/sdb/device/ioerr_cnt");
    size_t mark = vm.Dumps().size();
    vm.Run("dd if=/dev/sdb of=/dev/null bs=4k skip=512 count=1 iflag=direct", &rc);
    EXPECT_NE(rc, 0);
    // sdb is on the second port: unit 2 (1m), the third column; the NVMe disk took unit 1 (0s)
    d = vm.WaitSince(mark, [](const json& d) { return Cell(Text(d, kErrors), 2) != "0" && !Cell(Text(d, kErrors), 2).empty(); });
    if (d.is_null()) {
        std::string rows;
        for (size_t i = mark; i < vm.Dumps().size(); i++) rows += Text(vm.Dumps()[i], kErrors) + "|" + Text(vm.Dumps()[i], kReads) + "\n";
        FAIL() << "no error shown; ioerr_cnt " << before << " -> " << vm.Run("cat /sys/block/sdb/device/ioerr_cnt")
               << "\nerror rows since:\n" << rows << vm.Run("dmesg | tail -30");
    }
    std::printf("after the read error: ioerr_cnt %s -> %s, Errors row [%s]\n", before.c_str(),
                vm.Run("cat /sys/block/sdb/device/ioerr_cnt").c_str(), Text(d, kErrors).c_str());
    EXPECT_EQ(Cell(Text(d, kErrors), 0), "0");
    EXPECT_EQ(Cell(Text(d, kErrors), 1), "0");

    // the NVMe disk unplugged ...
    json r = vm.Qmp({{"execute", "device_del"}, {"arguments", {{"id", "nvme0"}}}});
    ASSERT_TRUE(r.contains("return")) << r.dump();
    out = vm.Run("kwait gone nvme0n1", &rc);
    ASSERT_EQ(rc, 0) << out;
    ASSERT_TRUE(vm.WaitEvent("DEVICE_DELETED")) << "QEMU never let the controller go";
    // ... and plugged back; its new controller reports a critical warning
    r = vm.Qmp({{"execute", "device_add"},
                {"arguments", {{"driver", "nvme"}, {"id", "nvme0"}, {"serial", "NV0002"}, {"drive", "nv0"}, {"bus", "rp1"}}}});
    ASSERT_TRUE(r.contains("return")) << r.dump();
    r = vm.Qmp({{"execute", "qom-set"},
                {"arguments", {{"path", "/machine/peripheral/nvme0"}, {"property", "smart_critical_warning"}, {"value", 1}}}});
    ASSERT_TRUE(r.contains("return")) << r.dump();
    out = vm.Run("kwait block nvme0n1", &rc);
    ASSERT_EQ(rc, 0) << out;
    d = WaitCells(vm, kSmart, {"Waiting", "FAILED", "OK"});
    ASSERT_FALSE(d.is_null()) << vm.Run("cat vantrel.log");
    // counted again, exactly
    CompareCounters(vm, 3, {{1, "/sys/block/nvme0n1/stat"}},
                    {{"nvme after the replug", "dd if=/dev/nvme0n1 of=/dev/null bs=4k count=200 iflag=direct 2>/dev/null"}});
    Stop(vm);

    // a user in the disk group, with and without the capabilities
    vm.Run("chgrp disk /dev/sda /dev/sdb /dev/nvme0n1 && chmod 660 /dev/sda /dev/sdb /dev/nvme0n1");
    const struct {
        const char* caps;
        std::vector<std::string> smart;
        int told;  // log lines: no right to the disk
    } cases[] = {
        {"-", {"Waiting", "Waiting", "Waiting"}, 3},
        {"sys_rawio", {"Waiting", "Waiting", "OK"}, 1},  // ATA pass-through: CAP_SYS_RAWIO
        {"sys_rawio,sys_admin", {"Waiting", "FAILED", "OK"}, 0},  // the NVMe admin command: CAP_SYS_ADMIN
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caps);
        vm.Run("rm -f /home/kuser/work/vantrel.log");
        Start(vm, std::string("cd /home/kuser/work && env HOME=/home/kuser XDG_CONFIG_HOME=/home/kuser/.config "
                              "XDG_RUNTIME_DIR=/run/user/1000 kwait as 1000 1000 ") +
                      c.caps + " vantrel >out.txt 2>&1 &");
        vm.Run("cd /work");
        if (c.told > 0) {
            std::string why = vm.Run("kwait lines /home/kuser/work/vantrel.log 'no right to the disk' " +
                                     std::to_string(c.told), &rc);
            EXPECT_EQ(rc, 0) << why;
        }
        d = WaitCells(vm, kSmart, c.smart);
        std::string log = vm.Run("cat /home/kuser/work/vantrel.log");
        std::printf("as a user in the disk group with capabilities %s:\n%s", c.caps, log.c_str());
        int told = 0;
        for (size_t at = 0; (at = log.find("no right to the disk", at)) != std::string::npos; at++) told++;
        EXPECT_EQ(told, c.told) << log;
        Stop(vm);
    }

    // The desktop user's way: the capabilities on smartmon alone, which the
    // driver runs as its status helper (smartmon /STATUS) when it may not ask.
    out = vm.Run("setcap cap_sys_rawio,cap_sys_admin+ep /usr/bin/smartmon && rm -f /home/kuser/work/vantrel.log", &rc);
    ASSERT_EQ(rc, 0) << out;
    // the helper's own answers, as the user: 5 cannot report (S.M.A.R.T. off), 4 failing, 0 good, 2 no disk
    out = vm.Run("for u in 0 1 2 3; do kwait as 1000 1000 - smartmon /STATUS /$u; printf '%s ' $?; done");
    EXPECT_EQ(out, "5 4 0 2 ");
    Start(vm, "cd /home/kuser/work && env HOME=/home/kuser XDG_CONFIG_HOME=/home/kuser/.config "
              "XDG_RUNTIME_DIR=/run/user/1000 kwait as 1000 1000 - vantrel >out.txt 2>&1 &");
    vm.Run("cd /work");
    d = WaitCells(vm, kSmart, {"Waiting", "FAILED", "OK"});
    std::string log = vm.Run("cat /home/kuser/work/vantrel.log");
    std::printf("as a user in the disk group, smartmon with the capabilities:\n%s", log.c_str());
    EXPECT_FALSE(Has(log, "no right to the disk")) << log;
    Stop(vm);
}

// NVMe native multipath: one namespace shared by two controllers of one
// subsystem is one column (the head disk), its model and health, and its
// paths' counts added up.
TEST(Kernel, NvmeMultipath) {
    Machine m;
    m.type = "q35";
    m.images = {{"ns.img", 64}};
    m.args = {"-device", "nvme-subsys,id=subsys0,nqn=vantrel-subsys0",
              "-device", "nvme,id=c0,serial=MP0001,subsys=subsys0",
              "-device", "nvme,id=c1,serial=MP0001,subsys=subsys0",
              "-drive", "file=@DIR@/ns.img,format=raw,if=none,id=ns1",
              "-device", "nvme-ns,drive=ns1,nsid=1,shared=on"};
    m.wait = {"nvme?n1", "nvme?c?n1"};  // the subsystem's number is the first controller's
    m.files.push_back({"/root/.config/os2/user.db", Profile(false, true)});
    Vm vm(m);
    ASSERT_TRUE(vm.Ok()) << vm.Error();
    int rc = -1;
    std::string head = vm.Run("ls /sys/block | grep -x 'nvme[0-9]*n1'", &rc);
    head.erase(head.find_last_not_of("\n") + 1);
    ASSERT_EQ(rc, 0) << head;
    std::string paths = vm.Run("ls /sys/block | grep c");
    ASSERT_EQ(std::count(paths.begin(), paths.end(), '\n'), 2) << paths;
    std::printf("%s", vm.Run("for d in /sys/block/*; do echo $d hidden=$(cat $d/hidden) iostats=$(cat $d/queue/iostats); done").c_str());
    Start(vm);
    json d = WaitCells(vm, kSmart, {"OK", ""});
    ASSERT_FALSE(d.is_null()) << vm.Run("cat out.txt vantrel.log");
    EXPECT_EQ(Cells(d, kDevice, 2), (std::vector<std::string>{"0m", ""}));
    std::string log = vm.Run("cat vantrel.log");
    EXPECT_TRUE(Has(log, std::string("Unit 0m is [") + kNvmeModel + "]")) << log;
    EXPECT_TRUE(Has(log, "Found 1 valid unit")) << log;
    CompareCounters(vm, 1, {{0, "/sys/block/nvme*c*n1/stat"}},
                    {
                        {"4k direct reads", "dd if=/dev/" + head + " of=/dev/null bs=4k count=300 iflag=direct 2>/dev/null"},
                        {"64k direct writes", "dd if=/dev/zero of=/dev/" + head + " bs=64k count=40 oflag=direct 2>/dev/null"},
                    });
    Stop(vm);
}

}  // namespace
