// RestoreSettings and SaveSettings over the real profile (in a private
// XDG_CONFIG_HOME) and a real frame window: what is read, what is kept,
// what is written, and where the window goes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "tests/disk/fake_driver.h"

namespace {

class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        StartFresh();
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        setenv("XDG_CONFIG_HOME", cwd, 1);
        options = OPT_SMARTCHECK | OPT_TITLEBAR;
        update = 5000;
        TempCheckTime = 15;
        TempInC = 1;
        resetini = 0;
        anchor_ = WinInitialize(0);
        queue_ = WinCreateMsgQueue(anchor_, 0);
        ULONG fcf = FCF_TITLEBAR | FCF_DLGBORDER;
        frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, nullptr, "Vantrel", 0, NULLHANDLE, 1, nullptr);
        ASSERT_NE(frame, NULLHANDLE);
        Place(90, 202);
    }
    void TearDown() override {
        WinDestroyWindow(frame);
        WinDestroyMsgQueue(queue_);
        WinTerminate(anchor_);
    }
    void Place(LONG x, LONG y) { WinSetWindowPos(frame, HWND_TOP, x, y, 188, 173, SWP_MOVE | SWP_SIZE); }
    LONG X() {
        SWP swp;
        WinQueryWindowPos(frame, &swp);
        return swp.x;
    }
    static bool HasWindowPos() {
        char buf[512];
        ULONG size = sizeof buf;
        return PrfQueryProfileData(HINI_USERPROFILE, APP_NAME, "WindowPos", buf, &size) && size > 0;
    }
    static void Put(const char* key, ULONG value) {
        ASSERT_TRUE(PrfWriteProfileData(HINI_USERPROFILE, APP_NAME, key, &value, 4));
    }
    static bool Get(const char* key, ULONG* value) {
        ULONG size = 4;
        return PrfQueryProfileData(HINI_USERPROFILE, APP_NAME, key, value, &size) && size == 4;
    }
    void StoreAll(ULONG opts, ULONG refresh, ULONG temp, ULONG inC) {
        ASSERT_TRUE(WinStoreWindowPos(APP_NAME, "WindowPos", frame));
        Put("Options", opts);
        Put("Refresh", refresh);
        Put("TempCheck", temp);
        Put("TempInC", inC);
    }
    static void ExpectDefaults() {
        EXPECT_EQ(options, 5);
        EXPECT_EQ(update, 5000u);
        EXPECT_EQ(TempCheckTime, 15u);
        EXPECT_EQ(TempInC, 1u);
    }
    HWND frame = 0;

private:
    HAB anchor_ = 0;
    HMQ queue_ = 0;
};

TEST_F(Settings, DefaultsBeforeAnyRestore) { ExpectDefaults(); }

TEST_F(Settings, FirstRunThenSave) {
    RestoreSettings(frame);
    ExpectDefaults();
    EXPECT_FALSE(HasWindowPos());
    SaveSettings(frame);
    ULONG v;
    ASSERT_TRUE(Get("Options", &v));
    EXPECT_EQ(v, 5u);
    ASSERT_TRUE(Get("Refresh", &v));
    EXPECT_EQ(v, 5000u);
    ASSERT_TRUE(Get("TempCheck", &v));
    EXPECT_EQ(v, 15u);
    ASSERT_TRUE(Get("TempInC", &v));
    EXPECT_EQ(v, 1u);
    EXPECT_TRUE(HasWindowPos());
    EXPECT_TRUE(std::filesystem::exists("os2/user.db"));
}

TEST_F(Settings, StoredValuesRestored) {
    StoreAll(0x1F | 0x100, 60000, 30, 0);  // an unknown bit is kept as it is
    Place(300, 40);
    RestoreSettings(frame);
    EXPECT_EQ(X(), 90) << "the window goes back where it was stored";
    EXPECT_EQ(options, 0x11F);
    EXPECT_EQ(update, 60000u);
    EXPECT_EQ(TempCheckTime, 30u);
    EXPECT_EQ(TempInC, 0u);
    SaveSettings(frame);
    ULONG v;
    ASSERT_TRUE(Get("Options", &v));
    EXPECT_EQ(v, 0x11Fu);
}

// The values are four bytes, little-endian, as they lie in memory.
TEST_F(Settings, EntriesAreFourLittleEndianBytes) {
    update = 0x0001D4C0;  // 120000
    SaveSettings(frame);
    unsigned char raw[8] = {0};
    ULONG size = sizeof raw;
    ASSERT_TRUE(PrfQueryProfileData(HINI_USERPROFILE, APP_NAME, "Refresh", raw, &size));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(raw[0], 0xC0);
    EXPECT_EQ(raw[1], 0xD4);
    EXPECT_EQ(raw[2], 0x01);
    EXPECT_EQ(raw[3], 0x00);
}

