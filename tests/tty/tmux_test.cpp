// The monitor program on the terminal back-end, in a tmux of its own:
// keys typed with send-keys, the screen read with capture-pane, the
// terminal's state asked of tmux and of stty. Every wait is for what the
// pane or a file shows, bounded so that a fault fails instead of hanging.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/wait.h"

extern char** environ;

namespace {

constexpr auto kBound = std::chrono::seconds(60);

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string full = (dir.empty() ? "." : dir) + "/" + name;
        if (access(full.c_str(), X_OK) == 0) return full;
    }
    return "";
}

// Runs a program to its end; its standard output. A program that leaves
// a daemon behind (tmux's server) is run with quiet set: its output goes
// nowhere, so nothing holds the pipe open.
std::string Capture(const std::vector<std::string>& argv, bool quiet = false) {
    int out[2];
    if (pipe(out) != 0) return "";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (quiet) {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    }
    else posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, out[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    std::string text;
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
        int status;
        waitpid(pid, &status, 0);
    }
    close(out[0]);
    return text;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

// A character column of a UTF-8 line: the number of characters before byte at.
size_t Column(const std::string& line, size_t at) {
    size_t col = 0;
    for (size_t i = 0; i < at && i < line.size(); ++i)
        if ((uint8_t(line[i]) & 0xC0) != 0x80) ++col;
    return col;
}

// One unit that fails S.M.A.R.T., steady counters: every tick reads the same rates.
constexpr const char* kFixture = R"({ "units": [
  { "unit": 0, "model": "Zentro ZD800A-01",
    "counters": { "per_request": { "reads": 100, "writes": 10, "sectors_read": 2000, "sectors_written": 40 } },
    "smart": [ { "rc": 0, "value": 0 } ] },
  { "unit": 1, "model": "Calder CS-2000",
    "counters": { "per_request": { "reads": 30, "writes": 60, "sectors_read": 400, "sectors_written": 800 } },
    "smart": [ { "rc": 0, "value": 1 } ] },
  { "unit": 2, "model": "Nortel NF512",
    "counters": { "per_request": { "reads": 5, "writes": 0, "sectors_read": 10, "sectors_written": 0 } },
    "smart": [ { "rc": 0, "value": 0 } ] } ] })";

class TtyInTmux : public testing::Test {
protected:
    void SetUp() override {
        tmux_ = FindProgram("tmux");
        if (tmux_.empty()) GTEST_SKIP() << "tmux is not installed (scripts/install-deps.sh brings it)";
        char tmpl[] = "/tmp/vantrel-tty-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        mkdir((dir_ + "/run").c_str(), 0700);
        std::ofstream(dir_ + "/disks.json") << kFixture;
        // The pane: the terminal's settings before and after, then a shell
        // that keeps the pane open for the checks.
        std::ofstream(dir_ + "/run.sh")
            << "cd '" << dir_ << "'\n"
            << "stty -a > before.txt\n"
            << "env -u DISPLAY -u OS2_PM -u COLORTERM -u LC_ALL -u LC_CTYPE LANG=C.UTF-8"  // lines read as UTF-8
            << " OS2_IBMS506=sim:disks.json OS2_PM_DUMP=dump.json"
            << " XDG_CONFIG_HOME='" << dir_ << "/cfg' XDG_RUNTIME_DIR='" << dir_ << "/run' '" << VANTREL_PATH << "'\n"
            << "echo \"rc=$?\" > rc.txt\n"
            << "stty -a > after.txt\n"
            << "echo VANTREL-ENDED\n"
            << "exec cat\n";
        socket_ = dir_ + "/tmux.sock";  // a server of its own, gone with the folder
    }
    void TearDown() override {
        if (started_) Tmux({"kill-server"});
        if (!dir_.empty() && !HasFailure()) Capture({"/bin/rm", "-rf", dir_});
        else if (!dir_.empty()) std::fprintf(stderr, "kept %s\n", dir_.c_str());
    }

