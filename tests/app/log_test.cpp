// Logit: the entry format, many threads at once, a deleted file, a log
// that cannot be written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "tests/other_user.h"
#include "tests/disk/fake_driver.h"
#include "tests/support/files.h"

namespace {

using support::ReadLog;

// Whether log is exactly these entries, each a time stamp and its text as
// stored.
bool IsEntries(const std::string& log, const std::vector<std::string>& stored) {
    size_t pos = 0;
    for (const std::string& text : stored) {
        if (!IsStampAt(log, pos) || log.compare(pos + 20, text.size(), text) != 0) return false;
        pos += 20 + text.size();
    }
    return pos == log.size();
}

class Log : public ::testing::Test {
protected:
    void SetUp() override { StartFresh(); }
};

TEST_F(Log, EntryFormat) {
    struct Case {
        const char* text;
        std::string stored;  // after the time stamp
    } cases[] = {
        {"Found 1 valid unit \n", "Found 1 valid unit \r\n"},
        {"", ""},
        {"first\nsecond\n", "first\r\nsecond\r\n"},
        {"degrees \xF8" "C\n", "degrees \xF8" "C\r\n"},
    };
    for (const Case& c : cases) {
        remove("vantrel.log");
        Logit(c.text);
        std::string log = ReadLog();
        EXPECT_TRUE(IsEntries(log, {c.stored})) << log;
    }
}

// No line end of its own: a text without one runs on into the next entry.
TEST_F(Log, EntriesAppendWithoutLineEnds) {
    Logit("no line end");
    Logit("then this\n");
    std::string log = ReadLog();
    EXPECT_TRUE(IsEntries(log, {"no line end", "then this\r\n"})) << log;
}

TEST_F(Log, DeletedFileIsCreatedAnew) {
    Logit("one\n");
    ASSERT_EQ(remove("vantrel.log"), 0);
    Logit("two\n");
    std::string log = ReadLog();
    EXPECT_TRUE(IsEntries(log, {"two\r\n"})) << log;
}

// A log that cannot be opened drops the entries; the caller never knows.
// "vantrel.log" as a directory cannot be opened for writing, even by root.
TEST_F(Log, UnwritableLogLosesEntriesSilently) {
    ASSERT_EQ(mkdir("vantrel.log", 0700), 0);
    for (int i = 0; i < 100; i++) Logit("lost\n");
    struct stat st;
    ASSERT_EQ(stat("vantrel.log", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(rmdir("vantrel.log"), 0);  // still empty
    Logit("back\n");
    EXPECT_TRUE(IsEntries(ReadLog(), {"back\r\n"}));
}

// A read-only current directory, where that holds (not for root).
TEST_F(Log, ReadOnlyDirectory) {
    ASSERT_EQ(chmod(".", 0500), 0);
    if (access(".", W_OK) == 0) {
        chmod(".", 0700);
        GTEST_SKIP() << "the directory stays writable for this user";
    }
    Logit("lost\n");
    chmod(".", 0700);
    EXPECT_NE(access("vantrel.log", F_OK), 0);
}


// In a folder others may write to, the log is written only into a plain
// file of our own: a link planted there is not followed, a second name of
// one of our files is not used. In a folder of our own nothing changes.
TEST_F(Log, SharedFolderTakesOnlyOurOwnPlainFile) {
    std::string home = std::filesystem::current_path();
    std::string victim = home + "/bashrc";
    std::ofstream(victim) << "mine\n";
    ASSERT_EQ(mkdir("shared", 0700), 0);
    ASSERT_EQ(chmod("shared", 0777), 0);  // writable by others
    ASSERT_EQ(chdir("shared"), 0);

    ASSERT_EQ(symlink(victim.c_str(), "vantrel.log"), 0);
    Logit("through the link\n");
    EXPECT_EQ(support::ReadFile(victim), "mine\n");
    struct stat st;
    ASSERT_EQ(lstat("vantrel.log", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(unlink("vantrel.log"), 0);

    ASSERT_EQ(link(victim.c_str(), "vantrel.log"), 0);
    Logit("through a second name\n");
    EXPECT_EQ(support::ReadFile(victim), "mine\n");
    ASSERT_EQ(unlink("vantrel.log"), 0);

    // a FIFO with a reader (without one, the open must not block either)
    ASSERT_EQ(mkfifo("vantrel.log", 0600), 0);
    int reader = open("vantrel.log", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    Logit("into a FIFO\n");
    char c;
    EXPECT_LT(read(reader, &c, 1), 1) << "written into the FIFO";
    close(reader);
    Logit("into a FIFO without a reader\n");
    ASSERT_EQ(unlink("vantrel.log"), 0);

    Logit("our own\n");
    Logit("again\n");
    EXPECT_TRUE(IsEntries(ReadLog(), {"our own\r\n", "again\r\n"})) << ReadLog();

    // a folder of our own: a link there is the user's choice, followed
    ASSERT_EQ(chdir(home.c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), "vantrel.log"), 0);
    Logit("followed\n");
    EXPECT_TRUE(IsEntries(support::ReadFile(victim).substr(5), {"followed\r\n"})) << support::ReadFile(victim);
}

// The same with another user planting: their link and their file are left
// alone in a shared (1777) folder.
TEST_F(Log, AnotherUsersLinkOrFileInASharedFolder) {
    testusers::OtherUser other;
    if (!other.ok()) GTEST_SKIP() << "a second user is needed: " << other.why();
    std::string home = std::filesystem::current_path();
    ASSERT_EQ(chmod(home.c_str(), 0755), 0);
    std::string victim = home + "/profile";
    std::ofstream(victim) << "mine\n";
    ASSERT_EQ(mkdir("shared", 0700), 0);
    ASSERT_EQ(chmod("shared", 01777), 0);
    std::string log = home + "/shared/vantrel.log";
    ASSERT_EQ(other.Run([&] { return symlink(victim.c_str(), log.c_str()) == 0 ? 0 : 1; }), 0);
    ASSERT_EQ(chdir("shared"), 0);
    Logit("planted\n");
    EXPECT_EQ(support::ReadFile(victim), "mine\n");
    ASSERT_EQ(unlink("vantrel.log"), 0);

    ASSERT_EQ(other.Run([&] {
        FILE* f = fopen(log.c_str(), "w");
        if (!f) return 1;
        fputs("theirs\n", f);
        fclose(f);
        return chmod(log.c_str(), 0666) == 0 ? 0 : 2;
    }), 0);
    Logit("into theirs\n");
    EXPECT_EQ(support::ReadFile(log), "theirs\n");
    ASSERT_EQ(unlink("vantrel.log"), 0);
    ASSERT_EQ(chdir(home.c_str()), 0);
}

// Eight threads, 10,000 entries at once: every one there, whole and
// time-stamped, each on its own line.
TEST_F(Log, ManyThreadsAtOnce) {
    constexpr int kThreads = 8, kEach = 1250;
    const std::string filler(200, 'x');  // long entries give writes room to mix
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t, &filler] {
            char text[300];
            for (int i = 0; i < kEach; i++) {
                snprintf(text, sizeof text, "T%d E%d %s\nsecond line %d/%d\n", t, i, filler.c_str(), t, i);
                Logit(text);
            }
        });
    }
    for (auto& th : threads) th.join();

    std::string log = ReadLog();
    std::set<std::pair<int, int>> seen;
    std::istringstream in(log);
    std::string line, second;
    int lines = 0;
    while (std::getline(in, line)) {
        ASSERT_TRUE(IsStampAt(line, 0)) << "line " << lines << ": " << line;
        int t = -1, e = -1, t2 = -2, e2 = -2, used = 0;
        ASSERT_EQ(sscanf(line.c_str() + 20, "T%d E%d %n", &t, &e, &used), 2) << line;
        EXPECT_EQ(line.substr(20 + used), filler + "\r") << line;
        ASSERT_TRUE(std::getline(in, second));
        ASSERT_EQ(sscanf(second.c_str(), "second line %d/%d%n", &t2, &e2, &used), 2) << second;
        EXPECT_EQ(second.substr(used), "\r") << second;
        EXPECT_EQ(t2, t);
        EXPECT_EQ(e2, e);
        EXPECT_TRUE(seen.insert({t, e}).second) << "twice: " << t << "/" << e;
        lines += 2;
    }
    EXPECT_EQ(seen.size(), size_t(kThreads * kEach));
    EXPECT_EQ(lines, 2 * kThreads * kEach);
}

}  // namespace
