// The user profile (HINI_USERPROFILE): application / key / value entries
// kept in one SQLite database per user, $XDG_CONFIG_HOME/os2/user.db (or
// ~/.config/os2/user.db). Every write is one statement, so it is atomic;
// WAL and a busy time-out let two processes use the profile at once.
#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "os2.h"

namespace {

std::mutex profileLock;
sqlite3* db = nullptr;
std::string dbPath;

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
    return dir;
}

// Busy answers that the busy time-out does not cover (a journal-mode change
// or schema creation racing another process's first open) are retried for
// a bounded time.
constexpr int kRetries = 500;
constexpr useconds_t kRetryPause = 10000;  // 10 ms: at most 5 s in all

bool Busy(int rc) { return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED; }

bool Exec(const char* sql) {
    for (int i = 0;; i++) {
        int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) return true;
        if (!Busy(rc) || i == kRetries) return false;
        usleep(kRetryPause);
    }
}

// Opens (or reopens, when the environment now names another place) the
// database. profileLock is held.
bool Open() {
    std::string dir = ProfileDir();
    if (dir.empty()) return false;
    std::string path = dir + "/user.db";
    if (db && path == dbPath) return true;
    if (db) {
        sqlite3_close(db);
        db = nullptr;
    }
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        sqlite3_close(handle);
        return false;
    }
    db = handle;
    chmod(path.c_str(), 0600);
    sqlite3_busy_timeout(db, 5000);
    if (!Exec("PRAGMA journal_mode=WAL") ||
        !Exec("CREATE TABLE IF NOT EXISTS profile (app TEXT NOT NULL, key TEXT NOT NULL, value BLOB NOT NULL,"
              " PRIMARY KEY (app, key))")) {
        sqlite3_close(db);
        db = nullptr;
        return false;
    }
    dbPath = path;
    return true;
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
    if (!Open()) return FALSE;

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