    std::string Tmux(std::vector<std::string> args, bool quiet = false) {
        args.insert(args.begin(), {tmux_, "-S", socket_, "-f", "/dev/null"});
        return Capture(args, quiet);
    }
    void Start(int cols, int rows) {
        Tmux({"new-session", "-d", "-s", "t", "-x", std::to_string(cols), "-y", std::to_string(rows), "sh",
              dir_ + "/run.sh"},
             true);
        started_ = true;
    }
    std::string Pane() { return Tmux({"capture-pane", "-p", "-t", "t"}); }
    std::string PaneWithColours() { return Tmux({"capture-pane", "-p", "-e", "-t", "t"}); }
    std::string Ask(const std::string& format) {
        std::string s = Tmux({"display-message", "-p", "-t", "t", format});
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }
    void Keys(std::vector<std::string> keys) {
        keys.insert(keys.begin(), {"send-keys", "-t", "t"});
        Tmux(keys);
    }

    // Looks again until it holds (the pane has no event to wait on), within a bound that fails.
    bool WaitFor(const std::function<bool()>& holds) {
        return support::WaitFor(holds, int(std::chrono::milliseconds(kBound).count()), 50);
    }
    bool WaitForText(const std::string& text) {
        return WaitFor([&] { return Pane().find(text) != std::string::npos; });
    }
    bool WaitGone(const std::string& text) {
        return WaitFor([&] { return Pane().find(text) == std::string::npos; });
    }

    // The program's text of a window of the dump, by class and id, among all windows.
    std::string DumpText(const nlohmann::json& dump, const std::string& cls, int id) {
        std::function<std::string(const nlohmann::json&)> find = [&](const nlohmann::json& w) -> std::string {
            if (w.value("class", "") == cls && w.value("id", -1) == id && w.value("visible", true))
                return w.value("text", "");
            for (const auto& c : w.value("children", nlohmann::json::array()))
                if (std::string t = find(c); !t.empty()) return t;
            return "";
        };
        for (const auto& w : dump["windows"])
            if (std::string t = find(w); !t.empty()) return t;
        return "";
    }
    nlohmann::json Dump() {
        try {
            return nlohmann::json::parse(ReadFile(dir_ + "/dump.json"));
        } catch (...) {
            return nlohmann::json::object({{"windows", nlohmann::json::array()}});
        }
    }

    // Whether every row of the table reads in the pane as the dump has it,
    // labels in one column and values in another.
    bool TableMatchesDump(std::string* why) {
        const nlohmann::json dump = Dump();
        const std::vector<std::string> pane = Lines(Pane());
        size_t labelCol = std::string::npos, valueCol = std::string::npos;
        for (int row = 1; row <= 7; ++row) {
            const std::string label = DumpText(dump, "static", 300 + row);
            const std::string value = DumpText(dump, "static", 200 + row);
            bool found = false;
            for (const std::string& line : pane) {
                const size_t l = line.find(label), v = line.find(value, l == std::string::npos ? 0 : l + label.size());
                if (label.empty() || value.empty() || l == std::string::npos || v == std::string::npos) continue;
                const size_t lc = Column(line, l), vc = Column(line, v);
                if (labelCol == std::string::npos) labelCol = lc, valueCol = vc;
                if (lc != labelCol || vc != valueCol) continue;
                found = true;
                break;
            }
            if (!found) {
                *why = "row " + std::to_string(row) + " \"" + label + "\" \"" + value + "\" not in\n" + Pane();
                return false;
            }
        }
        return true;
    }

    // The terminal as it was: no alternate screen, cursor shown, the same settings.
    void ExpectTerminalRestored() {
        ASSERT_TRUE(WaitForText("VANTREL-ENDED")) << Pane();
        // A sanitizer build's report comes out on the restored terminal.
        EXPECT_EQ(Pane().find("Sanitizer"), std::string::npos) << Pane();
        EXPECT_EQ(Pane().find("runtime error"), std::string::npos) << Pane();
        EXPECT_EQ(Ask("#{alternate_on}"), "0");
        EXPECT_EQ(Ask("#{cursor_flag}"), "1");
        EXPECT_EQ(Ask("#{mouse_any_flag}"), "0");
        // The first line tells the size, which a test may have changed.
        auto settings = [](std::string s) { return s.substr(std::min(s.size(), s.find('\n'))); };
        const std::string before = ReadFile(dir_ + "/before.txt"), after = ReadFile(dir_ + "/after.txt");
        EXPECT_GT(settings(before).size(), 100u);
        EXPECT_EQ(settings(before), settings(after));
        EXPECT_NE(after.find(" echo "), std::string::npos) << after;
        EXPECT_NE(after.find(" icanon "), std::string::npos) << after;
    }

