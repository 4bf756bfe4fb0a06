// The user profile: entries round trip, missing entries fail, a null
// buffer asks for the size, two processes write at once; what is damaged,
// unusable, locked or full is said and left as safe as it can be.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sched.h>
#include <sys/mount.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os2.h"
#include "os2/pm/profile.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

class Profile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(dir, "");
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    }

    static bool Write(const char* app, const char* key, const std::string& data) {
        return PrfWriteProfileData(HINI_USERPROFILE, app, key, data.data(), data.size());
    }
    // The entry whole, or nullopt-like "<missing>" when the query fails.
    static std::string Read(const char* app, const char* key) {
        ULONG size = 0;
        if (!PrfQueryProfileData(HINI_USERPROFILE, app, key, nullptr, &size)) return "<missing>";
        std::string data(size, '\0');
        if (!PrfQueryProfileData(HINI_USERPROFILE, app, key, data.data(), &size)) return "<failed>";
        data.resize(size);
        return data;
    }

    // As at the next start: the profile opened anew from its path.
    void Reopen() {
        std::string home = getenv("XDG_CONFIG_HOME");
        setenv("XDG_CONFIG_HOME", (dir + "/elsewhere").c_str(), 1);
        Read("Reopen", "x");
        setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    }
    std::string DbPath() const { return std::string(getenv("XDG_CONFIG_HOME")) + "/os2/user.db"; }
    static std::string Bytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    support::TempDir tmp_{"vantrel-profile"};  // removed with all in it at the end
    std::string dir = tmp_.path();
};

TEST_F(Profile, RoundTrip) {
    const std::string binary("\x01\x00\xff\x00", 4);
    struct Case {
        const char* app;
        const char* key;
        std::string data;
    } cases[] = {
        {"Vantrel", "Options", std::string("\x05\0\0\0", 4)},
        {"Vantrel", "WindowPos", std::string(300, 'w')},
        {"Vantrel", "Empty", ""},
        {"Other", "Options", binary},
        {"it's; DROP TABLE profile; --", "key \"with\" quotes", "still data"},
    };
    for (const Case& c : cases) ASSERT_TRUE(Write(c.app, c.key, c.data)) << c.key;
    for (const Case& c : cases) EXPECT_EQ(Read(c.app, c.key), c.data) << c.key;

    // Overwritten, with another size.
    ASSERT_TRUE(Write("Vantrel", "WindowPos", "short"));
    EXPECT_EQ(Read("Vantrel", "WindowPos"), "short");
    EXPECT_EQ(Read("Other", "Options"), binary);
}

