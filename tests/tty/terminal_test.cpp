// The monitor program on a terminal of the test's own (a pty): the ways
// out of it with a terminal that reads and with one whose reader has
// stopped, a stop from outside and the continue, and what it makes of
// TERM and the locale. The program runs in a process group of its own in
// the terminal's foreground, under a small session leader that tells its
// stops, continues and end, as a job-control shell sees them. Every wait
// sleeps on a descriptor (the pty, the leader's reports, the folder the
// window dump is renamed into) with a bound that fails instead of hanging.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kBound = std::chrono::seconds(30);

constexpr char kEnterScreen[] = "\x1b[?1049h";
constexpr char kLeaveScreen[] = "\x1b[?1049l";

constexpr const char* kFixture = R"({ "units": [
  { "unit": 0, "model": "Zentro ZD800A-01",
    "counters": { "per_request": { "reads": 100, "writes": 10, "sectors_read": 2000, "sectors_written": 40 } },
    "smart": [ { "rc": 0, "value": 0 } ], "temperature": { "value": 41, "reallocated": 0 } } ] })";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What the leader tells: the program's pid first, then each change of its state.
struct Report {
    int kind;  // 0 the pid, 1 stopped, 2 continued, 3 ended
    int value;
};

class Program {
public:
    // reading: the test keeps reading what the program writes (else the
    // terminal's reader has stopped from the start).
    Program(int cols, int rows, bool reading, std::vector<std::string> env = {}) : reading_(reading) {
        char tmpl[] = "/tmp/vantrel-term-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir_ = tmpl;
        mkdir((dir_ + "/run").c_str(), 0700);
        std::ofstream(dir_ + "/disks.json") << kFixture;
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        const std::string slaveName = ptsname(master_);
        slave_ = open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);  // the test's look at its settings
        struct winsize ws{};
        ws.ws_col = (unsigned short)cols, ws.ws_row = (unsigned short)rows;
        ioctl(master_, TIOCSWINSZ, &ws);
        fcntl(master_, F_SETFL, O_NONBLOCK);
        tcgetattr(slave_, &before_);
        inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        inotify_add_watch(inotify_, dir_.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);