    // The text of the pane's reversed cells (the focus), trimmed.
    std::string Focused() {
        const std::string pane = PaneWithColours();
        std::string out;
        bool reverse = false;
        for (size_t i = 0; i < pane.size();) {
            if (pane[i] == '\x1b' && i + 1 < pane.size() && pane[i + 1] == '[') {
                const size_t end = pane.find('m', i);
                if (end == std::string::npos) break;
                std::stringstream params(pane.substr(i + 2, end - i - 2));
                std::vector<int> p;
                for (std::string v; std::getline(params, v, ';');) p.push_back(v.empty() ? 0 : std::atoi(v.c_str()));
                if (p.empty()) p.push_back(0);
                for (size_t k = 0; k < p.size(); ++k) {
                    if (p[k] == 0) reverse = false;
                    else if (p[k] == 7) reverse = true;
                    else if (p[k] == 27) reverse = false;
                    else if ((p[k] == 38 || p[k] == 48) && k + 1 < p.size()) k += p[k + 1] == 2 ? 4 : 2;
                }
                i = end + 1;
                continue;
            }
            if (reverse) out += pane[i];
            ++i;
        }
        const size_t a = out.find_first_not_of(' '), b = out.find_last_not_of(' ');
        return a == std::string::npos ? "" : out.substr(a, b - a + 1);
    }

    // The program's process: the pane's shell's child.
    pid_t ProgramPid() {
        const std::string shell = Ask("#{pane_pid}");
        std::stringstream kids(ReadFile("/proc/" + shell + "/task/" + shell + "/children"));
        pid_t pid = 0;
        kids >> pid;
        return pid;
    }

    std::string tmux_, dir_, socket_;
    bool started_ = false;
};

TEST_F(TtyInTmux, TableReadsAsTheDumpAfterTwoTicksAndF3RestoresTheTerminal) {
    Start(80, 24);
    ASSERT_TRUE(WaitFor([&] { return Ask("#{alternate_on}") == "1"; }));
    EXPECT_EQ(Ask("#{cursor_flag}"), "0");
    // Two ticks: the second shows rates; then the pane must read as the dump.
    ASSERT_TRUE(WaitFor([&] { return DumpText(Dump(), "static", 202).find("20") != std::string::npos; }))
        << ReadFile(dir_ + "/dump.json");
    std::string why;
    ASSERT_TRUE(WaitFor([&] { return TableMatchesDump(&why); })) << why;
    // The failed unit's row is red.
    ASSERT_TRUE(WaitForText("FAILED"));
    const std::regex red("\x1b\\[(?:[0-9]+;)*(?:31|38;5;196|38;2;255;0;0)(?:;[0-9]+)*m[^\x1b]*FAILED");
    EXPECT_TRUE(std::regex_search(PaneWithColours(), red)) << PaneWithColours();

    Keys({"F3"});
    ExpectTerminalRestored();
    EXPECT_EQ(ReadFile(dir_ + "/rc.txt").substr(0, 3), "rc=");
    // The profile holds the window's place.
    const std::string profile = ReadFile(dir_ + "/cfg/os2/user.db") + ReadFile(dir_ + "/cfg/os2/user.db-wal");
    EXPECT_NE(profile.find("WindowPos"), std::string::npos);
}

TEST_F(TtyInTmux, CtrlBHidesAndShowsTheTitleBar) {
    Start(80, 24);
    ASSERT_TRUE(WaitForText("Device"));
    ASSERT_TRUE(WaitForText("Vantrel"));
    Keys({"C-b"});
    ASSERT_TRUE(WaitGone("Vantrel")) << Pane();
    EXPECT_NE(Pane().find("Disks"), std::string::npos);
    Keys({"C-b"});
    ASSERT_TRUE(WaitForText("Vantrel")) << Pane();
    Keys({"F3"});
    ExpectTerminalRestored();
}

