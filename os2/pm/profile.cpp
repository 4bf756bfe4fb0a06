// The user profile (HINI_USERPROFILE): application / key / value entries
// kept in one SQLite database per user, $XDG_CONFIG_HOME/os2/user.db (or
// ~/.config/os2/user.db). Every write is one statement, so it is atomic;
// WAL and a busy time-out let two processes use the profile at once. What
// goes wrong with the profile is said on standard error and kept for
// WinGetErrorInfo, so the program can log it too.
#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <string>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "os2/pm/errorinfo.h"
#include "os2/pm/profile.h"
#include "os2.h"

namespace {

std::mutex profileLock;
sqlite3* db = nullptr;
std::string dbPath;
dev_t dbDev = 0;  // the file opened, to see when the path names another one
ino_t dbIno = 0;
bool readOnly = false;  // read and left unwritten, as the user made it

// A damaged profile (or a file where its folder should be) is kept aside
// under a new name, never overwritten; false when no name could be found.
bool KeepAside(const std::string& path, std::string& aside) {
    for (int i = 0; i < 100; i++) {
        aside = path + ".damaged" + (i ? "." + std::to_string(i) : std::string());
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

// The opening made before the first call (OpenProfileAhead): what it said
// is kept until that call, which says it then and fails if it failed.
struct Early {
    bool pending = false;
    bool collecting = false;  // Say keeps what it is told
    bool ok = false;
    std::string place;  // the environment the profile's place came from
    std::vector<std::pair<ERRORID, std::string>> said;
};
Early& early = *new Early;  // the opening's thread may outlive main

// Said on standard error and kept for the program's own log.
void Say(ERRORID id, const std::string& text) {
    if (early.collecting) {
        early.said.emplace_back(id, text);
        return;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
    os2::pm::NoteError(id, text + "\n");
}

std::set<std::string>& told = *new std::set<std::string>;

// Once for each text: a notice about a place is not repeated at every call.
void SayOnce(ERRORID id, const std::string& text) {
    if (told.insert(text).second) Say(id, text);
}

constexpr ERRORID kWarning = ERRORID(SEVERITY_WARNING) << 16;
constexpr ERRORID kError = ERRORID(SEVERITY_ERROR) << 16;

void SayKeptAside(const std::string& path, const std::string& aside) {
    Say(kWarning | PMERR_INI_FILE_CORRUPT,
        "the profile " + path + " is damaged: it is kept as " + aside + ", and a new profile is started");
}

// Why the file at path is no part of a profile to use: "" when it is a
// plain file of the user's own, or nothing is there.
std::string Unusable(const std::string& path) {
    struct stat l, st;
    if (lstat(path.c_str(), &l) != 0) return "";
    if (stat(path.c_str(), &st) != 0) return "a link to nothing";
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (!S_ISREG(st.st_mode)) {
        const char* what = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device" : "no plain file";
        return S_ISLNK(l.st_mode) ? std::string("a link to ") + what : what;
    }
    if (st.st_uid != geteuid()) return "a file of another user";
    return "";
}

// A rename there cannot be raced: the folder is the user's alone.
bool PrivateFolder(const std::string& dir) {
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Nothing is ever made beside a file that is not a plain file of the
// user's own: such a profile, or what SQLite keeps beside it, is kept aside
// where that is safe and otherwise left alone. false: do not use it.
bool Usable(const std::string& path) {
    std::string why = Unusable(path);
    if (!why.empty()) {
        std::string aside;
        if (!PrivateFolder(FolderOf(path)) || !KeepAside(path, aside)) {
            SayOnce(kError | PMERR_INI_PROTECTED, "the profile " + path + " is " + why +
                                                       ": it is left alone, and settings are neither read nor saved");
            return false;
        }
        Say(kWarning | PMERR_INI_FILE_CORRUPT,
            "the profile " + path + " was " + why + ": it is kept as " + aside + ", and a new profile is started");
    }
    // SQLite names its files after the file the path leads to.
    char real[PATH_MAX];
    const std::string base = realpath(path.c_str(), real) ? std::string(real) : path;
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const std::string beside = base + suffix;
        why = Unusable(beside);
        if (why.empty()) continue;
        std::string aside;
        if (!PrivateFolder(FolderOf(beside)) || !KeepAside(beside, aside)) {
            SayOnce(kError | PMERR_INI_PROTECTED, "the profile's " + beside + " is " + why +
                                                       ": it is left alone, and settings are neither read nor saved");
            return false;
        }
        Say(kWarning | PMERR_INI_FILE_CORRUPT, "the profile's " + beside + " was " + why + ": it is kept as " + aside);
    }
    return true;
}

// The directory that holds the profile, created (mode 0700) when missing.
std::string ProfileDir() {
    std::string base;
    const char* xdg = getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = getenv("HOME");
        if (!home || !home[0]) {
            struct passwd* pw = getpwuid(getuid());
            home = pw ? pw->pw_dir : nullptr;
        }
        if (!home || !home[0]) return "";
        base = std::string(home) + "/.config";
    }
    std::string dir = base + "/os2";
    // Create each missing level privately; existing ones are left alone.
    for (size_t pos = 1; pos != std::string::npos;) {
        pos = dir.find('/', pos + 1);
        std::string part = dir.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return "";
    }
    struct stat st;
    if (stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        // The profile's own folder is a file: that file goes aside.
        std::string aside;
        if (!KeepAside(dir, aside) || mkdir(dir.c_str(), 0700) != 0) return "";
        SayKeptAside(dir, aside);
    }
    return dir;
}

// A call waits for another process's lock at most this long in all: the
// busy time-out gets what is left of it, and busy answers that it does not
// cover (a journal-mode change or schema creation racing another process's
// first open) are retried until then.
constexpr auto kBusyLimit = std::chrono::seconds(5);
constexpr useconds_t kRetryPause = 10000;  // 10 ms
std::chrono::steady_clock::time_point deadline;  // of the call in progress; profileLock held

void StartCall() { deadline = std::chrono::steady_clock::now() + kBusyLimit; }

int LeftMs() {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

// The busy time-out for the next statement: what is left of the call's.
int Left() {
    const int ms = LeftMs();
    if (db) sqlite3_busy_timeout(db, ms);
    return ms;
}

bool Busy(int rc) { return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED; }
bool Damaged(int rc) { return (rc & 0xff) == SQLITE_NOTADB || (rc & 0xff) == SQLITE_CORRUPT; }

// SQLITE_OK, or the first failure once retries are spent.
int Exec(const char* sql) {
    for (;;) {
        Left();
        int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK || !Busy(rc) || Left() == 0) return rc;
        usleep(kRetryPause);
    }
}

// "ok" from the quick integrity check, else what it found.
int QuickCheck() {
    bool ok = false;
    int rc = sqlite3_exec(
        db, "PRAGMA quick_check(1)",
        [](void* flag, int, char** values, char**) {
            *static_cast<bool*>(flag) = values[0] && std::strcmp(values[0], "ok") == 0;
            return 0;
        },
        &ok, nullptr);
    if (rc != SQLITE_OK) return rc;
    return ok ? SQLITE_OK : SQLITE_CORRUPT;
}

bool SameFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_dev == dbDev && st.st_ino == dbIno;
}

void CloseDb() {
    sqlite3_close(db);
    db = nullptr;
    dbPath.clear();
}

std::string Place() {
    const char* xdg = getenv("XDG_CONFIG_HOME");
    const char* home = getenv("HOME");
    return std::string(xdg ? xdg : "") + '\n' + (home ? home : "");
}

// Opens (or reopens, when the environment now names another place or the
// file at the path is no longer the one open) the database. profileLock is
// held.
bool Open() {
    std::string dir = ProfileDir();
    if (dir.empty()) return false;
    std::string path = dir + "/user.db";
    if (db && path == dbPath && SameFile(path)) return true;
    // Deleted or replaced meanwhile: what is written goes to the file at the
    // path, made anew when needed.
    if (db) CloseDb();
    if (!Usable(path)) return false;
    for (int attempt = 0; attempt < 2; attempt++) {
        struct stat st;
        bool made = false;
        if (stat(path.c_str(), &st) != 0) {
            // A new profile is private from its first byte.
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST) {
                SayOnce(kError | PMERR_INI_WRITE_FAIL,
                        "the profile " + path + " cannot be made: " + std::strerror(errno));
                return false;
            }
            if (fd >= 0) close(fd);
            made = fd >= 0;
            if (stat(path.c_str(), &st) != 0) return false;
        }
        bool ro = !made && ((st.st_mode & S_IWUSR) == 0 || access(path.c_str(), W_OK) != 0);
        sqlite3* handle = nullptr;
        int flags = (ro ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
        int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_close(handle);
            SayOnce(kError | PMERR_INI_WRITE_FAIL, "the profile " + path + " cannot be opened: " + sqlite3_errstr(rc));
            return false;
        }
        db = handle;
        Left();
        rc = ro ? SQLITE_OK : Exec("PRAGMA journal_mode=WAL");
        if (rc == SQLITE_OK && !ro)
            rc = Exec("CREATE TABLE IF NOT EXISTS profile (app TEXT NOT NULL, key TEXT NOT NULL,"
                      " value BLOB NOT NULL, PRIMARY KEY (app, key))");
        if (rc == SQLITE_OK) rc = QuickCheck();
        if (rc == SQLITE_OK) {
            dbPath = path;
            dbDev = st.st_dev;
            dbIno = st.st_ino;
            if (ro)
                SayOnce(kWarning | PMERR_INI_PROTECTED,
                        "the profile " + path + " is read-only: settings are read from it but not saved");
            readOnly = ro;
            return true;
        }
        CloseDb();
        std::string aside;
        if (!Damaged(rc)) {
            Say(kError | (Busy(rc) ? PMERR_INI_BUSY : PMERR_INI_WRITE_FAIL),
                Busy(rc) ? "the profile " + path + " is in use by another program, which did not let go of it in 5 s"
                         : "the profile " + path + " cannot be used: " + sqlite3_errstr(rc));
            return false;
        }
        if (attempt > 0 || !KeepAside(path, aside)) return false;
        // What SQLite kept beside it belongs to the damaged file too.
        std::string ignored;
        KeepAside(path + "-wal", ignored);
        unlink((path + "-shm").c_str());
        SayKeptAside(path, aside);
    }
    return false;
}

// The early opening taken by the first call: false when that call fails
// as the opening did. One made for a place the environment no longer names
// is told all the same (what it kept aside is aside), and the call opens
// the place named now. profileLock is held.
bool TakeEarly() {
    if (!early.pending) return true;
    early.pending = false;
    std::vector<std::pair<ERRORID, std::string>> said;
    said.swap(early.said);
    for (const auto& [id, text] : said) Say(id, text);
    return early.ok || early.place != Place();
}

// Why a write did not happen, said once for each call that fails.
BOOL WriteFailed(int rc) {
    Say(kError | (Busy(rc) ? PMERR_INI_BUSY : PMERR_INI_WRITE_FAIL),
        Busy(rc) ? "the profile " + dbPath + " is in use by another program, which did not let go of it in 5 s"
                 : "the profile " + dbPath + " could not be written: " + sqlite3_errstr(rc));
    return FALSE;
}

struct Statement {
    sqlite3_stmt* s = nullptr;
    explicit Statement(const char* sql) {
        while (Busy(sqlite3_prepare_v2(db, sql, -1, &s, nullptr)) && Left() > 0) usleep(kRetryPause);
    }
    ~Statement() { sqlite3_finalize(s); }
    bool Text(int i, const char* v) { return s && sqlite3_bind_text(s, i, v, -1, SQLITE_TRANSIENT) == SQLITE_OK; }
    // One step, retried while another process holds the database.
    int Step() {
        for (;;) {
            if (!s) return SQLITE_ERROR;
            Left();
            int rc = sqlite3_step(s);
            if (!Busy(rc) || Left() == 0) return rc;
            sqlite3_reset(s);
            usleep(kRetryPause);
        }
    }
};

// A list of names, each NUL-terminated, with one NUL more at the end: the
// form OS/2 returns for a query without a key (or without an application).
std::string NameList(Statement& st) {
    std::string list;
    for (int rc = st.Step(); rc == SQLITE_ROW; rc = sqlite3_step(st.s)) {
        const char* name = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 0));
        list.append(name ? name : "");
        list.push_back('\0');
    }
    list.push_back('\0');
    return list;
}

}  // namespace

