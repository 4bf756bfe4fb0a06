// The user profile (HINI_USERPROFILE): application / key / value entries
// kept in one SQLite database per user, $XDG_CONFIG_HOME/os2/user.db (or
// ~/.config/os2/user.db). Every write is one statement, so it is atomic;
// WAL and a busy time-out let two processes use the profile at once.
#include <sqlite3.h>

#include <cerrno>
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

void SayKeptAside(const std::string& path, const std::string& aside) {
    std::fprintf(stderr, "the profile %s is damaged: it is kept as %s, and a new profile is started\n",
                 path.c_str(), aside.c_str());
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

// Busy answers that the busy time-out does not cover (a journal-mode change
// or schema creation racing another process's first open) are retried for
// a bounded time.
constexpr int kRetries = 500;
constexpr useconds_t kRetryPause = 10000;  // 10 ms: at most 5 s in all

bool Busy(int rc) { return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED; }
bool Damaged(int rc) { return (rc & 0xff) == SQLITE_NOTADB || (rc & 0xff) == SQLITE_CORRUPT; }

// SQLITE_OK, or the first failure once retries are spent.
int Exec(const char* sql) {
    for (int i = 0;; i++) {
        int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK || !Busy(rc) || i == kRetries) return rc;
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
    for (int attempt = 0; attempt < 2; attempt++) {
        struct stat st;
        bool made = false;
        if (stat(path.c_str(), &st) != 0) {
            // A new profile is private from its first byte.
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST) return false;
            if (fd >= 0) close(fd);
            made = fd >= 0;
            if (stat(path.c_str(), &st) != 0) return false;
        }
        bool ro = !made && ((st.st_mode & S_IWUSR) == 0 || access(path.c_str(), W_OK) != 0);
        sqlite3* handle = nullptr;
        int flags = (ro ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(path.c_str(), &handle, flags, nullptr) != SQLITE_OK) {
            sqlite3_close(handle);
            return false;
        }
        db = handle;
        sqlite3_busy_timeout(db, 5000);
        int rc = ro ? SQLITE_OK : Exec("PRAGMA journal_mode=WAL");
        if (rc == SQLITE_OK && !ro)
            rc = Exec("CREATE TABLE IF NOT EXISTS profile (app TEXT NOT NULL, key TEXT NOT NULL,"
                      " value BLOB NOT NULL, PRIMARY KEY (app, key))");
        if (rc == SQLITE_OK) rc = QuickCheck();
        if (rc == SQLITE_OK) {
            dbPath = path;
            dbDev = st.st_dev;
            dbIno = st.st_ino;
            // once for each profile, not at every reopen
            static std::string told;
            if (ro && told != path) {
                std::fprintf(stderr, "the profile %s is read-only: settings are read from it but not saved\n",
                             path.c_str());
                told = path;
            }
            readOnly = ro;
            return true;
        }
        CloseDb();
        std::string aside;
        if (!Damaged(rc) || attempt > 0 || !KeepAside(path, aside)) return false;
        // What SQLite kept beside it belongs to the damaged file too.
        std::string ignored;
        KeepAside(path + "-wal", ignored);
        unlink((path + "-shm").c_str());
        SayKeptAside(path, aside);
    }
    return false;
}

struct Statement {
    sqlite3_stmt* s = nullptr;
    explicit Statement(const char* sql) {
        for (int i = 0; Busy(sqlite3_prepare_v2(db, sql, -1, &s, nullptr)) && i < kRetries; i++) usleep(kRetryPause);
    }
    ~Statement() { sqlite3_finalize(s); }
    bool Text(int i, const char* v) { return s && sqlite3_bind_text(s, i, v, -1, SQLITE_TRANSIENT) == SQLITE_OK; }
    // One step, retried while another process holds the database.
    int Step() {
        for (int i = 0;; i++) {
            int rc = sqlite3_step(s);
            if (!Busy(rc) || i == kRetries) return rc;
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
    if (!Open()) return FALSE;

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
    if (!Open() || readOnly) return FALSE;

    if (!pszKey) {
        // No key: the whole application goes.
        Statement st("DELETE FROM profile WHERE app = ?1");
        if (!st.Text(1, pszApp)) return FALSE;
        return st.Step() == SQLITE_DONE ? TRUE : FALSE;
    }
    if (!pData) {
        // No data: the key goes.
        Statement st("DELETE FROM profile WHERE app = ?1 AND key = ?2");
        if (!st.Text(1, pszApp) || !st.Text(2, pszKey)) return FALSE;
        return st.Step() == SQLITE_DONE ? TRUE : FALSE;
    }
    Statement st("INSERT INTO profile (app, key, value) VALUES (?1, ?2, ?3)"
                 " ON CONFLICT (app, key) DO UPDATE SET value = excluded.value");
    if (!st.Text(1, pszApp) || !st.Text(2, pszKey) || cchDataLength > 0x7fffffffu) return FALSE;
    // A zero-length entry is still an entry: bind an empty blob, never NULL.
    if (sqlite3_bind_blob(st.s, 3, cchDataLength ? pData : "", static_cast<int>(cchDataLength),
                          SQLITE_TRANSIENT) != SQLITE_OK)
        return FALSE;
    return st.Step() == SQLITE_DONE ? TRUE : FALSE;
}