        // The environment: the test's own (sanitizer settings) less what
        // would change the display, then the program's; env adds
        // "NAME=value" or, as "-NAME", takes NAME away.
        std::vector<std::string> vars;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            bool drop = false;
            for (const char* name : {"DISPLAY=", "OS2_", "COLORTERM=", "TERM=", "LANG=", "LC_", "LANGUAGE=", "XDG_",
                                     "PATH="})
                drop |= v.rfind(name, 0) == 0;
            if (!drop) vars.push_back(v);
        }
        std::vector<std::string> own = {"OS2_PM=tty", "OS2_PM_DUMP=dump.json", "OS2_IBMS506=sim:disks.json",
                                        "TERM=xterm-256color", "LANG=C.UTF-8", "PATH=/usr/bin:/bin",
                                        "XDG_CONFIG_HOME=" + dir_ + "/cfg", "XDG_RUNTIME_DIR=" + dir_ + "/run"};
        for (const std::string& e : env) {
            const std::string name = e[0] == '-' ? e.substr(1) + "=" : e.substr(0, e.find('=') + 1);
            std::erase_if(own, [&](const std::string& v) { return v.rfind(name, 0) == 0; });
            if (e[0] != '-') own.push_back(e);
        }
        vars.insert(vars.end(), own.begin(), own.end());
        std::vector<char*> envp;
        for (std::string& v : vars) envp.push_back(v.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(VANTREL_PATH), nullptr};

        int reports[2];
        if (pipe2(reports, O_CLOEXEC) != 0) return;
        const char* slavePath = slaveName.c_str();
        const char* dir = dir_.c_str();
        leader_ = fork();
        if (leader_ == 0) Lead(slavePath, dir, argv, envp.data(), reports[1]);
        close(reports[1]);
        reports_ = reports[0];
        fcntl(reports_, F_SETFL, O_NONBLOCK);
        Pump([&] { return pid_ > 0 || ended_; });
    }

    ~Program() {
        if (pid_ > 0 && !ended_) kill(pid_, SIGKILL);
        if (leader_ > 0) waitpid(leader_, nullptr, 0);
        for (int fd : {master_, slave_, inotify_, reports_})
            if (fd >= 0) close(fd);
        if (!dir_.empty() && !testing::Test::HasFailure()) {
            const std::string rm = "rm -rf '" + dir_ + "'";
            (void)!std::system(rm.c_str());
        } else if (!dir_.empty()) {
            std::fprintf(stderr, "kept %s\n", dir_.c_str());
        }
    }

    pid_t Pid() const { return pid_; }
    const std::string& Dir() const { return dir_; }
    // Everything read from the terminal so far.
    const std::string& Output() const { return out_; }
    int Status() const { return status_; }
    bool Ended() const { return ended_; }
    bool Stopped() const { return stopped_; }

    // Sleeps until done holds, on the pty (when reading), the leader's
    // reports and the dump's folder; false after the bound.
    bool Pump(const std::function<bool()>& done) {
        const auto end = Clock::now() + kBound;
        for (;;) {
            if (done()) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return false;
            struct pollfd fds[3] = {{reports_, POLLIN, 0}, {inotify_, POLLIN, 0}, {reading_ ? master_ : -1, POLLIN, 0}};
            if (poll(fds, 3, int(left)) < 0 && errno != EINTR) return false;
            if (fds[0].revents) ReadReports();
            if (fds[1].revents) {
                char buf[4096];
                while (read(inotify_, buf, sizeof buf) > 0) {
                }
            }
            if (fds[2].revents) Drain();
        }
    }
    // Reads what the terminal holds now (a reader that comes back).
    void Drain() {
        char buf[65536];
        ssize_t n;
        while ((n = read(master_, buf, sizeof buf)) > 0) out_.append(buf, size_t(n));
    }
    bool WaitOutput(const std::string& text, size_t from = 0) {
        return Pump([&] { return out_.find(text, from) != std::string::npos; });
    }
    bool WaitEnd() { return Pump([&] { return ended_; }); }

    // Until the window dump holds.
    bool WaitDump(const std::function<bool(const nlohmann::json&)>& holds) {
        return Pump([&] {
            try {
                return holds(nlohmann::json::parse(ReadFile(dir_ + "/dump.json")));
            } catch (...) {
                return false;
            }
        });
    }
    // The monitor window shown.
    bool WaitWindow() { return WaitDump([](const nlohmann::json& d) { return MonitorWindow(d) != nullptr; }); }
    // The text of the monitor window's control id.
    static std::string Text(const nlohmann::json& dump, int id) {
        std::function<std::string(const nlohmann::json&)> find = [&](const nlohmann::json& w) -> std::string {
            if (w.value("id", -1) == id) return w.value("text", "");
            for (const auto& c : w.value("children", nlohmann::json::array()))
                if (std::string t = find(c); !t.empty()) return t;
            return "";
        };
        const nlohmann::json* w = MonitorWindow(dump);
        return w ? find(*w) : "";
    }
    static const nlohmann::json* MonitorWindow(const nlohmann::json& dump) {
        for (const auto& w : dump["windows"])
            if (w.value("text", "") == "Vantrel" && w.value("visible", false)) return &w;
        return nullptr;
    }
    // A new size for the terminal: the program gets SIGWINCH.
    void Resize(int cols, int rows) {
        struct winsize ws{};
        ws.ws_col = (unsigned short)cols, ws.ws_row = (unsigned short)rows;
        ioctl(master_, TIOCSWINSZ, &ws);
    }
    // Types bytes on the terminal's keyboard.
    void Type(const std::string& bytes) { (void)!write(master_, bytes.data(), bytes.size()); }

    // The terminal's settings now, as the test's own descriptor sees them.
    struct termios Settings() const {
        struct termios t{};
        tcgetattr(slave_, &t);
        return t;
    }
    bool SettingsAsBefore() const {
        const struct termios now = Settings();
        return now.c_lflag == before_.c_lflag && now.c_iflag == before_.c_iflag && now.c_oflag == before_.c_oflag &&
               now.c_cflag == before_.c_cflag;
    }
    bool Raw() const { return (Settings().c_lflag & (ICANON | ECHO)) == 0; }
    // The alternate screen left after it was last entered, and the mouse reports off.
    bool ScreenGivenBack() const {
        const size_t enter = out_.rfind(kEnterScreen), leave = out_.rfind(kLeaveScreen);
        return leave != std::string::npos && (enter == std::string::npos || leave > enter) &&
               out_.find("\x1b[?1000l", enter == std::string::npos ? 0 : enter) != std::string::npos;
    }

