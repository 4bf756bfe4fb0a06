// The user profile: entries round trip, missing entries fail, a null
// buffer asks for the size, two processes write at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os2.h"

namespace fs = std::filesystem;

namespace {

class Profile : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vantrel-profile-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir); }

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

    std::string dir;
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