extern "C" BOOL APIENTRY PrfQueryProfileData(HINI hini, PCSZ pszApp, PCSZ pszKey, PVOID pBuffer,
                                             PULONG pulBufferLength) {
    if (hini != HINI_USERPROFILE || !pulBufferLength) return FALSE;
    std::lock_guard<std::mutex> g(profileLock);
    StartCall();
    if (!TakeEarly() || !Open()) return FALSE;

    std::string data;
    if (!pszApp) {
        Statement st("SELECT DISTINCT app FROM profile ORDER BY app");
        if (!st.s) return FALSE;
        data = NameList(st);
    } else if (!pszKey) {
        Statement st("SELECT key FROM profile WHERE app = ?1 ORDER BY key");
        if (!st.Text(1, pszApp)) return FALSE;
        data = NameList(st);
        if (data.size() == 1) return FALSE;  // no such application
    } else {
        Statement st("SELECT value FROM profile WHERE app = ?1 AND key = ?2");
        if (!st.Text(1, pszApp) || !st.Text(2, pszKey)) return FALSE;
        if (st.Step() != SQLITE_ROW) return FALSE;
        const void* blob = sqlite3_column_blob(st.s, 0);
        int n = sqlite3_column_bytes(st.s, 0);
        data.assign(static_cast<const char*>(blob ? blob : ""), static_cast<size_t>(n));
    }

    // A null buffer asks for the size only.
    if (!pBuffer) {
        *pulBufferLength = static_cast<ULONG>(data.size());
        return TRUE;
    }
    ULONG n = *pulBufferLength < data.size() ? *pulBufferLength : static_cast<ULONG>(data.size());
    memcpy(pBuffer, data.data(), n);
    *pulBufferLength = n;
    // A buffer too small gets what fits, and the call says it was not all.
    return n == data.size() ? TRUE : FALSE;
}

