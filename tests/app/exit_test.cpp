// The whole program on a terminal of its own, ended with F3 while another
// process holds the profile's write lock and does not let go: the save
// gives up, standard error and vantrel.log say that the settings were not
// saved, and the program ends with the terminal given back.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

using support::ReadFile;

constexpr int kBoundMs = 60000;  // a program that has not ended by then hangs


class ProgramOnATerminal : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(dir_, "");
        fs::create_directories(dir_ + "/run");
        fs::permissions(dir_ + "/run", fs::perms::owner_all);
        std::ofstream(dir_ + "/disks.json") << R"({ "units": [ { "unit": 0, "model": "Zentro ZD800A-01" } ] })";
    }
    void TearDown() override {
        if (master_ >= 0) close(master_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    void Start() {
        struct winsize ws{};
        ws.ws_col = 100;
        ws.ws_row = 40;
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            if (chdir(dir_.c_str()) != 0) _exit(126);
            unsetenv("DISPLAY");
            setenv("OS2_PM", "tty", 1);
            setenv("TERM", "xterm-256color", 1);
            setenv("LANG", "C.UTF-8", 1);
            setenv("OS2_IBMS506", "sim:disks.json", 1);
            setenv("XDG_CONFIG_HOME", (dir_ + "/cfg").c_str(), 1);
            setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
            setenv("PATH", "/usr/bin:/bin", 1);  // no temperature tool: the exit status says so (2)
            execl(VANTREL_PATH, VANTREL_PATH, (char*)nullptr);
            _exit(127);
        }
    }

    // Reads what the program writes until pred holds or the terminal
    // closes; false when the bound passes first.
    bool ReadUntil(const std::function<bool()>& pred) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
        while (!pred()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) continue;
            char buf[4096];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) {
                closed_ = true;
                return pred();
            }
            screen_.append(buf, size_t(n));
        }
        return true;
    }

    support::TempDir tmp_{"vantrel-exit"};  // removed with all in it at the end
    std::string dir_ = tmp_.path();
    int master_ = -1;
    pid_t pid_ = -1;
    std::string screen_;
    bool closed_ = false;
};

TEST_F(ProgramOnATerminal, F3WhileTheProfileIsLockedGivesUpTheSaveAndEnds) {
    Start();
    ASSERT_TRUE(ReadUntil([this] { return screen_.find("Device") != std::string::npos; })) << screen_;
    // the program made its profile at the start; now another holds it
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ + "/cfg/os2/user.db").c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE; UPDATE profile SET value = value;", nullptr, nullptr, nullptr),
              SQLITE_OK);

    ASSERT_EQ(write(master_, "\x1bOR", 3), 3);  // F3
    EXPECT_TRUE(ReadUntil([this] { return closed_; })) << "still running";
    int status = 0;
    ASSERT_EQ(waitpid(pid_, &status, 0), pid_);
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(holder);

    // the terminal given back (the alternate screen left), then standard
    // error, kept until then
    const size_t left = screen_.rfind("\x1b[?1049l");
    ASSERT_NE(left, std::string::npos) << "the terminal was not given back";
    EXPECT_NE(screen_.find("vantrel: The settings were not saved", left), std::string::npos) << screen_;
    EXPECT_NE(screen_.find("vantrel: The settings were not saved: the profile could not be written"), std::string::npos)
        << screen_;
    EXPECT_NE(screen_.find("is in use by another program"), std::string::npos) << screen_;
    const std::string log = ReadFile(dir_ + "/vantrel.log");
    EXPECT_NE(log.find(" The settings were not saved: the profile could not be written\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("/cfg/os2/user.db is in use by another program"), std::string::npos) << log;
}

}  // namespace
