#include "tests/fresh/fresh.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "os2/system/system.h"

namespace fresh {

std::string Start(const std::string& prefix) {
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs the string's own buffer.
    if (!mkdtemp(tmpl.data())) return "";
    const std::string dir = tmpl;
    mkdir((dir + "/config").c_str(), 0700);
    mkdir((dir + "/run").c_str(), 0700);
    if (chdir(dir.c_str()) != 0) return "";
    setenv("OS2_PM", "headless", 1);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
    os2::system::Start();
    return dir;
}

void Remove(const std::string& dir) {
    // Start's failure result, so nothing is removed.
    if (dir.empty()) return;
    if (chdir("/tmp") != 0) return;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace fresh
