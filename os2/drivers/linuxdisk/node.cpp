/*
 * Opens a disk's node and checks the descriptor already open, so replacing the /dev entry
 * afterwards cannot change which device is used.
 */
#include "os2/drivers/linuxdisk/node.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os2::linuxdisk {

int OpenDiskNode(const std::string& devRoot, const std::string& name, dev_t dev) {
    int fd = open((devRoot + "/" + name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != dev) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace os2::linuxdisk
