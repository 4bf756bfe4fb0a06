#include "os2/base/ownfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os2 {
namespace {

// Whether someone other than the user (and root) can add, remove or
// replace names in dir. A folder that cannot be looked at counts as shared.
bool SharedFolder(const char* dir) {
    struct stat st;
    if (stat(dir, &st) != 0) return true;
    if (st.st_uid != geteuid() && st.st_uid != 0) return true;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

}  // namespace

int OpenOwnFile(const char* path, int flags, mode_t mode) {
    // The folder part of path, without allocating.
    char dir[4096];
    const char* slash = strrchr(path, '/');
    if (!slash) {
        strcpy(dir, ".");
    } else if (slash == path) {
        strcpy(dir, "/");
    } else {
        size_t n = size_t(slash - path);
        if (n >= sizeof dir) {
            errno = ENAMETOOLONG;
            return -1;
        }
        memcpy(dir, path, n);
        dir[n] = '\0';
    }
    if (!SharedFolder(dir)) return open(path, flags, mode);

    int fd = open(path, flags | O_NOFOLLOW | O_NONBLOCK, mode);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    if (!(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace os2