TEST_F(Profile, StoredPrivatelyWhereTheUserKeepsConfiguration) {
    ASSERT_TRUE(Write("Vantrel", "Options", "1234"));
    struct stat st;
    ASSERT_EQ(stat((dir + "/config/os2").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((dir + "/config/os2/user.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);

    // Without XDG_CONFIG_HOME: under the home directory.
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", dir.c_str(), 1);
    ASSERT_TRUE(Write("Vantrel", "Options", "5678"));
    EXPECT_TRUE(fs::exists(dir + "/.config/os2/user.db"));
    EXPECT_EQ(Read("Vantrel", "Options"), "5678");
}

TEST_F(Profile, MissingEntriesFail) {
    ASSERT_TRUE(Write("Vantrel", "Options", "1234"));
    ULONG size = 4;
    char buf[4];
    EXPECT_FALSE(PrfQueryProfileData(HINI_USERPROFILE, "Vantrel", "Refresh", buf, &size));
    EXPECT_FALSE(PrfQueryProfileData(HINI_USERPROFILE, "Nobody", "Options", buf, &size));
    EXPECT_FALSE(PrfQueryProfileData(HINI_USERPROFILE, "vantrel", "Options", buf, &size));  // names are exact
    EXPECT_EQ(Read("Vantrel", "Refresh"), "<missing>");
}

TEST_F(Profile, SizeInAndOut) {
    ASSERT_TRUE(Write("Vantrel", "Pos", "0123456789"));
    ULONG size = 999;
    EXPECT_TRUE(PrfQueryProfileData(HINI_USERPROFILE, "Vantrel", "Pos", nullptr, &size));
    EXPECT_EQ(size, 10u);

    char big[32];
    memset(big, '#', sizeof big);
    size = sizeof big;
    EXPECT_TRUE(PrfQueryProfileData(HINI_USERPROFILE, "Vantrel", "Pos", big, &size));
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(std::string(big, 11), "0123456789#");

    // Too small: what fits is copied, nothing beyond, and the call fails.
    char small[6];
    memset(small, '#', sizeof small);
    size = 4;
    EXPECT_FALSE(PrfQueryProfileData(HINI_USERPROFILE, "Vantrel", "Pos", small, &size));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(std::string(small, 6), "0123##");

    EXPECT_FALSE(PrfQueryProfileData(HINI_USERPROFILE, "Vantrel", "Pos", big, nullptr));
}

TEST_F(Profile, OnlyTheUserProfile) {
    EXPECT_FALSE(PrfWriteProfileData(HINI_SYSTEMPROFILE, "Vantrel", "Options", "1234", 4));
    EXPECT_FALSE(PrfWriteProfileData(HINI_PROFILE, "Vantrel", "Options", "1234", 4));
    EXPECT_FALSE(PrfWriteProfileData((HINI)0x1234, "Vantrel", "Options", "1234", 4));
    ASSERT_TRUE(Write("Vantrel", "Options", "1234"));
    ULONG size = 4;
    char buf[4];
    EXPECT_FALSE(PrfQueryProfileData(HINI_SYSTEMPROFILE, "Vantrel", "Options", buf, &size));
}

// No data deletes a key, no key the application; no key in a query lists
// the application's keys.
TEST_F(Profile, DeleteAndList) {
    ASSERT_TRUE(Write("Vantrel", "Options", "1"));
    ASSERT_TRUE(Write("Vantrel", "Refresh", "2"));
    ASSERT_TRUE(Write("Other", "Refresh", "3"));
    EXPECT_EQ(Read("Vantrel", nullptr), std::string("Options\0Refresh\0\0", 17));
    EXPECT_EQ(Read(nullptr, nullptr), std::string("Other\0Vantrel\0\0", 15));

    EXPECT_TRUE(PrfWriteProfileData(HINI_USERPROFILE, "Vantrel", "Options", nullptr, 0));
    EXPECT_EQ(Read("Vantrel", "Options"), "<missing>");
    EXPECT_EQ(Read("Vantrel", "Refresh"), "2");
    EXPECT_TRUE(PrfWriteProfileData(HINI_USERPROFILE, "Vantrel", nullptr, nullptr, 0));
    EXPECT_EQ(Read("Vantrel", "Refresh"), "<missing>");
    EXPECT_EQ(Read("Vantrel", nullptr), "<missing>");
    EXPECT_EQ(Read("Other", "Refresh"), "3");
}

// Two processes write at once, each its own keys and one shared key:
// nothing is lost, and the shared key holds one whole value.
TEST_F(Profile, TwoProcessesAtOnce) {
    constexpr int kKeys = 300;
    pid_t children[2];
    for (int c = 0; c < 2; c++) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            int failures = 0;
            for (int i = 0; i < kKeys; i++) {
                std::string key = "k" + std::to_string(c) + "." + std::to_string(i);
                std::string value = std::string(100, char('a' + c)) + std::to_string(i);
                if (!Write("Race", key.c_str(), value)) failures++;
                if (!Write("Race", "shared", std::string(1000, char('a' + c)))) failures++;
                if (Read("Race", key.c_str()) != value) failures++;
            }
            _exit(failures == 0 ? 0 : 1);
        }
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    for (int c = 0; c < 2; c++)
        for (int i = 0; i < kKeys; i++) {
            std::string key = "k" + std::to_string(c) + "." + std::to_string(i);
            EXPECT_EQ(Read("Race", key.c_str()), std::string(100, char('a' + c)) + std::to_string(i));
        }
    std::string shared = Read("Race", "shared");
    ASSERT_EQ(shared.size(), 1000u);
    EXPECT_TRUE(shared == std::string(1000, 'a') || shared == std::string(1000, 'b'));
}

// Deleted while in use: what is written next goes to a profile at the path,
// made anew, not into the deleted file.
TEST_F(Profile, DeletedWhileOpenIsMadeAnew) {
    for (bool all : {false, true}) {
        SCOPED_TRACE(all ? "with its -wal and -shm" : "the database file alone");
        ASSERT_TRUE(Write("Vantrel", "Options", "before"));
        ASSERT_EQ(unlink(DbPath().c_str()), 0);
        if (all) {
            unlink((DbPath() + "-wal").c_str());
            unlink((DbPath() + "-shm").c_str());
        }
        ASSERT_TRUE(Write("Vantrel", "Refresh", "after"));
        struct stat st;
        ASSERT_EQ(stat(DbPath().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u);
        Reopen();
        EXPECT_EQ(Read("Vantrel", "Refresh"), "after");
        EXPECT_EQ(Read("Vantrel", "Options"), "<missing>") << "the deleted file's entries went with it";
    }
}

// A profile the user made read-only is read, left unwritten and keeps its
// mode; standard error says so once.
TEST_F(Profile, ReadOnlyProfileIsReadAndLeftAlone) {
    ASSERT_TRUE(Write("Vantrel", "Options", "kept"));
    Reopen();  // closed: everything is in the database file itself
    ASSERT_EQ(chmod(DbPath().c_str(), 0400), 0);
    std::string before = Bytes(DbPath());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Read("Vantrel", "Options"), "kept");
    EXPECT_FALSE(Write("Vantrel", "Options", "defaults"));
    EXPECT_FALSE(Write("Vantrel", "Refresh", "defaults"));
    Reopen();
    EXPECT_EQ(Read("Vantrel", "Options"), "kept");
    std::string said = ::testing::internal::GetCapturedStderr();
    struct stat st;
    ASSERT_EQ(stat(DbPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0400u);
    EXPECT_TRUE(Bytes(DbPath()) == before) << "the read-only profile changed";
    size_t first = said.find(DbPath() + " is read-only");
    EXPECT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find("read-only", first + 1 + DbPath().size() + 12), std::string::npos) << "said twice: " << said;
}

// A damaged profile, or a file where its folder should be, is kept aside
// under a new name and a fresh profile takes its place.
TEST_F(Profile, DamagedProfileIsKeptAsideAndStartedAfresh) {
    std::mt19937 random(12);
    std::string noise(8192, '\0');
    for (char& c : noise) c = char(random());
    enum Kind { Noise, Truncated, FileForFolder };
    for (Kind kind : {Noise, Truncated, FileForFolder}) {
        SCOPED_TRACE(kind);
        std::string home = dir + "/case" + std::to_string(kind);
        setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        std::string damaged = kind == FileForFolder ? home + "/os2" : DbPath();
        fs::create_directories(fs::path(damaged).parent_path());
        if (kind == Noise) std::ofstream(damaged, std::ios::binary) << noise;
        if (kind == FileForFolder) std::ofstream(damaged, std::ios::binary) << "not a folder";
        if (kind == Truncated) {
            for (int i = 0; i < 200; i++) ASSERT_TRUE(Write("Fill", ("k" + std::to_string(i)).c_str(), noise.substr(0, 300)));
            Reopen();
            ASSERT_EQ(truncate(damaged.c_str(), 3 * 4096 + 100), 0);
            Reopen();
        }
        std::string bytes = Bytes(damaged);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Read("Vantrel", "Options"), "<missing>");
        EXPECT_TRUE(Write("Vantrel", "Options", "fresh"));
        std::string said = ::testing::internal::GetCapturedStderr();
        Reopen();
        EXPECT_EQ(Read("Vantrel", "Options"), "fresh");
        std::string aside = damaged + ".damaged";
        EXPECT_TRUE(Bytes(aside) == bytes) << "not kept as it was";
        EXPECT_NE(said.find(damaged), std::string::npos) << said;
        EXPECT_NE(said.find(aside), std::string::npos) << said;
    }
    // A second damaged profile does not take the first one's place.
    std::string home = dir + "/case0";
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    Reopen();
    std::string first = Bytes(DbPath() + ".damaged");
    std::ofstream(DbPath(), std::ios::binary | std::ios::trunc) << noise.substr(100);
    unlink((DbPath() + "-wal").c_str());
    unlink((DbPath() + "-shm").c_str());
    Reopen();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Read("Vantrel", "Options"), "<missing>");
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Bytes(DbPath() + ".damaged") == first) << "the first one was overwritten";
    EXPECT_TRUE(Bytes(DbPath() + ".damaged.1") == noise.substr(100)) << "the second one is not aside";
}

}  // namespace

