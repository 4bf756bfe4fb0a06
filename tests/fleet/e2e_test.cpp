// The whole program on prometheus: a real Prometheus scraping two real
// node_exporters every second, each over a fake procfs/sysfs tree of its
// own that the test advances, on loopback addresses of their own. What the
// window shows is compared with the trees' own differences; one exporter
// is killed and started again. Skipped where the servers are not installed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os2/dos/clock.h"
#include "tests/ui/harness.h"
#include "os2/pm/headless/headless.h"
#include "os2/pm/testing.h"
#include "vantrel.h"
#include "tests/support/clock.h"

extern char** environ;

namespace {

using ui_test::json;

const char kExporter[] = "/usr/bin/prometheus-node-exporter";
const char kPrometheus[] = "/usr/bin/prometheus";
const std::string kDeg = "\xC2\xB0";

struct Disk {
    std::string name;
    int major, minor;
    std::string model;
    uint64_t reads = 1000, sectorsRead = 80000, writes = 300, sectorsWritten = 6000;
};

// One machine: its trees, its exporter and the scrapes it has served.
struct Host {
    std::string name, dir, address;
    int port = 0;
    std::vector<Disk> disks;
    pid_t pid = 0;
    int watch = -1;  // inotify on proc/: each scrape reads diskstats once

    void WriteTrees(const std::string& smartmon, const std::string& nvme) {
        for (const char* d : {"", "/proc", "/sys", "/sys/block", "/udev", "/text"}) mkdir((dir + d).c_str(), 0700);
        for (const Disk& d : disks) {
            std::ofstream(dir + "/udev/b" + std::to_string(d.major) + ":" + std::to_string(d.minor))
                << "E:ID_MODEL=" << d.model << "\n";
        }
        Put(dir + "/text/smartmon.prom", smartmon);
        Put(dir + "/text/nvme.prom", nvme);
        WriteDiskstats();
    }
    // whole, by rename: a scrape never reads half a file
    static void Put(const std::string& path, const std::string& text) {
        std::ofstream(path + ".new") << text;
        rename((path + ".new").c_str(), path.c_str());
    }
    void WriteDiskstats() {
        std::string s;
        for (const Disk& d : disks) {
            char line[256];
            snprintf(line, sizeof line, "%4d %7d %s %llu 0 %llu 10 %llu 0 %llu 20 0 30 30 0 0 0 0 0 0\n", d.major,
                     d.minor, d.name.c_str(), (unsigned long long)d.reads, (unsigned long long)d.sectorsRead,
                     (unsigned long long)d.writes, (unsigned long long)d.sectorsWritten);
            s += line;
            // a partition, which the whole-disk filter leaves out
            snprintf(line, sizeof line, "%4d %7d %s%s1 5 0 40 1 0 0 0 0 0 1 1 0 0 0 0 0 0\n", d.major, d.minor + 1,
                     d.name.c_str(), d.name.rfind("nvme", 0) == 0 ? "p" : "");
            s += line;
        }
        Put(dir + "/proc/diskstats", s);
    }
    // Waits for n scrapes that begin from now on; false after the bound.
    bool Scrapes(int n, int boundMs = 15000) {
        char buf[4096];
        while (read(watch, buf, sizeof buf) > 0) {}  // what came before does not count
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        while (n > 0) {
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            pollfd p{watch, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0) return false;
            ssize_t len = read(watch, buf, sizeof buf);
            for (char* e = buf; len > 0 && e < buf + len;) {
                auto* ev = reinterpret_cast<inotify_event*>(e);
                if (ev->len && std::string(ev->name) == "diskstats" && (ev->mask & IN_CLOSE_NOWRITE)) n--;
                e += sizeof(inotify_event) + ev->len;
            }
        }
        return true;
    }
};

pid_t Spawn(const std::vector<std::string>& args, const std::string& log) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : 0;
}

void Stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = 0;
}

// A port nothing listens on at that address just now.
int FreePort(const std::string& address) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (bind(fd, (sockaddr*)&a, sizeof a) != 0) {
        close(fd);
        return 0;
    }
    socklen_t len = sizeof a;
    getsockname(fd, (sockaddr*)&a, &len);
    close(fd);
    return ntohs(a.sin_port);
}