TEST_F(TtyInTmux, SetupByKeyboardSetsA2SecondRefresh) {
    Start(80, 24);
    ASSERT_TRUE(WaitForText("Device"));
    Keys({"S-F10"});  // the pop-up menu without a mouse
    ASSERT_TRUE(WaitForText("Setup...")) << Pane();
    Keys({"s"});
    ASSERT_TRUE(WaitForText("seconds")) << Pane();
    // Widened to the cells its texts need: every label whole.
    for (const char* whole : {"Refresh interval", "Check every", "Display in", "Yes", "No",
                              "Warning: Checking SMART wakes disks from sleep", "Keep log of SMART checks"})
        EXPECT_NE(Pane().find(whole), std::string::npos) << whole << "\n" << Pane();
    // Tab until the refresh spin button holds the focus (its field shows reversed).
    ASSERT_TRUE(WaitFor([&] { return !Focused().empty(); })) << PaneWithColours();
    for (int tab = 0; tab < 12 && Focused() != "5"; ++tab) {
        const std::string before = Focused();
        Keys({"Tab"});
        ASSERT_TRUE(WaitFor([&] { return Focused() != before; })) << before;
    }
    ASSERT_EQ(Focused(), "5");
    Keys({"2"});
    ASSERT_TRUE(WaitFor([&] { return Pane().find("  2 ") != std::string::npos; })) << Pane();
    Keys({"Enter"});
    ASSERT_TRUE(WaitGone("seconds")) << Pane();
    // Rates are per second of the refresh period: 100 reads a tick now read 50.
    ASSERT_TRUE(WaitFor([&] { return DumpText(Dump(), "static", 202).find("     50 ") == 0; }))
        << ReadFile(dir_ + "/dump.json");
    std::string why;
    ASSERT_TRUE(WaitFor([&] { return TableMatchesDump(&why); })) << why;
    Keys({"F3"});
    ExpectTerminalRestored();
}

TEST_F(TtyInTmux, SigtermWhileSetupIsOpenRestoresTheTerminal) {
    Start(80, 24);
    ASSERT_TRUE(WaitForText("Device"));
    Keys({"S-F10"});
    ASSERT_TRUE(WaitForText("Setup..."));
    Keys({"s"});
    ASSERT_TRUE(WaitForText("seconds"));
    const pid_t pid = ProgramPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ExpectTerminalRestored();
    EXPECT_EQ(ReadFile(dir_ + "/rc.txt"), "rc=143\n");  // ended by the signal
}

TEST_F(TtyInTmux, TheMouseShowsTipsOpensTheMenuAndDragsTheWindow) {
    Start(80, 24);
    ASSERT_TRUE(WaitForText("Reads"));
    // Where the second disk's column is: under its name in the Device row.
    size_t col = 0, row = 0;
    const std::vector<std::string> lines = Lines(Pane());
    for (size_t i = 0; i < lines.size(); ++i)
        if (size_t at = lines[i].find(" 0s "); at != std::string::npos && lines[i].find("Device") != std::string::npos)
            col = Column(lines[i], at) + 2, row = i + 1;  // the Reads row below it
    ASSERT_GT(col, 0u) << Pane();
    auto report = [&](int code, size_t c, size_t r, char end) {  // SGR mouse report, 1-based cells
        Keys({"-l", "\x1b[<" + std::to_string(code) + ";" + std::to_string(c + 1) + ";" + std::to_string(r + 1) + end});
    };
    report(35, col, row, 'M');  // resting there without a button
    ASSERT_TRUE(WaitForText("Calder CS-2000")) << Pane();
    report(2, col, row, 'M');   // the right button: PM's button 2
    report(2, col, row, 'm');
    ASSERT_TRUE(WaitForText("Setup...")) << Pane();
    Keys({"Escape"});
    ASSERT_TRUE(WaitGone("Setup...")) << Pane();
    // A drag with button 1 from the table, 5 cells left and 2 down.
    auto frameAt = [&](int& x, int& y) {
        const nlohmann::json dump = Dump();
        for (const auto& w : dump["windows"])
            if (w.value("class", "") == "frame" && w.value("text", "") == "Vantrel") {
                x = w.value("x", 0), y = w.value("y", 0);
                return true;
            }
        return false;
    };
    int x0 = 0, y0 = 0;
    ASSERT_TRUE(WaitFor([&] { return frameAt(x0, y0); }));
    report(0, col, row, 'M');
    report(32, col - 3, row + 1, 'M');
    report(32, col - 5, row + 2, 'M');
    report(0, col - 5, row + 2, 'm');
    int x1 = 0, y1 = 0;
    ASSERT_TRUE(WaitFor([&] { return frameAt(x1, y1) && x1 == x0 - 30 && y1 == y0 - 30; }))
        << x0 << "," << y0 << " -> " << x1 << "," << y1;
    // The pointer resting on the title bar: Shift+F10 still opens the menu.
    size_t titleCol = 0, titleRow = 0;
    const std::vector<std::string> now = Lines(Pane());
    for (size_t i = 0; i < now.size() && !titleCol; ++i)
        if (size_t at = now[i].find("Vantrel"); at != std::string::npos) titleCol = Column(now[i], at), titleRow = i;
    ASSERT_GT(titleCol, 0u) << Pane();
    report(35, titleCol, titleRow, 'M');
    Keys({"S-F10"});
    ASSERT_TRUE(WaitForText("Setup...")) << Pane();
    // The menu has the cells its texts need: a blank between an item and
    // its key, the keys in one column.
    size_t keys = 0, exitRow = 0;
    const std::vector<std::string> menu = Lines(Pane());
    for (size_t i = 0; i < menu.size(); ++i) {
        const std::string& line = menu[i];
        for (const char* key : {"Ctrl+A", "Ctrl+B", "F3"}) {
            const size_t at = line.find(key);
            if (at == std::string::npos || line.find(key == std::string("F3") ? "Exit" : "Ctrl") == std::string::npos)
                continue;
            EXPECT_EQ(line[at - 1], ' ') << line;
            if (!keys) keys = Column(line, at);
            EXPECT_EQ(Column(line, at), keys) << Pane();
            if (std::string(key) == "F3") exitRow = i;
        }
    }
    ASSERT_GT(exitRow, 0u) << Pane();
    // a click on the Exit item's key, in the cells the menu was given: the item
    report(0, keys, exitRow, 'M');
    report(0, keys, exitRow, 'm');
    ExpectTerminalRestored();
}