TEST_F(Settings, WithoutWindowPosTheValuesAreIgnored) {
    Put("Options", 0x1F);
    Put("Refresh", 1000);
    RestoreSettings(frame);
    ExpectDefaults();
    EXPECT_EQ(X(), 90);
    SaveSettings(frame);  // the defaults overwrite them
    ULONG v;
    ASSERT_TRUE(Get("Options", &v));
    EXPECT_EQ(v, 5u);
}

TEST_F(Settings, DefaultsOptionRestoresNothing) {
    StoreAll(0x1F, 60000, 30, 0);
    resetini = 1;
    Place(300, 40);
    RestoreSettings(frame);
    ExpectDefaults();
    EXPECT_EQ(X(), 300) << "the stored window position was restored";
    options |= OPT_ONTOP;  // changed during the run, then saved
    SaveSettings(frame);
    ULONG v;
    ASSERT_TRUE(Get("Options", &v));
    EXPECT_EQ(v, 7u);
}

TEST_F(Settings, MissingEntryKeepsItsDefault) {
    ASSERT_TRUE(WinStoreWindowPos(APP_NAME, "WindowPos", frame));
    Put("Options", 0x0B);
    Put("TempInC", 0);
    RestoreSettings(frame);
    EXPECT_EQ(options, 0x0B);
    EXPECT_EQ(update, 5000u);
    EXPECT_EQ(TempCheckTime, 15u);
    EXPECT_EQ(TempInC, 0u);
}

// A stored interval below a second is taken as one second; others as
// they are, unchecked.
TEST_F(Settings, StoredRefreshInterval) {
    struct Case {
        ULONG stored, used;
    } cases[] = {{0, 1000}, {1, 1000}, {999, 1000}, {1000, 1000}, {1500, 1500}, {300000, 300000}, {900000, 900000}};
    for (const Case& c : cases) {
        StoreAll(5, c.stored, 15, 1);
        update = 5000;
        RestoreSettings(frame);
        EXPECT_EQ(update, c.used) << c.stored;
    }
}

}  // namespace

namespace {

bool LogHas(const std::string& start) {
    for (const std::string& line : StampedLogLines())
        if (line.rfind(start, 0) == 0) return true;
    return false;
}

}  // namespace

// What the system says about the profile goes into the log as well: a
// damaged profile found at the restore, and a save that cannot be made,
// which also stops at its first failure.
TEST_F(Settings, ProfileNoticesAreLogged) {
    const std::string db = std::string(getenv("XDG_CONFIG_HOME")) + "/os2/user.db";
    std::filesystem::create_directories(std::filesystem::path(db).parent_path());
    FILE* f = fopen(db.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs(std::string(8192, 'x').c_str(), f);
    fclose(f);
    RestoreSettings(frame);
    EXPECT_TRUE(LogHas("the profile " + db + " is damaged: it is kept as " + db + ".damaged"));
    ExpectDefaults();

    SaveSettings(frame);
    ASSERT_TRUE(HasWindowPos());
    std::filesystem::remove_all(std::filesystem::path(db).parent_path());
    std::filesystem::create_directories(db);  // a folder where the profile was, in a folder others may write
    chmod(std::filesystem::path(db).parent_path().c_str(), 0777);
    SaveSettings(frame);
    EXPECT_TRUE(LogHas("the profile " + db + " is a folder: it is left alone"));
    EXPECT_TRUE(LogHas("The settings were not saved: the profile could not be written"));
    chmod(std::filesystem::path(db).parent_path().c_str(), 0700);
}

// Checking turned off by a failure the user did not cause is stored as it
// was, so the next start tries again; the run's own setting is off.
TEST_F(Settings, CheckingKeptOnForTheNextStart) {
    options = OPT_SMARTCHECK | OPT_TITLEBAR;
    TempCheckKept = 1;
    SaveSettings(frame);
    ULONG v;
    ASSERT_TRUE(Get("Options", &v));
    EXPECT_EQ(v, (ULONG)(OPT_SMARTCHECK | OPT_TITLEBAR | OPT_TEMPCHECK));
    EXPECT_EQ(options, OPT_SMARTCHECK | OPT_TITLEBAR);
    TempCheckKept = 0;
    SaveSettings(frame);
    ASSERT_TRUE(Get("Options", &v));
    EXPECT_EQ(v, (ULONG)(OPT_SMARTCHECK | OPT_TITLEBAR));
}