extern "C" BOOL APIENTRY PrfWriteProfileData(HINI hini, PCSZ pszApp, PCSZ pszKey, const void* pData,
                                             ULONG cchDataLength) {
    if (hini != HINI_USERPROFILE || !pszApp) return FALSE;
    std::lock_guard<std::mutex> g(profileLock);
    StartCall();
    if (!TakeEarly() || !Open() || readOnly) return FALSE;

    if (!pszKey) {
        // No key: the whole application goes.
        Statement st("DELETE FROM profile WHERE app = ?1");
        if (!st.Text(1, pszApp)) return FALSE;
        const int rc = st.Step();
        return rc == SQLITE_DONE ? TRUE : WriteFailed(rc);
    }
    if (!pData) {
        // No data: the key goes.
        Statement st("DELETE FROM profile WHERE app = ?1 AND key = ?2");
        if (!st.Text(1, pszApp) || !st.Text(2, pszKey)) return FALSE;
        const int rc = st.Step();
        return rc == SQLITE_DONE ? TRUE : WriteFailed(rc);
    }
    Statement st("INSERT INTO profile (app, key, value) VALUES (?1, ?2, ?3)"
                 " ON CONFLICT (app, key) DO UPDATE SET value = excluded.value");
    if (!st.Text(1, pszApp) || !st.Text(2, pszKey) || cchDataLength > 0x7fffffffu) return FALSE;
    // A zero-length entry is still an entry: bind an empty blob, never NULL.
    if (sqlite3_bind_blob(st.s, 3, cchDataLength ? pData : "", static_cast<int>(cchDataLength),
                          SQLITE_TRANSIENT) != SQLITE_OK)
        return FALSE;
    const int rc = st.Step();
    return rc == SQLITE_DONE ? TRUE : WriteFailed(rc);
}

void os2::pm::OpenProfileAhead() {
    std::lock_guard<std::mutex> g(profileLock);
    if (early.pending) return;
    StartCall();
    early.place = Place();
    early.collecting = true;
    early.ok = Open();
    early.collecting = false;
    early.pending = true;
}
