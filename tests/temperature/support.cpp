/*
 * Gives the temperature tests their starting point: a fresh directory and program state, and a
 * unit table filled by hand.
 */
#include "tests/temperature/support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/program.h"

namespace temptest {

std::string EnterPrivateDir() {
    return support::FreshProgramStart("vantrel-temp");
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
        // sd is indexed by unit number, Model by the running count.
        snprintf(Model[NumUnits], sizeof Model[NumUnits], "Disk %d", u);
        NumUnits++;
    }
}

}  // namespace temptest
