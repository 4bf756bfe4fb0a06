// The kit's own promises: a wait wakes on its event and gives up at its
// deadline; the log reader splits and strips entries as stored; a temporary
// folder goes with all in it, unless its test failed.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/files.h"
#include "tests/support/fresh.h"
#include "tests/support/log.h"
#include "tests/support/messages.h"
#include "tests/support/proc.h"
#include "tests/support/wait.h"

// The fresh start brings up PM, which looks for the program's resources: none here.
extern "C" const RESOURCETABLE Os2Resources = {nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0};

namespace {

TEST(Kit, TempDirIsRemovedWithAllInIt) {
    std::string path;
    {
        support::TempDir tmp("kit-test");
        path = tmp.path();
        ASSERT_NE(path, "");
        std::filesystem::create_directories(path + "/a/b");
        std::ofstream(path + "/a/b/c") << "x";
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Run only by the test below, each in a process of its own: the folders a
// test gets from the kit, in a test that passes and in one that fails.
void MakeFolders(support::TempDir& own) {
    const std::string fresh = support::FreshStart("kit-fresh");
    ASSERT_NE(fresh, "");
    ASSERT_NE(own.path(), "");
    std::ofstream(support::OwnFile("file")) << "x";
    std::ofstream(own.path() + "/file") << "x";
    std::ofstream(fresh + "/file") << "x";
    ASSERT_EQ(chdir("/"), 0);
}
TEST(DISABLED_KitChild, Passes) {
    support::TempDir own("kit-own");
    MakeFolders(own);
}
TEST(DISABLED_KitChild, Fails) {
    support::TempDir own("kit-own");
    MakeFolders(own);
    ADD_FAILURE() << "failing on purpose";
}

// A fresh start's folder goes at the end of its test, a TempDir at the end
// of its scope, the process's own files' folder at its end; after a failed
// test all three stay, each named in the output.
TEST(Kit, FoldersGoWithTheirTestAndStayNamedWhenItFails) {
    const struct {
        const char* test;
        int exit;
        size_t left;
    } cases[] = {{"Passes", 0, 0}, {"Fails", 1, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.test);
        support::TempDir tmp("kit-sweep");
        ASSERT_NE(tmp.path(), "");
        const std::string out = tmp.path() + "/output";
        ASSERT_EQ(support::RunSelf(std::string("DISABLED_KitChild.") + c.test, tmp.path(), out), c.exit)
            << support::ReadFile(out);
        const std::string said = support::ReadFile(out);
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
            if (e.path() != out) left.push_back(e.path());
        EXPECT_EQ(left.size(), c.left) << said;
        for (const std::string& d : left) {
            EXPECT_NE(said.find("[   KEPT   ] " + d + ":"), std::string::npos) << d << " is not named in:\n" << said;
            EXPECT_EQ(support::ReadFile(d + "/file"), "x") << "kept whole";
        }
    }
}

TEST(Kit, SplitDropsOnlyTheEmptyPieceAfterALastSeparator) {
    struct Case {
        std::string text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\r\n\r\nb\r\n", {"a", "", "b"}},
        {"a\rb\n", {"a\rb\n"}},
    };
    for (const Case& c : cases) EXPECT_EQ(support::Split(c.text, "\r\n"), c.pieces) << c.text;
}

TEST(Kit, LogLinesAreTheEntriesWithoutStampAndLineEnd) {
    support::TempDir tmp("kit-log");
    ASSERT_EQ(chdir(tmp.path().c_str()), 0);
    std::ofstream("vantrel.log", std::ios::binary)
        << "2026-12-26 15:04:05 first\r\n2026-12-26 15:04:06 second \xF8\r\n2026-12-26 15:04:07 half";
    EXPECT_EQ(support::LogLines(), (std::vector<std::string>{"first", "second \xF8", "half"}));
    EXPECT_EQ(support::StampedLogLines(), support::LogLines());
    EXPECT_EQ(support::CountLog("f"), 1);
    EXPECT_TRUE(support::LogHas("half"));
    EXPECT_FALSE(support::LogHas("hal"));
    EXPECT_EQ(support::LogText(), "2026-12-26 15:04:05 first\n2026-12-26 15:04:06 second \xF8\n2026-12-26 15:04:07 half");
    support::ClearLog();
    EXPECT_TRUE(support::LogLines().empty());
    ASSERT_EQ(chdir("/"), 0);
}

TEST(Kit, AStampIsChecked) {
    struct Case {
        const char* text;
        bool stamp;
    } cases[] = {
        {"2026-12-26 15:04:05 x", true},  {"2026-12-26 15:04:05", false}, {"2026-13-26 15:04:05 x", false},
        {"2026-12-00 15:04:05 x", false}, {"2026-12-26 24:04:05 x", false}, {"2026-12-26 15:60:05 x", false},
        {"2026-12-26T15:04:05 x", false}, {"x026-12-26 15:04:05 x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(support::IsStampAt(c.text, 0), c.stamp) << c.text;
    EXPECT_TRUE(support::IsStampAt("ab2026-12-26 15:04:05 x", 2));
}

// The writer starts only once the wait has looked (and found nothing), so
// the wait can only succeed by waking on the folder's change.
TEST(Kit, AFolderWaitWakesOnTheChangeAndEndsAtItsDeadline) {
    support::TempDir tmp("kit-wait");
    const std::string file = tmp.path() + "/made";
    support::Flag looked;
    std::thread writer([&] {
        ASSERT_TRUE(looked.Wait(30000));
        std::ofstream(file) << "done";
    });
    EXPECT_TRUE(support::WaitForFiles(tmp.path(), [&] {
        looked.Set();
        return support::ReadFile(file) == "done";
    }));
    writer.join();
    EXPECT_FALSE(support::WaitForFiles(tmp.path(), [] { return false; }, 20));
}

TEST(Kit, ADescriptorWaitWakesWhenThePeerCloses) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    support::Flag looked;
    std::thread peer([&] {
        ASSERT_TRUE(looked.Wait(30000));
        close(pair[1]);
    });
    char c;
    EXPECT_TRUE(support::WaitForFd(pair[0], [&] {
        looked.Set();
        return recv(pair[0], &c, 1, MSG_DONTWAIT) == 0;
    }));
    peer.join();
    EXPECT_FALSE(support::WaitForFd(pair[0], [] { return false; }, 20)) << "ended at its deadline, the end seen";
    close(pair[0]);
}

TEST(Kit, AFlagWakesItsWaiter) {
    support::Flag flag;
    EXPECT_FALSE(flag.Wait(0));
    std::thread setter([&] { flag.Set(); });
    EXPECT_TRUE(flag.Wait(30000));
    EXPECT_TRUE(flag.IsSet());
    setter.join();
}

TEST(Kit, AProcessWaitEndsWithTheProcess) {
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    pid_t pid = fork();
    if (pid == 0) {
        char c;
        close(gate[1]);
        _exit(read(gate[0], &c, 1) == 0 ? 0 : 1);  // ends when the write end closes
    }
    close(gate[0]);
    EXPECT_FALSE(support::WaitForExit(pid, 20)) << "ended before it was let go";
    close(gate[1]);
    EXPECT_TRUE(support::WaitForExit(pid));
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Kit, AMessageLogKeepsWhatItWatchesAndWakesItsWaiter) {
    support::MessageLog log;
    const HWND a = 1, b = 2;
    log.Watch({WM_USER, WM_USER + 1});
    log.Record(a, WM_USER, MPFROMLONG(7), MPVOID);
    log.Record(a, WM_PAINT, MPVOID, MPVOID);
    log.Record(b, WM_USER + 1, MPFROMLONG(8), MPFROMLONG(9));
    log.Record(a, WM_USER, MPFROMLONG(10), MPVOID);
    EXPECT_EQ(log.Of(a), (std::vector<support::Rec>{{WM_USER, 7, 0}, {WM_USER, 10, 0}}));
    EXPECT_EQ(log.Messages(), (std::vector<ULONG>{WM_USER, WM_USER + 1, WM_USER}));
    EXPECT_EQ(log.Count(a, WM_USER), 2);
    EXPECT_EQ(log.Count(WM_USER + 1), 1);
    EXPECT_EQ(log.LastParam(WM_USER), 10);
    EXPECT_EQ(log.LastParam(WM_USER + 2), -1);
    log.Clear();
    EXPECT_TRUE(log.All().empty());

    // the record comes only once the waiter has looked and found nothing
    support::Flag looked;
    std::thread poster([&] {
        ASSERT_TRUE(looked.Wait(30000));
        log.Record(b, WM_USER + 1, MPVOID, MPVOID);
    });
    EXPECT_TRUE(log.WaitFor([&] {
        looked.Set();
        return log.Count(WM_USER + 1) == 1;
    }));
    poster.join();
    EXPECT_FALSE(log.WaitFor([] { return false; }, 20));
}

}  // namespace