TEST_F(TtyInTmux, AFaultLeavesItsReportAndTheTerminalRestored) {
    Start(80, 24);
    ASSERT_TRUE(WaitForText("Device"));
    const pid_t pid = ProgramPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGSEGV), 0);
    ExpectTerminalRestored();
    EXPECT_EQ(ReadFile(dir_ + "/rc.txt"), "rc=139\n");  // ended by the fault's signal
    EXPECT_NE(ReadFile(dir_ + "/vantrel.trp").find("SIGSEGV"), std::string::npos);
}

TEST_F(TtyInTmux, AnErrorMessageShowsOnTheRestoredTerminal) {
    std::ofstream(dir_ + "/disks.json") << R"({ "units": [ { "unit": 99 } ] })";
    Start(80, 24);
    ExpectTerminalRestored();
    EXPECT_EQ(ReadFile(dir_ + "/rc.txt"), "rc=1\n");
    EXPECT_NE(Pane().find("unit index 99 is outside 0 to 15"), std::string::npos) << Pane();
}

TEST_F(TtyInTmux, ASmallTerminalClipsAndRedrawsWholeWhenItGrows) {
    Start(40, 12);
    ASSERT_TRUE(WaitForText("Device"));
    // Cut at the right edge (the third disk's column is past it), never
    // wrapped onto the next line.
    const std::vector<std::string> lines = Lines(Pane());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].find("1m"), std::string::npos) << Pane();
        if (lines[i].find("Device") != std::string::npos) {
            ASSERT_LT(i + 1, lines.size());
            EXPECT_NE(lines[i + 1].find("Reads"), std::string::npos) << Pane();
        }
    }
    Tmux({"resize-window", "-t", "t", "-x", "80", "-y", "24"});
    std::string why;
    ASSERT_TRUE(WaitFor([&] { return TableMatchesDump(&why); })) << why;
    ASSERT_TRUE(WaitForText("\u2514")) << Pane();  // the frame's bottom corner: the whole window
    Keys({"F3"});
    ExpectTerminalRestored();
}

