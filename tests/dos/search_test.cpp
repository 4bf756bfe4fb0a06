// DosSearchPath: the current directory first, then PATH in order, and the
// ".exe" rule in each directory.
#include <gtest/gtest.h>

#include <vector>

#include "tests/other_user.h"
#include "tests/dos/testutil.h"

using namespace dostest;

namespace {

// Checks which file DosSearchPath picks by building small directory trees and comparing the full
// name it writes to a buffer. A typical test fills a TempDir with WriteFile, points PATH into it
// with ScopedEnv, enters a directory with ScopedCwd and then searches for smartmon.exe. The table
// covers the order of directories and spellings, and the later tests cover ownership, modes,
// relative entries, buffer size and bad names. PATH and the current directory belong to the whole
// process, so the scoped helpers are declared after the TempDir and put both back before it is
// removed.
const ULONG kFlags = SEARCH_CUR_DIRECTORY | SEARCH_ENVIRONMENT | SEARCH_IGNORENETERRS;

// One row holds the files to create, the search to make and its expected outcome. A null found
// goes with an error code, and then the buffer is not compared.
struct Case {
    const char* what;
    std::vector<const char*> files;  // "dir/name" (+x), "dir/name-" not executable, "dir/name/" a directory
    const char* path;                // PATH, dirs relative to the temp dir ("cwd" is the current one)
    const char* name;
    ULONG flags;
    APIRET rc;
    const char* found;  // relative to the temp dir
};

// Both spellings are tried in one directory before the next is looked at: with a/smartmon and
// b/smartmon.exe on "a:b", a/smartmon wins. Inside one directory the name as given comes first.
const Case kCases[] = {
    {"only on PATH", {"b/smartmon.exe"}, "a:b", "smartmon.exe", kFlags, 0, "b/smartmon.exe"},
    {"current directory first", {"cwd/smartmon.exe", "a/smartmon.exe"}, "a", "smartmon.exe", kFlags, 0,
     "cwd/smartmon.exe"},
    {"PATH in order", {"a/smartmon.exe", "b/smartmon.exe"}, "b:a", "smartmon.exe", kFlags, 0, "b/smartmon.exe"},
    {"without .exe", {"a/smartmon"}, "a", "smartmon.exe", kFlags, 0, "a/smartmon"},
    {"as given before without", {"a/smartmon", "a/smartmon.exe"}, "a", "smartmon.exe", kFlags, 0,
     "a/smartmon.exe"},
    {"each directory both ways", {"a/smartmon", "b/smartmon.exe"}, "a:b", "smartmon.exe", kFlags, 0, "a/smartmon"},
    {"cwd without .exe first", {"cwd/smartmon", "a/smartmon.exe"}, "a", "smartmon.exe", kFlags, 0, "cwd/smartmon"},
    {"not executable passed over", {"a/smartmon.exe-", "b/smartmon"}, "a:b", "smartmon.exe", kFlags, 0,
     "b/smartmon"},
    {"directory passed over", {"a/smartmon.exe/", "b/smartmon.exe"}, "a:b", "smartmon.exe", kFlags, 0,
     "b/smartmon.exe"},
    {"missing directories passed over", {"b/smartmon.exe"}, "nowhere:a:b", "smartmon.exe", kFlags, 0,
     "b/smartmon.exe"},
    {"no current directory without the flag", {"cwd/smartmon.exe", "a/smartmon.exe"}, "a", "smartmon.exe",
     SEARCH_ENVIRONMENT, 0, "a/smartmon.exe"},
    {"nowhere", {"a/other"}, "a:b", "smartmon.exe", kFlags, ERROR_FILE_NOT_FOUND, nullptr},
    {"empty entries are not the current directory", {"cwd/smartmon.exe"}, "::a", "smartmon.exe",
     SEARCH_ENVIRONMENT, ERROR_FILE_NOT_FOUND, nullptr},
    {"no ending means no other name", {"a/smartmon"}, "a", "smartmon.com", kFlags, ERROR_FILE_NOT_FOUND, nullptr},
};

TEST(SearchPath, Table) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        // The last character chooses the kind of entry: "a/smartmon.exe-" loses its dash and is
        // written with mode 0644. Only directories named here (and cwd) are created, so in the
        // first row "a" is on PATH but does not exist.
        for (std::string f : c.files) {
            if (f.back() == '/')
                std::filesystem::create_directories(t / f);
            else if (f.back() == '-')
                WriteFile(t / f.substr(0, f.size() - 1), "x", 0644);
            else
                WriteFile(t / f, "#!/bin/false\n", 0755);
        }
        // Made for every row, since ScopedCwd needs a directory to enter even when the row puts no
        // file there.
        std::filesystem::create_directories(t / "cwd");
        std::string path, entries = c.path;
        // Makes each PATH entry absolute but leaves empty ones empty: "::a" becomes "::" followed
        // by the full name of a. Joining an empty entry to the temp dir would turn it into a real
        // directory and spoil that row.
        for (size_t pos = 0;;) {
            size_t colon = entries.find(':', pos);
            std::string dir = entries.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
            if (pos > 0) path += ":";
            if (!dir.empty()) path += t / dir;
            if (colon == std::string::npos) break;
            pos = colon + 1;
        }
        ScopedEnv env("PATH", path);
        ScopedCwd cwd(t / "cwd");
        char buf[260] = "untouched";
        EXPECT_EQ(DosSearchPath(c.flags, "PATH", c.name, (PBYTE)buf, sizeof buf), c.rc);
        if (c.found) {
            EXPECT_EQ(std::string(buf), t / c.found);
        }
    }
}