private:
    // The session leader (after fork: async-signal-safe calls only): the
    // pty its terminal, the program in a process group of its own in the
    // foreground, and every change of the program's state told.
    [[noreturn]] static void Lead(const char* slave, const char* dir, char* const* argv, char* const* envp, int out) {
        setsid();
        const int fd = open(slave, O_RDWR);  // the controlling terminal
        if (fd < 0) _exit(126);
        ioctl(fd, TIOCSCTTY, 0);
        const pid_t pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            signal(SIGTTOU, SIG_IGN);
            tcsetpgrp(fd, getpid());
            signal(SIGTTOU, SIG_DFL);
            for (int i = 0; i < 3; ++i) dup2(fd, i);
            if (fd > 2) close(fd);
            struct rlimit none{0, 0};
            setrlimit(RLIMIT_CORE, &none);
            if (chdir(dir) != 0) _exit(126);
            execve(argv[0], argv, envp);
            _exit(127);
        }
        setpgid(pid, pid);
        Report r{0, pid};
        (void)!write(out, &r, sizeof r);
        for (;;) {
            int status = 0;
            if (waitpid(pid, &status, WUNTRACED | WCONTINUED) < 0) {
                if (errno == EINTR) continue;
                _exit(0);
            }
            r = WIFSTOPPED(status)     ? Report{1, WSTOPSIG(status)}
                : WIFCONTINUED(status) ? Report{2, 0}
                                       : Report{3, status};
            (void)!write(out, &r, sizeof r);
            if (r.kind == 3) _exit(0);
        }
    }

    void ReadReports() {
        Report r;
        while (read(reports_, &r, sizeof r) == ssize_t(sizeof r)) {
            if (r.kind == 0) pid_ = r.value;
            if (r.kind == 1) stopped_ = true;
            if (r.kind == 2) stopped_ = false;
            if (r.kind == 3) ended_ = true, status_ = r.value;
        }
    }

    bool reading_;
    std::string dir_, out_;
    int master_ = -1, slave_ = -1, inotify_ = -1, reports_ = -1;
    pid_t leader_ = -1, pid_ = -1;
    bool ended_ = false, stopped_ = false;
    int status_ = 0;
    struct termios before_{};
};

// A frame's worth of cells of a terminal this size (the most the back-end
// draws) is more than a pty holds: the first paint alone fills a terminal
// nobody reads, and each new size (SIGWINCH) asks for a whole repaint more.
constexpr int kBigCols = 1000, kBigRows = 300;

struct WayOut {
    const char* name;
    int signo;  // 0: F3 typed
};

const WayOut kWaysOut[] = {
    {"F3", 0},           {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT},     {"SIGHUP", SIGHUP},   {"SIGQUIT", SIGQUIT},
    {"SIGUSR1", SIGUSR1}, {"SIGUSR2", SIGUSR2}, {"SIGPIPE", SIGPIPE},   {"SIGALRM", SIGALRM}, {"SIGVTALRM", SIGVTALRM},
    {"SIGXCPU", SIGXCPU}, {"SIGXFSZ", SIGXFSZ}, {"SIGPROF", SIGPROF},   {"SIGTRAP", SIGTRAP}, {"SIGSYS", SIGSYS},
};

