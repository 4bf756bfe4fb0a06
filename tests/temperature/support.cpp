#include "tests/temperature/support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/program.h"

namespace temptest {

std::string EnterPrivateDir() {
    std::string dir = support::FreshProgramStart("vantrel-temp");
    // Tests point the driver at their fixture while the stand-in's threads
    // read the environment (fontconfig, on the font thread). A name added
    // then moves the environment's array under such a reader; a value
    // replaced does not. Empty is the default driver, as no value is.
    setenv("OS2_IBMS506", "", 0);
    return dir;
}

void SetUnits(const std::vector<int>& units) {
    support::ClearUnitTable();
    for (int u = 0; u < MAX_UNITS; u++) {
        sd[u].Temperature = NO_TEMPERATURE;
        sd[u].Pid = 0;
    }
    for (int u : units) {
        sd[u].Options = UNIT_PRESENT;
        snprintf(sd[u].Model, sizeof sd[u].Model, "Disk %d", u);
        snprintf(Model[NumUnits], sizeof Model[NumUnits], "Disk %d", u);
        NumUnits++;
    }
}

}  // namespace temptest