class Fleet : public ui_test::Vantrel {
protected:
    void SetUp() override {
        if (access(kExporter, X_OK) != 0 || access(kPrometheus, X_OK) != 0)
            GTEST_SKIP() << "prometheus and prometheus-node-exporter are not installed";
        Vantrel::SetUp();
        ProvideSmartmon(SMARTMON_PATH);
        // addresses of this run's own: tests of other runs use others
        int p = int(getpid());
        std::string net = "127." + std::to_string(100 + p % 100) + "." + std::to_string(p / 100 % 250) + ".";
        alpha_.name = "alpha", alpha_.dir = dir_ + "/alpha", alpha_.address = net + "1";
        alpha_.disks = {{"sda", 8, 0, "Zentro_ZD800A-01"}};
        beta_.name = "beta", beta_.dir = dir_ + "/beta", beta_.address = net + "2";
        beta_.disks = {{"nvme0n1", 259, 0, "Fastra NV1"}, {"sda", 8, 0, "Calder CS-2000"}};
        alpha_.WriteTrees("smartmon_device_smart_healthy{disk=\"/dev/sda\",type=\"sat\"} 1\n"
                          "smartmon_temperature_celsius_raw_value{disk=\"/dev/sda\",type=\"sat\",smart_id=\"194\"} 38\n"
                          "smartmon_reallocated_sector_ct_raw_value{disk=\"/dev/sda\",type=\"sat\",smart_id=\"5\"} 0\n",
                          "");
        beta_.WriteTrees("smartmon_device_smart_healthy{disk=\"/dev/sda\",type=\"sat\"} 0\n"
                         "smartmon_temperature_celsius_raw_value{disk=\"/dev/sda\",type=\"sat\",smart_id=\"194\"} 35\n",
                         "nvme_critical_warning_total{device=\"nvme0n1\"} 0\n"
                         "nvme_temperature_celsius{device=\"nvme0n1\"} 41\n");
        std::string targets;
        for (Host* h : {&alpha_, &beta_}) {
            h->port = FreePort(h->address);
            ASSERT_NE(h->port, 0) << "no port on " << h->address;
            h->watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            ASSERT_GE(inotify_add_watch(h->watch, (h->dir + "/proc").c_str(), IN_CLOSE_NOWRITE), 0);
            StartExporter(*h);
            targets += "  - targets: ['" + h->address + ":" + std::to_string(h->port) + "']\n    labels: {instance: '" +
                       h->name + ":9100'}\n";
        }
        promAddress_ = net + "3";
        int port = FreePort(promAddress_);
        ASSERT_NE(port, 0);
        std::ofstream(dir_ + "/prometheus.yml") << "global: {scrape_interval: 1s, scrape_timeout: 900ms}\n"
                                                   "scrape_configs:\n- job_name: node\n  static_configs:\n"
                                                << targets;
        url_ = "http://" + promAddress_ + ":" + std::to_string(port);
        prom_ = Spawn({kPrometheus, "--config.file=" + dir_ + "/prometheus.yml", "--storage.tsdb.path=" + dir_ + "/tsdb",
                       "--web.listen-address=" + promAddress_ + ":" + std::to_string(port)},
                      dir_ + "/prometheus.log");
        ASSERT_NE(prom_, 0);
        // two scrapes of each: the first is in the database once the second begins
        ASSERT_TRUE(alpha_.Scrapes(2, 30000)) << "Prometheus scrapes nothing; see " << dir_ << "/prometheus.log";
        ASSERT_TRUE(beta_.Scrapes(2));
        setenv("OS2_IBMS506", ("prometheus:" + url_).c_str(), 1);
    }
    void TearDown() override {
        if (!prom_) return;  // skipped
        Vantrel::TearDown();  // ends the program (and its tools) first
        Stop(prom_);
        for (Host* h : {&alpha_, &beta_}) {
            Stop(h->pid);
            if (h->watch >= 0) close(h->watch);
        }
        unsetenv("OS2_IBMS506");
    }

    void StartExporter(Host& h) {
        h.pid = Spawn({kExporter, "--web.listen-address=" + h.address + ":" + std::to_string(h.port),
                       "--path.procfs=" + h.dir + "/proc", "--path.sysfs=" + h.dir + "/sys",
                       "--path.udev.data=" + h.dir + "/udev", "--collector.disable-defaults", "--collector.diskstats",
                       "--collector.textfile", "--collector.textfile.directory=" + h.dir + "/text"},
                      h.dir + ".log");
        ASSERT_NE(h.pid, 0);
    }

    // One refresh after what the trees did has been scraped. An answer
    // that came too late for the refresh counts at the next one, so a
    // refresh that shows nothing of it yet is followed by one more.
    void Refresh(const std::function<bool()>& shown) {
        ASSERT_TRUE(alpha_.Scrapes(2));
        for (int i = 0; i < 3; i++) {
            Tick();
            if (shown()) return;
        }
    }

    Host alpha_, beta_;
    std::string promAddress_, url_;
    pid_t prom_ = 0;
};