// A program in the current directory is taken only when the directory and
// the file are the user's own; otherwise the search goes on along PATH.
TEST(SearchPath, CurrentDirectoryOnlyWhenItAndTheFileAreOurs) {
    // The files and directories are the test user's own throughout, so the modes alone decide.
    // Each refused row has write permission for group or others on just one of the two.
    struct Case {
        const char* what;
        mode_t dirMode, fileMode;
        bool fromCwd;
    } cases[] = {
        {"own folder", 0700, 0755, true},
        {"own folder, others may read", 0755, 0755, true},
        {"folder writable by the group", 0775, 0755, false},
        {"shared folder (1777)", 01777, 0755, false},
        {"file writable by others", 0755, 0757, false},
        {"file writable by the group", 0755, 0775, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        // A copy in both places lets the search succeed in every row, so the name returned tells
        // whether the current directory was accepted.
        WriteFile(t / "cwd/smartmon", "#!/bin/false\n", 0755);
        WriteFile(t / "bin/smartmon", "#!/bin/false\n", 0755);
        // Set by chmod because a mode given at creation is cut by the umask.
        chmod((t / "cwd").c_str(), c.dirMode);
        chmod((t / "cwd/smartmon").c_str(), c.fileMode);
        ScopedEnv env("PATH", t / "bin");
        ScopedCwd cwd(t / "cwd");
        char buf[260] = "";
        ASSERT_EQ(DosSearchPath(kFlags, "PATH", "smartmon.exe", (PBYTE)buf, sizeof buf), NO_ERROR);
        EXPECT_EQ(std::string(buf), t / (c.fromCwd ? "cwd/smartmon" : "bin/smartmon"));
    }
}

// Another user's program in a shared folder is neither found by the path
// search nor run by the session start; ours on PATH is.
TEST(SearchPath, PlantedToolInASharedFolderIsPassedOver) {
    testusers::OtherUser other;
    if (!other.ok()) GTEST_SKIP() << "a second user is needed: " << other.why();
    TempDir t;
    std::filesystem::create_directories(t / "shared");
    // Each script writes its marker beside itself through $0, so the place of the .ran file tells
    // which copy ran.
    WriteFile(t / "bin/smartmon", "#!/bin/sh\necho ours > \"$0.ran\"\n", 0755);
    // mkdtemp makes the directory with mode 0700, which would keep the other user from reaching
    // shared.
    ASSERT_EQ(chmod(t.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod((t / "shared").c_str(), 01777), 0);
    std::string planted = t / "shared/smartmon";
    // The lambda gives 0 only when the file was written and made executable; 1 and 2 tell which
    // step failed.
    ASSERT_EQ(other.Run([&] {
        FILE* f = fopen(planted.c_str(), "w");
        if (!f) return 1;
        fprintf(f, "#!/bin/sh\necho planted > \"$0.ran\"\n");
        fclose(f);
        return chmod(planted.c_str(), 0755) == 0 ? 0 : 2;
    }), 0);
    ScopedEnv env("PATH", t / "bin");
    ScopedCwd cwd(t / "shared");
    char buf[260] = "";
    ASSERT_EQ(DosSearchPath(kFlags, "PATH", "smartmon.exe", (PBYTE)buf, sizeof buf), NO_ERROR);
    EXPECT_EQ(std::string(buf), t / "bin/smartmon");

    // The same planted file in a folder of our own but still the other
    // user's: passed over too.
    std::filesystem::create_directories(t / "own");
    // A rename keeps the owner and the mode, so now only the file's owner can rule it out. The
    // sticky bit on shared does not stop us, because the directory is ours.
    ASSERT_EQ(rename(planted.c_str(), (t / "own/smartmon").c_str()), 0);
    {
        ScopedCwd own(t / "own");
        ASSERT_EQ(DosSearchPath(kFlags, "PATH", "smartmon.exe", (PBYTE)buf, sizeof buf), NO_ERROR);
        EXPECT_EQ(std::string(buf), t / "bin/smartmon");
    }
    // Moved back so that the planted copy lies in the current directory again when the session
    // starts; the inner ScopedCwd has already returned to shared.
    ASSERT_EQ(rename((t / "own/smartmon").c_str(), planted.c_str()), 0);

    STARTDATA sd{};
    sd.Length = STARTDATA_FULL_LENGTH;
    sd.PgmName = (PSZ) "smartmon.exe";
    ULONG id = 0;
    PID pid = 0;
    ASSERT_EQ(DosStartSession(&sd, &id, &pid), NO_ERROR);
    // No termination queue is given, so the marker file is the sign that our tool ran. Only after
    // it has appeared does the absence of the other marker mean something.
    EXPECT_TRUE(support::WaitForFiles(t / "bin", [&] { return std::filesystem::exists(t / "bin/smartmon.ran"); }));
    EXPECT_FALSE(std::filesystem::exists(t / "shared/smartmon.ran")) << "the planted tool ran";
}

TEST(SearchPath, RelativePathEntryGivesFullName) {
    // The program is not in the current directory itself, so the answer has to come through the
    // relative entry "bin", and it must still be a full name.
    TempDir t;
    WriteFile(t / "bin/smartmon", "", 0755);
    ScopedEnv env("PATH", "bin");
    ScopedCwd cwd(t.path());
    char buf[260];
    ASSERT_EQ(DosSearchPath(kFlags, "PATH", "smartmon.exe", (PBYTE)buf, sizeof buf), NO_ERROR);
    EXPECT_EQ(std::string(buf), t / "bin/smartmon");
}

TEST(SearchPath, PathListGivenDirectly) {
    TempDir t;
    WriteFile(t / "x/smartmon", "", 0755);
    char buf[260];
    std::string list = t / "x";
    // With SEARCH_PATH the second argument is the directory list itself, not the name of a
    // variable that holds one.
    ASSERT_EQ(DosSearchPath(SEARCH_PATH, list.c_str(), "smartmon.exe", (PBYTE)buf, sizeof buf), NO_ERROR);
    EXPECT_EQ(std::string(buf), t / "x/smartmon");
}

TEST(SearchPath, BufferTooSmallWritesNothing) {
    TempDir t;
    WriteFile(t / "a/smartmon.exe", "", 0755);
    ScopedEnv env("PATH", t / "a");
    std::string full = t / "a/smartmon.exe";
    char buf[300];
    // A known filling makes a write into the refused buffer visible.
    memset(buf, 'z', sizeof buf);
    // The length must include the closing zero. The temp dir has 19 characters and
    // "/a/smartmon.exe" 15, so a size of 34 is refused and 35 is enough.
    EXPECT_EQ(DosSearchPath(kFlags, "PATH", "smartmon.exe", (PBYTE)buf, (ULONG)full.size()),
              ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(buf[0], 'z');
    EXPECT_EQ(DosSearchPath(kFlags, "PATH", "smartmon.exe", (PBYTE)buf, (ULONG)full.size() + 1), NO_ERROR);
    EXPECT_EQ(std::string(buf), full);
}

TEST(SearchPath, UnsetPathAndBadNames) {
    TempDir t;
    WriteFile(t / "smartmon", "", 0755);
    ScopedCwd cwd(t.path());
    // Unset, not empty. The first search still succeeds through the current directory, and the
    // second, without that flag, has nowhere left to look.
    ScopedEnv env("PATH", std::nullopt);
    char buf[260];
    EXPECT_EQ(DosSearchPath(kFlags, "PATH", "smartmon.exe", (PBYTE)buf, sizeof buf), NO_ERROR);
    EXPECT_EQ(DosSearchPath(SEARCH_ENVIRONMENT, "PATH", "smartmon.exe", (PBYTE)buf, sizeof buf),
              ERROR_FILE_NOT_FOUND);
    // The name must be a bare file name; one that climbs out of the directory is refused even
    // though the flags are valid.
    EXPECT_EQ(DosSearchPath(kFlags, "PATH", "../smartmon", (PBYTE)buf, sizeof buf), ERROR_INVALID_NAME);
    EXPECT_EQ(DosSearchPath(kFlags, "PATH", "", (PBYTE)buf, sizeof buf), ERROR_INVALID_NAME);
}

}  // namespace
