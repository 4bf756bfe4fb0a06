#include "tests/temperature/support.h"

#include "tests/fresh/fresh.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace temptest {

std::string EnterPrivateDir() {
    std::string dir = fresh::Start("vantrel-temp");
    InitGlobals();
    return dir;
}

std::vector<std::string> LogLines() {
    std::ifstream in("vantrel.log", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string all = ss.str();
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find("\r\n", start);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(start, end - start);
        // "YYYY-MM-DD HH:MM:SS " comes first
        lines.push_back(line.size() >= 20 ? line.substr(20) : line);
        start = end + 2;
    }
    return lines;
}

void ClearLog() { std::remove("vantrel.log"); }

void SetUnits(const std::vector<int>& units) {
    memset(sd, 0, sizeof sd);
    memset(Model, 0, sizeof Model);
    NumUnits = 0;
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