// A window moved up near the top of a tall terminal: the terminal made
// lower keeps its top on the screen, as a window manager would.
TEST_F(TtyInTmux, ALowerTerminalKeepsTheWindowsTopOnIt) {
    Start(100, 30);
    ASSERT_TRUE(WaitForText("Reads"));
    size_t col = 0, row = 0;
    const std::vector<std::string> lines = Lines(Pane());
    for (size_t i = 0; i < lines.size() && !col; ++i)
        if (size_t at = lines[i].find("Reads"); at != std::string::npos) col = Column(lines[i], at), row = i;
    ASSERT_GT(row, 4u) << Pane();
    // a drag with button 1 from the Reads label, 4 rows up
    for (auto [code, r, end] : {std::tuple{0, row, 'M'}, {32, row - 2, 'M'}, {32, row - 4, 'M'}, {0, row - 4, 'm'}})
        Keys({"-l", "\x1b[<" + std::to_string(code) + ";" + std::to_string(col + 1) + ";" + std::to_string(r + 1) + end});
    ASSERT_TRUE(WaitFor([&] { return Lines(Pane()).size() > row - 4 && Lines(Pane())[row - 4].find("Reads") != std::string::npos; }))
        << Pane();
    Tmux({"resize-window", "-t", "t", "-x", "40", "-y", "12"});
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<std::string> now = Lines(Pane());
        return !now.empty() && now[0].find("\u250C") != std::string::npos;  // the frame's top-left corner
    })) << Pane();
    Keys({"F3"});
    ExpectTerminalRestored();
}

// ---------------------------------------------------------------- layout on cells, by mouse and by colour
//
// Setup, its spin arrows and a message box as a person sees them, at two
// terminal sizes and with 8 and 256 colours.

class TtyLayout : public TtyInTmux, public testing::WithParamInterface<std::tuple<int, int, const char*>> {
protected:
    // The program as the base runs it, with TERM set and, when asked, the
    // temperature tool on PATH and no disk reporting a temperature.
    void Run(bool smartmon) {
        const auto [cols, rows, term] = GetParam();
        if (smartmon)
            std::ofstream(dir_ + "/disks.json") << R"({ "units": [
  { "unit": 0, "model": "Zentro ZD800A-01", "smart": [ { "rc": 0, "value": 0 } ], "temperature": "N/A" } ] })";
        const std::string bin = std::string(VANTREL_PATH).substr(0, std::string(VANTREL_PATH).rfind('/'));
        std::ofstream(dir_ + "/run.sh")
            << "cd '" << dir_ << "'\n"
            << "stty -a > before.txt\n"
            << "env -u DISPLAY -u OS2_PM -u COLORTERM TERM=" << term << " PATH='" << (smartmon ? bin + ":" : "")
            << "/usr/bin:/bin' OS2_IBMS506=sim:disks.json OS2_PM_DUMP=dump.json"
            << " XDG_CONFIG_HOME='" << dir_ << "/cfg' XDG_RUNTIME_DIR='" << dir_ << "/run' '" << VANTREL_PATH << "'\n"
            << "echo \"rc=$?\" > rc.txt\n"
            << "stty -a > after.txt\n"
            << "echo VANTREL-ENDED\n"
            << "exec cat\n";
        Start(cols, rows);
        ASSERT_TRUE(WaitForText("Device")) << Pane();
    }
    // Where text first shows in the pane: its column and row.
    bool Find(const std::string& text, size_t& col, size_t& row, size_t after = 0) {
        const std::vector<std::string> lines = Lines(Pane());
        for (size_t i = after; i < lines.size(); ++i)
            if (size_t at = lines[i].find(text); at != std::string::npos) {
                col = Column(lines[i], at), row = i;
                return true;
            }
        return false;
    }
    void Click(size_t col, size_t row) {
        for (char end : {'M', 'm'})
            Keys({"-l", "\x1b[<0;" + std::to_string(col + 1) + ";" + std::to_string(row + 1) + end});
    }
    void OpenSetup() {
        Keys({"S-F10"});
        ASSERT_TRUE(WaitForText("Setup...")) << Pane();
        Keys({"s"});
        ASSERT_TRUE(WaitForText("seconds")) << Pane();
    }
    // The rows of the pane with reversed cells.
    std::set<int> ReversedRows() {
        std::set<int> rows;
        int row = 0;
        const std::string pane = PaneWithColours();
        bool reverse = false;
        for (size_t i = 0; i < pane.size(); ++i) {
            if (pane[i] == '\n') ++row;
            if (pane[i] != '\x1b' || i + 1 >= pane.size() || pane[i + 1] != '[') {
                if (reverse && pane[i] != ' ' && pane[i] != '\n') rows.insert(row);
                continue;
            }
            const size_t end = pane.find('m', i);
            std::stringstream params(pane.substr(i + 2, end - i - 2));
            for (std::string v; std::getline(params, v, ';');) {
                if (v.empty() || v == "0" || v == "27") reverse = false;
                if (v == "7") reverse = true;
            }
            i = end;
        }
        return rows;
    }
    // Whether the cells where text first shows are faint (SGR 2 in force).
    bool Faint(const std::string& text) {
        const std::string pane = PaneWithColours();
        const size_t at = pane.find(text);
        if (at == std::string::npos) return false;
        bool faint = false;
        for (size_t i = pane.rfind('\n', at) + 1; i < at; ++i) {
            if (pane[i] != '\x1b' || pane.compare(i + 1, 1, "[") != 0) continue;
            const size_t end = pane.find('m', i);
            std::stringstream params(pane.substr(i + 2, end - i - 2));
            for (std::string v; std::getline(params, v, ';');) {
                if (v.empty() || v == "0" || v == "22") faint = false;
                if (v == "2") faint = true;
            }
            i = end;
        }
        return faint;
    }
};