// Each way out ends the program and gives the terminal back, whether the
// terminal reads what it writes or its reader has stopped.
void EndsAndGivesTheTerminalBack(bool reading) {
    for (const WayOut& way : kWaysOut) {
        SCOPED_TRACE(std::string(way.name) + (reading ? ", terminal read" : ", nobody reading"));
        Program p(reading ? 100 : kBigCols, reading ? 30 : kBigRows, reading);
        ASSERT_GT(p.Pid(), 0);
        ASSERT_TRUE(p.WaitWindow());
        if (reading) {
            ASSERT_TRUE(p.WaitOutput("Device"));
        }
        ASSERT_TRUE(p.Raw());
        for (int more = 1; more <= 2 && !reading; ++more) p.Resize(kBigCols, kBigRows - more);  // from the input thread
        if (way.signo) kill(p.Pid(), way.signo);
        else p.Type("\x1bOR");
        ASSERT_TRUE(p.WaitEnd()) << "still running";
        p.Drain();  // the reader back: what is left of the frame, then the terminal given back
        if (way.signo) {
            EXPECT_TRUE(WIFSIGNALED(p.Status()) && WTERMSIG(p.Status()) == way.signo) << p.Status();
        } else {
            EXPECT_TRUE(WIFEXITED(p.Status())) << p.Status();
        }
        EXPECT_TRUE(p.SettingsAsBefore());
        const std::string& out = p.Output();
        EXPECT_TRUE(p.ScreenGivenBack()) << testing::PrintToString(out.substr(out.size() - std::min<size_t>(200, out.size())));
        EXPECT_EQ(p.Output().find("Sanitizer"), std::string::npos) << p.Output().substr(p.Output().find("Sanitizer"));
    }
}

TEST(TerminalWaysOut, EachEndsAndGivesTheTerminalBackWhileItIsRead) { EndsAndGivesTheTerminalBack(true); }

TEST(TerminalWaysOut, EachEndsAndGivesTheTerminalBackWhenNobodyReadsIt) { EndsAndGivesTheTerminalBack(false); }

// A stray byte (a Latin-1 é, say) typed just before a key or a mouse
// report does not swallow its ESC, which would reach the window as Esc and
// close it: the window takes the Ctrl+B typed after them.
TEST(TerminalKeys, AStrayByteBeforeASequenceTypesNoEsc) {
    Program p(100, 30, true);
    ASSERT_GT(p.Pid(), 0);
    ASSERT_TRUE(p.WaitWindow());
    ASSERT_TRUE(p.WaitOutput("Device"));
    p.Type("\xe9\x1b[A");
    p.Type("\xc3\x1b[<35;2;2M");
    p.Type("\x02");  // Ctrl+B: the title bar hidden
    auto titleBar = [](const nlohmann::json& dump, bool shown) {
        const nlohmann::json* w = Program::MonitorWindow(dump);
        if (!w) return false;
        for (const auto& c : w->value("children", nlohmann::json::array()))
            if (c.value("class", "") == "titlebar") return c.value("visible", true) == shown;
        return false;
    };
    ASSERT_TRUE(p.WaitDump([&](const nlohmann::json& d) { return titleBar(d, false) || p.Ended(); }));
    ASSERT_FALSE(p.Ended()) << "closed by an Esc";
    p.Type("\x1bOR");
    ASSERT_TRUE(p.WaitEnd());
    EXPECT_TRUE(p.SettingsAsBefore());
}

