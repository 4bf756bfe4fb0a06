// DosSearchPath: the current directory first (when it and the program are
// the user's own), then each PATH entry in order.
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os2.h"
#include "os2/dos/search.h"

namespace os2 {
namespace {

std::string CurrentDir() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

bool IsExecutableFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Only the user (or root) can have put it there and only they can change
// it: neither writable by group or others.
bool Trusted(const struct stat& st) {
    return (st.st_uid == geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A program in the current directory runs only when the directory and the
// file are the user's own: in a folder others can write, it may have been
// planted there for us to run.
bool TrustedInCurrentDir(const std::string& dir, const std::string& file) {
    struct stat d, f;
    return stat(dir.c_str(), &d) == 0 && Trusted(d) && stat(file.c_str(), &f) == 0 && Trusted(f);
}

std::string Join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Both spellings a name may have on the host, in the order they are tried.
int Spellings(const std::string& name, std::string out[2]) {
    out[0] = name;
    size_t n = name.size();
    if (n > 4 && strcasecmp(name.c_str() + n - 4, ".exe") == 0) {
        out[1] = name.substr(0, n - 4);
        return 2;
    }
    return 1;
}

bool FindIn(const std::string& dir, const std::string names[2], int count, std::string& out,
            bool mustTrust = false) {
    for (int i = 0; i < count; ++i) {
        std::string candidate = Join(dir, names[i]);
        if (IsExecutableFile(candidate) && (!mustTrust || TrustedInCurrentDir(dir, candidate))) {
            out = candidate;
            return true;
        }
    }
    return false;
}

}  // namespace

bool IsBareName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

bool FindProgram(const std::string& name, bool curDir, const std::string& pathList, std::string& out) {
    if (name.empty()) return false;
    std::string names[2];
    int count = Spellings(name, names);
    std::string cwd = CurrentDir();
    if (name.find('/') != std::string::npos) {
        // A name with a directory is not searched for.
        return FindIn(name[0] == '/' ? std::string() : cwd, names, count, out);
    }
    if (curDir && !cwd.empty() && FindIn(cwd, names, count, out, true)) return true;
    size_t pos = 0;
    while (pos <= pathList.size()) {
        size_t end = pathList.find(':', pos);
        if (end == std::string::npos) end = pathList.size();
        std::string dir = pathList.substr(pos, end - pos);
        pos = end + 1;
        // An empty entry would mean the current directory; it is searched
        // only when asked for.
        if (dir.empty()) continue;
        if (dir[0] != '/') {
            if (cwd.empty()) continue;
            dir = Join(cwd, dir);
        }
        // Directories that cannot be read are passed over like any other miss.
        if (FindIn(dir, names, count, out)) return true;
    }
    return false;
}

}  // namespace os2

extern "C" APIRET APIENTRY DosSearchPath(ULONG flag, PCSZ pszPathOrName, PCSZ pszFilename, PBYTE pBuf, ULONG cbBuf) {
    if (!pszFilename || !pBuf) return ERROR_INVALID_PARAMETER;
    if (flag & ~(ULONG)(SEARCH_CUR_DIRECTORY | SEARCH_ENVIRONMENT | SEARCH_IGNORENETERRS))
        return ERROR_INVALID_PARAMETER;
    if (!os2::IsBareName(pszFilename)) return ERROR_INVALID_NAME;
    std::string pathList;
    if (flag & SEARCH_ENVIRONMENT) {
        const char* value = pszPathOrName ? getenv(pszPathOrName) : nullptr;
        if (value) pathList = value;
    } else if (pszPathOrName) {
        pathList = pszPathOrName;
    }
    std::string found;
    if (!os2::FindProgram(pszFilename, (flag & SEARCH_CUR_DIRECTORY) != 0, pathList, found))
        return ERROR_FILE_NOT_FOUND;
    if (found.size() + 1 > cbBuf) return ERROR_BUFFER_OVERFLOW;
    memcpy(pBuf, found.c_str(), found.size() + 1);
    return NO_ERROR;
}
