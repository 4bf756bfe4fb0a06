#include "tests/support/fresh.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os2/system/system.h"
#include "tests/support/files.h"

namespace support {

std::string FreshStart(const std::string& prefix) {
    const std::string dir = MakeTempDir(prefix);
    if (dir.empty()) return "";
    DiscardWhenDone(dir);
    mkdir((dir + "/config").c_str(), 0700);
    mkdir((dir + "/run").c_str(), 0700);
    if (chdir(dir.c_str()) != 0) return "";
    setenv("OS2_PM", "headless", 1);
    // Tests point the driver at their fixture while the stand-in's threads
    // read the environment (fontconfig, on the font thread). A name added
    // then moves the environment's array under such a reader; a value
    // replaced does not. Empty is the default driver, as no value is.
    setenv("OS2_IBMS506", "", 0);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
    os2::system::Start();
    return dir;
}

}  // namespace support