// A click on a spin field's up cell raises it, on its down cell lowers it:
// the refresh interval, then the minutes (enabled with the tool on PATH).
TEST_P(TtyLayout, SpinArrowsTakeTheMouseAndButtonsAreCentred) {
    Run(true);
    OpenSetup();
    EXPECT_TRUE(WaitForText("[ Ok ]")) << Pane();
    EXPECT_TRUE(WaitForText("[ Cancel ]")) << Pane();
    size_t checkCol = 0, checkRow = 0;  // the minutes go with the check box before them
    ASSERT_TRUE(Find("[ ] Check every", checkCol, checkRow)) << Pane();
    Click(checkCol + 1, checkRow);
    ASSERT_TRUE(WaitForText("[x] Check every")) << Pane();
    for (const char* label : {"seconds", "mins"}) {
        SCOPED_TRACE(label);
        size_t col = 0, row = 0;
        ASSERT_TRUE(Find(label, col, row)) << Pane();
        const std::string line = Lines(Pane())[row];
        const size_t up = line.rfind("\u25B2\u25BC", line.find(label));
        ASSERT_NE(up, std::string::npos) << line;
        const size_t upCol = Column(line, up);
        ASSERT_TRUE(upCol < col) << line;
        // The spin's value as the pane shows it, before the arrows.
        auto shown = [&] {
            const std::string now = Lines(Pane())[row];
            const size_t end = now.rfind("\u25B2\u25BC", now.find(label));
            if (end == std::string::npos) return -1;
            size_t begin = now.find_last_not_of("0123456789", end - 2);
            return std::atoi(now.substr(begin + 1, end - begin - 1).c_str());
        };
        const int before = shown();
        ASSERT_GT(before, 0) << line;
        Click(upCol, row);
        ASSERT_TRUE(WaitFor([&] { return shown() == before + 1; })) << Pane();
        Click(upCol + 1, row);
        Click(upCol + 1, row);
        ASSERT_TRUE(WaitFor([&] { return shown() == before - 1; })) << Pane();
    }
    Keys({"Escape"});
    ASSERT_TRUE(WaitGone("seconds")) << Pane();
    Keys({"F3"});
    ExpectTerminalRestored();
}

// With the tool missing, the temperature controls are disabled: their
// cells are faint. The focus is on one row, the focused control's text.
TEST_P(TtyLayout, DisabledControlsAreFaintAndTheFocusIsOneRow) {
    Run(false);
    OpenSetup();
    EXPECT_TRUE(Faint("Check every")) << testing::PrintToString(PaneWithColours());
    EXPECT_FALSE(Faint("Warning"));
    for (int tab = 0; tab < 8; ++tab) {
        ASSERT_TRUE(WaitFor([&] { return !Focused().empty(); })) << PaneWithColours();
        EXPECT_EQ(ReversedRows().size(), 1u) << Focused() << "\n" << PaneWithColours();
        const std::string before = Focused();
        Keys({"Tab"});
        ASSERT_TRUE(WaitFor([&] { return Focused() != before; })) << before;
    }
    Keys({"Escape"});
    ASSERT_TRUE(WaitGone("seconds")) << Pane();
    Keys({"F3"});
    ExpectTerminalRestored();
}