namespace {

// What the profile kept for WinGetErrorInfo, one text a line.
std::string ErrorTexts() {
    PERRINFO info = WinGetErrorInfo(0);
    if (!info) return "";
    std::string texts;
    const char* base = reinterpret_cast<const char*>(info);
    for (ULONG i = 0; i < info->cDetailLevel; i++) {
        USHORT off;
        std::memcpy(&off, base + info->offaoffszMsg + i * sizeof off, sizeof off);
        texts += base + off;
    }
    WinFreeErrorInfo(info);
    return texts;
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Something at the profile's place that is no plain file of the user's own
// (or such a thing where SQLite keeps its files beside it): kept aside, as
// the folder is the user's alone, a fresh profile started, nothing made
// beside it, and the notice both said and kept for the program's log.
TEST_F(Profile, UnusableProfileIsKeptAsideAndStartedAfresh) {
    const std::string nowhere = dir + "/nowhere";
    struct Case {
        const char* name;
        const char* suffix;  // what is unusable: the profile, or its -wal or -shm
        std::function<void(const std::string&)> make;
        bool keepsEntries;  // the profile itself was sound
    };
    const Case cases[] = {
        {"a folder", "", [](const std::string& p) { fs::create_directories(p + "/inside"); }, false},
        {"a link to nothing", "", [&](const std::string& p) { ASSERT_EQ(symlink(nowhere.c_str(), p.c_str()), 0); }, false},
        {"a link to a device", "", [](const std::string& p) { ASSERT_EQ(symlink("/dev/null", p.c_str()), 0); }, false},
        {"its -wal a folder", "-wal", [](const std::string& p) { fs::create_directories(p); }, true},
        {"its -shm a link to a device", "-shm", [](const std::string& p) { ASSERT_EQ(symlink("/dev/null", p.c_str()), 0); },
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("XDG_CONFIG_HOME", (dir + "/case" + std::to_string(n++)).c_str(), 1);
        ErrorTexts();
        if (c.keepsEntries) {
            ASSERT_TRUE(Write("Vantrel", "Refresh", "stored"));
            Reopen();
        } else {
            fs::create_directories(fs::path(DbPath()).parent_path());
        }
        const std::string bad = DbPath() + c.suffix;
        c.make(bad);
        struct stat before;
        ASSERT_EQ(lstat(bad.c_str(), &before), 0);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Read("Vantrel", "Refresh"), c.keepsEntries ? "stored" : "<missing>");
        EXPECT_TRUE(Write("Vantrel", "Options", "fresh"));
        std::string said = ::testing::internal::GetCapturedStderr();
        Reopen();
        EXPECT_EQ(Read("Vantrel", "Options"), "fresh");
        const std::string aside = bad + ".damaged";
        struct stat kept;
        ASSERT_EQ(lstat(aside.c_str(), &kept), 0) << "not kept aside";
        EXPECT_EQ(kept.st_ino, before.st_ino) << "not the same thing";
        EXPECT_NE(said.find(bad + " was "), std::string::npos) << said;
        EXPECT_NE(said.find(aside), std::string::npos) << said;
        EXPECT_EQ(ErrorTexts(), said) << "the program's log would not hear of it";
        for (const std::string& target : {std::string("/dev/null"), nowhere})
            for (const char* beside : {"", "-journal", "-wal", "-shm"}) {
                if (target != "/dev/null" || *beside) {
                    EXPECT_FALSE(Exists(target + beside)) << target + beside << " made";
                }
            }
    }
}

// The same in a folder others may write to: nothing there is moved or made,
// settings are neither read nor saved, and that is said once.
TEST_F(Profile, UnusableProfileInASharedFolderIsLeftAlone) {
    fs::create_directories(DbPath());
    const std::string folder = fs::path(DbPath()).parent_path();
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    ErrorTexts();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Read("Vantrel", "Options"), "<missing>");
    EXPECT_FALSE(Write("Vantrel", "Options", "lost"));
    EXPECT_FALSE(Write("Vantrel", "Refresh", "lost"));
    std::string said = ::testing::internal::GetCapturedStderr();
    std::vector<std::string> there;
    for (const auto& e : fs::directory_iterator(folder)) there.push_back(e.path().filename());
    EXPECT_EQ(there, std::vector<std::string>{"user.db"});
    EXPECT_TRUE(fs::is_directory(DbPath()));
    const std::string notice = "the profile " + DbPath() + " is a folder: it is left alone";
    ASSERT_NE(said.find(notice), std::string::npos) << said;
    EXPECT_EQ(said.find(notice, said.find(notice) + 1), std::string::npos) << "said twice: " << said;
    EXPECT_EQ(ErrorTexts(), said);
    chmod(folder.c_str(), 0700);
}

// Another process holds the profile's write lock and does not let go: a
// write gives up within its time and says why, and the next one works once
// the lock is gone.
TEST_F(Profile, LockedProfileGivesUpAndSaysSo) {
    ASSERT_TRUE(Write("Vantrel", "Options", "before"));
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        sqlite3* db = nullptr;
        char c = 0;
        bool ok = sqlite3_open(DbPath().c_str(), &db) == SQLITE_OK &&
                  sqlite3_exec(db, "BEGIN EXCLUSIVE; UPDATE profile SET value = value;", nullptr, nullptr, nullptr) ==
                      SQLITE_OK;
        (void)!write(ready[1], ok ? "Y" : "N", 1);
        (void)!read(done[0], &c, 1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'Y');
    ErrorTexts();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(Write("Vantrel", "Options", "during"));
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(DbPath() + " is in use by another program"), std::string::npos) << said;
    EXPECT_EQ(ErrorTexts(), said);
    ASSERT_EQ(write(done[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(Write("Vantrel", "Options", "after"));
    EXPECT_EQ(Read("Vantrel", "Options"), "after");
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

// A full file system: the write fails and says so.
TEST_F(Profile, FullFileSystemIsSaid) {
    const std::string home = getenv("XDG_CONFIG_HOME");
    fs::create_directories(home);
    const std::string said = dir + "/said.txt";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // a small file system of our own, seen by this process alone (for
        // a user other than root, in a user namespace of its own)
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        auto put = [](const char* file, const std::string& text) {
            std::ofstream(file) << text;
        };
        if (uid != 0) {
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(2);
            put("/proc/self/setgroups", "deny");
            put("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
            put("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
        } else if (unshare(CLONE_NEWNS) != 0) {
            _exit(2);
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", home.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0)
            _exit(2);
        if (!freopen(said.c_str(), "w", stderr)) _exit(3);
        if (!Write("Vantrel", "Options", "small")) _exit(4);
        {
            std::ofstream fill(home + "/fill", std::ios::binary);
            const std::string block(4096, 'x');
            while (fill.write(block.data(), block.size())) {
            }
        }
        const bool wrote = Write("Vantrel", "Big", std::string(64 * 1024, 'y'));
        fflush(stderr);
        _exit(wrote ? 5 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2) << "no file system of our own could be mounted";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(Bytes(said).find(" could not be written: database or disk is full"), std::string::npos) << Bytes(said);
}

// The profile opened before the first call, as the program's start opens it
// beside its other work: what the opening found is said at the first call,
// which goes by it. An opening for a place the environment no longer names
// is said all the same, and the call opens the place named now.
TEST_F(Profile, OpenedEarlyIsSaidAtTheFirstCall) {
    const std::string first = dir + "/first", second = dir + "/second";
    for (const std::string& home : {first, second}) {
        setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        fs::create_directories(home + "/os2");
        std::ofstream(DbPath(), std::ios::binary) << std::string(8192, 'x');  // no database
    }
    const auto keptAside = [](const std::string& damaged) {
        return damaged + " is damaged: it is kept as " + damaged + ".damaged";
    };
    setenv("XDG_CONFIG_HOME", first.c_str(), 1);
    const std::string damaged = DbPath();
    ::testing::internal::CaptureStderr();
    os2::pm::OpenProfileAhead();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "said before any call";
    EXPECT_TRUE(Exists(damaged + ".damaged")) << "the opening was not made";
    ErrorTexts();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Read("Vantrel", "Options"), "<missing>");
    EXPECT_TRUE(Write("Vantrel", "Options", "fresh"));
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(keptAside(damaged)), std::string::npos) << said;
    EXPECT_EQ(ErrorTexts(), said);
    Reopen();
    EXPECT_EQ(Read("Vantrel", "Options"), "fresh");

    // opened for the second place, then the environment names the first
    setenv("XDG_CONFIG_HOME", second.c_str(), 1);
    const std::string other = DbPath();
    os2::pm::OpenProfileAhead();
    setenv("XDG_CONFIG_HOME", first.c_str(), 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Read("Vantrel", "Options"), "fresh");
    said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(keptAside(other)), std::string::npos) << said;
}