size_t Errors() {
    std::vector<ULONG> b = os2::headless::Bells();
    return std::count(b.begin(), b.end(), WA_ERROR);
}

TEST_F(Fleet, DisksOfTwoMachinesFollowTheirTreesAndAnExporterGoingAndComing) {
    Start();
    ASSERT_FALSE(MainFrame().is_null()) << LogText();
    // alpha's sda, then beta's nvme0n1 and sda: three columns, partitions left out
    EXPECT_EQ(NumUnits, 3);
    EXPECT_STREQ(Model[0], "alpha sda Zentro_ZD800A-01");
    EXPECT_STREQ(Model[1], "beta nvme0n1 Fastra NV1");
    EXPECT_STREQ(Model[2], "beta sda Calder CS-2000");
    EXPECT_NE(LogText().find("Prometheus " + url_ + ": 3 disks matched, 3 shown, 0 left out"), std::string::npos)
        << LogText();
    EXPECT_EQ(Text(ID_VAL_DEVICE), "     0m      0s      1m ");

    Tick();  // primes, and polls S.M.A.R.T.: beta's sda is marked unhealthy
    // 500 reads and 4000 sectors on alpha's disk, 50 writes on beta's NVMe, over one refresh of 5 s
    alpha_.disks[0].reads += 500;
    alpha_.disks[0].sectorsRead += 4000;
    beta_.disks[0].writes += 50;
    beta_.disks[0].sectorsWritten += 1000;
    alpha_.WriteDiskstats();
    beta_.WriteDiskstats();
    ASSERT_TRUE(beta_.Scrapes(2));
    Refresh([this] { return Text(ID_VAL_READS) != "      0       0       0 "; });
    EXPECT_EQ(Text(ID_VAL_READS), "    100       0       0 ");
    EXPECT_EQ(Text(ID_VAL_KBREAD), "    400       0       0 ");
    EXPECT_EQ(Text(ID_VAL_WRITES), "      0      10       0 ");
    EXPECT_EQ(Text(ID_VAL_KBWRITE), "      0     100       0 ");
    EXPECT_EQ(Text(ID_VAL_ERRORS), "      0       0       0 ");  // node_exporter counts no I/O errors
    EXPECT_EQ(Text(ID_VAL_SMART), "     OK      OK  FAILED ");
    EXPECT_EQ(Control(ID_VAL_SMART)["fg"], "ff0000");
    EXPECT_GE(Errors(), 1u) << "the failed disk rings";

    // temperatures, through the tool reading the same setting
    WinPostMsg(mainwin, WM_COMMAND, MPFROMSHORT(IDM_SETUP), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    ASSERT_TRUE(WaitFor([this] { return !TopLevel("Setup").is_null(); }));
    HWND dlg = TopLevel("Setup")["hwnd"].get<HWND>();
    WinPostMsg(WinWindowFromID(dlg, ID_TEMPCHECK), BM_CLICK, MPVOID, MPVOID);
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    auto temp = [](int u) { return std::atomic_ref<ULONG>(sd[u].Temperature).load(); };
    ASSERT_TRUE(support::DriveClock([&] { return temp(0) == 38 && temp(1) == 41 && temp(2) == 35; }))
        << LogText();
    Tick();
    EXPECT_EQ(Text(ID_VAL_TEMP), "   38" + kDeg + "C    41" + kDeg + "C    35" + kDeg + "C ");

    // beta's exporter goes: within three of its scrape intervals its columns are zeros
    Stop(beta_.pid);
    alpha_.disks[0].reads += 50;
    alpha_.WriteDiskstats();
    ASSERT_TRUE(alpha_.Scrapes(3));
    Refresh([this] { return Text(ID_VAL_READS) == "     10       0       0 "; });
    EXPECT_EQ(Text(ID_VAL_READS), "     10       0       0 ");
    beta_.disks[0].writes += 50;  // work beta does while nobody sees it
    beta_.WriteDiskstats();
    Tick();
    EXPECT_EQ(Text(ID_VAL_WRITES), "      0       0       0 ");

    // and back: the first refresh it is seen in primes, the next shows it
    StartExporter(beta_);
    ASSERT_TRUE(beta_.Scrapes(2));
    Refresh([] { return true; });
    beta_.disks[0].writes += 25;
    beta_.WriteDiskstats();
    ASSERT_TRUE(beta_.Scrapes(2));
    Refresh([this] { return Text(ID_VAL_WRITES) != "      0       0       0 "; });
    EXPECT_EQ(Text(ID_VAL_WRITES), "      0       5       0 ");
    EXPECT_EQ(CloseWithF3(), 0);
}

}  // namespace