// Temperatures turned on with the mouse alone, on disks that report none:
// the message box that says so shows whole, border and button, and goes
// with a click on its button.
TEST_P(TtyLayout, TheMessageBoxShowsWholeAndTheMouseAloneWorksSetup) {
    Run(true);
    OpenSetup();
    size_t col = 0, row = 0;
    ASSERT_TRUE(Find("[ ] Check every", col, row)) << Pane();
    Click(col + 1, row);
    ASSERT_TRUE(WaitForText("[x] Check every")) << Pane();
    ASSERT_TRUE(Find("[ Ok ]", col, row)) << Pane();
    Click(col + 2, row);
    const std::string text = "None of your disks report temperatures so monitoring has been turned off";
    ASSERT_TRUE(WaitForText("Temperature reporting not supported")) << Pane();
    ASSERT_TRUE(WaitForText("[ OK ]")) << Pane();
    // the box: from its top-left corner to its bottom-right, a border all round
    size_t c0 = 0, top = 0;
    ASSERT_TRUE(Find("Temperature reporting", c0, top)) << Pane();
    const std::vector<std::string> lines = Lines(Pane());
    ASSERT_GT(top, 0u);
    const std::string& topLine = lines[top - 1];
    const size_t left = topLine.rfind("\u250C", topLine.size());
    ASSERT_NE(left, std::string::npos) << Pane();
    // the character in a column of a line
    auto at = [](const std::string& line, size_t col) {
        size_t i = 0;
        for (size_t c = 0; i < line.size() && c < col; ++i)
            if ((uint8_t(line[i + 1 < line.size() ? i + 1 : i]) & 0xC0) != 0x80) ++c;
        size_t end = i + 1;
        while (end < line.size() && (uint8_t(line[end]) & 0xC0) == 0x80) ++end;
        return line.substr(i, end - i);
    };
    const size_t leftCol = Column(topLine, left);
    std::string words;
    size_t r = top;
    for (; r < lines.size() && at(lines[r], leftCol) != "\u2514"; ++r) words += " " + lines[r];
    ASSERT_LT(r, lines.size()) << "no bottom border\n" << Pane();
    EXPECT_NE(lines[r].find("\u2518"), std::string::npos) << Pane();
    EXPECT_NE(topLine.find("\u2510", left), std::string::npos) << Pane();
    std::string flat;
    for (size_t i = 0; i < words.size(); ++i) {
        const unsigned char ch = static_cast<unsigned char>(words[i]);
        const bool keep = ch >= 0x20 && ch < 0x80 && ch != '|';
        if (keep && (ch != ' ' || (!flat.empty() && flat.back() != ' '))) flat += char(ch);
        else if (!keep && !flat.empty() && flat.back() != ' ') flat += ' ';
    }
    EXPECT_NE(flat.find(text), std::string::npos) << flat << "\n" << Pane();
    ASSERT_TRUE(Find("[ OK ]", col, row)) << Pane();
    Click(col + 2, row);
    ASSERT_TRUE(WaitGone("Temperature reporting")) << Pane();
    Keys({"F3"});
    ExpectTerminalRestored();
}

INSTANTIATE_TEST_SUITE_P(Terminals, TtyLayout,
                         testing::Values(std::tuple{80, 24, "xterm"}, std::tuple{80, 24, "xterm-256color"},
                                         std::tuple{100, 30, "xterm"}, std::tuple{100, 30, "xterm-256color"}),
                         [](const testing::TestParamInfo<TtyLayout::ParamType>& p) {
                             return std::to_string(std::get<0>(p.param)) + "x" + std::to_string(std::get<1>(p.param)) +
                                    (std::string(std::get<2>(p.param)) == "xterm" ? "_8colours" : "_256colours");
                         });

// OS2_PM=tty with no terminal anywhere (a new session, output to a pipe)
// stops with a message that says so.
TEST(TtyWithoutATerminal, SaysSoAndStops) {
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, err[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addclose(&fa, err[0]);
    posix_spawn_file_actions_addclose(&fa, err[1]);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);  // no controlling terminal
    std::vector<std::string> env = {"OS2_PM=tty", "OS2_IBMS506=sim:/nonexistent", "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(VANTREL_PATH), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, VANTREL_PATH, &fa, &attr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(err[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(err[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
    EXPECT_NE(out.find("cannot open the tty display (OS2_PM): there is no terminal"), std::string::npos) << out;
}

}  // namespace