// Sets profile values of the program (4-byte words), as a run before left them.
bool SetProfile(const std::string& configDir, const std::vector<std::pair<std::string, uint32_t>>& values) {
    sqlite3* db = nullptr;
    if (sqlite3_open((configDir + "/os2/user.db").c_str(), &db) != SQLITE_OK) return false;
    bool ok = true;
    for (const auto& [key, value] : values) {
        sqlite3_stmt* st = nullptr;
        ok &= sqlite3_prepare_v2(db, "UPDATE profile SET value = ?1 WHERE app = 'Vantrel' AND key = ?2", -1, &st,
                                 nullptr) == SQLITE_OK;
        sqlite3_bind_blob(st, 1, &value, sizeof value, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, key.c_str(), -1, SQLITE_TRANSIENT);
        ok &= sqlite3_step(st) == SQLITE_DONE && sqlite3_changes(db) == 1;
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return ok;
}

// Temperatures on in the profile: a tool that is not on PATH is not
// started, and one that fails to start is said in the log, never on the
// terminal the windows are drawn on.
TEST(TerminalOwnership, NothingElseWritesOnTheTerminal) {
    char tmpl[] = "/tmp/vantrel-cfg-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string cfg = tmpl;
    mkdir((cfg + "/tools").c_str(), 0700);
    std::ofstream(cfg + "/tools/smartmon") << "not a program\n";  // found on PATH, but it does not start
    chmod((cfg + "/tools/smartmon").c_str(), 0755);
    {  // a first run leaves a profile
        Program first(100, 30, true, {"XDG_CONFIG_HOME=" + cfg});
        ASSERT_TRUE(first.WaitWindow());
        ASSERT_TRUE(first.WaitOutput("Device"));
        first.Type("\x1bOR");
        ASSERT_TRUE(first.WaitEnd());
    }
    ASSERT_TRUE(SetProfile(cfg, {{"Options", 0x01 | 0x04 | 0x10}, {"Refresh", 1000}}));  // SMART, title, temperatures
    struct Case {
        const char* what;
        std::string path;
        const char* logged;  // in vantrel.log once the second tick is shown
        const char* notLogged;
    } const cases[] = {
        {"not on PATH", "PATH=/usr/bin:/bin", nullptr, "Starting SmartMonitor Thread"},
        {"fails to start", "PATH=" + cfg + "/tools:/usr/bin:/bin", "DosStartSession error : return code = ", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Program p(100, 30, true, {"XDG_CONFIG_HOME=" + cfg, c.path});
        ASSERT_TRUE(p.WaitWindow());
        const std::string log = p.Dir() + "/vantrel.log";
        if (c.logged) {
            EXPECT_TRUE(p.Pump([&] { return ReadFile(log).find(c.logged) != std::string::npos; })) << ReadFile(log);
        }
        // the second tick's rates (a second apart): the start is long past
        ASSERT_TRUE(
            p.WaitDump([](const nlohmann::json& d) { return Program::Text(d, 202).find("100") != std::string::npos; }));
        p.Type("\x1bOR");
        ASSERT_TRUE(p.WaitEnd());
        p.Drain();
        EXPECT_EQ(p.Output().find("DosStartSession"), std::string::npos)
            << p.Output().substr(p.Output().find("DosStartSession"));
        if (c.notLogged) {
            EXPECT_EQ(ReadFile(log).find(c.notLogged), std::string::npos) << ReadFile(log);
        }
    }
    if (!testing::Test::HasFailure()) (void)!std::system(("rm -rf '" + cfg + "'").c_str());
}

// A terminal that cannot place its cursor, or no TERM at all, is refused
// with a message that names TERM; a TERM the database does not know is
// taken to be like xterm.
TEST(TerminalType, WithoutCursorAddressingIsRefused) {
    struct Case {
        const char* term;  // "-TERM": none
        bool refused;
    } const cases[] = {{"-TERM", true}, {"TERM=", true}, {"TERM=dumb", true}, {"TERM=vantrel-unknown-terminal", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        Program p(100, 30, true, {c.term});
        if (c.refused) {
            ASSERT_TRUE(p.WaitEnd());
            p.Drain();
            EXPECT_TRUE(WIFEXITED(p.Status()) && WEXITSTATUS(p.Status()) == 1) << p.Status();
            EXPECT_NE(p.Output().find("cannot open the tty display (OS2_PM): TERM"), std::string::npos) << p.Output();
            EXPECT_EQ(p.Output().find(kEnterScreen), std::string::npos) << "the terminal was taken";
        } else {
            ASSERT_TRUE(p.WaitWindow());
            ASSERT_TRUE(p.WaitOutput("Device"));
            p.Type("\x1bOR");
            ASSERT_TRUE(p.WaitEnd());
            EXPECT_TRUE(WIFEXITED(p.Status())) << p.Status();
        }
        EXPECT_TRUE(p.SettingsAsBefore());
    }
}

// The locale's character set is followed: lines and the degree sign (of
// the Setup dialog's "°C") as it can show them, ASCII where it has none.
TEST(TerminalLocale, LinesAndTheDegreeSignInTheLocalesCharacterSet) {
    char tmpl[] = "/tmp/vantrel-locale-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string locales = tmpl;
    const std::string make = "localedef -i en_US -f ISO-8859-1 '" + locales + "/latin1' >/dev/null 2>&1";
    const bool latin1 = std::system(make.c_str()) == 0;
    struct Case {
        std::vector<std::string> env;
        const char* degree;  // "°C" as written
        const char* line;    // a frame's top edge
        bool ascii;          // nothing but ASCII written
    } const cases[] = {
        {{"LANG=C.UTF-8"}, "\xc2\xb0" "C", "\xe2\x94\x80", false},
        {{"LANG=C"}, "oC", "---", true},
        {{"LANG=latin1", "LOCPATH=" + locales}, "\xb0" "C", "---", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env[0]);
        if (c.env[0] == "LANG=latin1" && !latin1) {
            std::fprintf(stderr, "localedef cannot make a Latin-1 locale: that case is left out\n");
            continue;
        }
        Program p(100, 30, true, c.env);
        ASSERT_TRUE(p.WaitWindow());
        ASSERT_TRUE(p.WaitOutput("Device"));
        p.Type("\x1b[21;2~");  // Shift+F10: the pop-up menu
        ASSERT_TRUE(p.WaitOutput("etup..."));  // its S underlined
        p.Type("s");
        ASSERT_TRUE(p.WaitOutput(c.degree)) << p.Output();
        EXPECT_NE(p.Output().find(c.line), std::string::npos);
        if (c.ascii) {
            const std::string& out = p.Output();
            const auto high = std::find_if(out.begin(), out.end(), [](char b) { return uint8_t(b) >= 0x80; });
            EXPECT_EQ(high, out.end()) << "byte " << std::hex << int(uint8_t(*high)) << " at "
                                       << high - out.begin();
        }
        if (c.env[0] != "LANG=C.UTF-8") {
            EXPECT_EQ(p.Output().find("\xe2\x94"), std::string::npos) << "UTF-8 lines";
        }
        kill(p.Pid(), SIGTERM);
        ASSERT_TRUE(p.WaitEnd());
        EXPECT_TRUE(p.SettingsAsBefore());
    }
    (void)!std::system(("rm -rf '" + locales + "'").c_str());
}

// kill -TSTP from outside: the terminal as it was while the program is
// stopped; the continue takes it again and draws the whole screen. Twice:
// the stop is caught again after a continue.
TEST(TerminalStop, AStopFromOutsideGivesTheTerminalBackUntilTheContinue) {
    Program p(100, 30, true);
    ASSERT_GT(p.Pid(), 0);
    ASSERT_TRUE(p.WaitWindow());
    ASSERT_TRUE(p.WaitOutput("Device"));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(p.Raw());
        kill(p.Pid(), SIGTSTP);
        ASSERT_TRUE(p.Pump([&] { return p.Stopped(); })) << "not stopped";
        p.Drain();
        EXPECT_TRUE(p.SettingsAsBefore());
        EXPECT_TRUE(p.ScreenGivenBack());
        const size_t mark = p.Output().size();
        kill(p.Pid(), SIGCONT);
        ASSERT_TRUE(p.Pump([&] { return !p.Stopped(); })) << "not continued";
        ASSERT_TRUE(p.WaitOutput(kEnterScreen, mark));
        ASSERT_TRUE(p.WaitOutput("Device", mark)) << "not drawn whole";
        EXPECT_NE(p.Output().find("\x1b[?1000h", mark), std::string::npos);  // the mouse again
        EXPECT_TRUE(p.Raw());
    }
    p.Type("\x1bOR");
    ASSERT_TRUE(p.WaitEnd());
    EXPECT_TRUE(WIFEXITED(p.Status())) << p.Status();
    EXPECT_TRUE(p.SettingsAsBefore());
    EXPECT_TRUE(p.ScreenGivenBack());
}

}  // namespace
