/*
 * Reads the program's log back for a test. Reading goes through ReadLog, which opens the file anew
 * on each call and keeps nothing, so a result shows what was written by then. The line functions
 * split at CRLF and drop the time stamp; CountLog and LogHas compare what is left.
 */
#include "tests/support/log.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/files.h"

namespace support {

namespace {

constexpr size_t kStamp = 20;  // "YYYY-MM-DD HH:MM:SS "

// The entries as stored, with their time stamps; a last one without its
// line end (still being written) counts too.
std::vector<std::string> Entries() { return Split(ReadLog(), "\r\n"); }

// An entry shorter than a stamp is returned whole, since substr would throw on a start past its
// end.
std::string Text(const std::string& entry) { return entry.size() >= kStamp ? entry.substr(kStamp) : entry; }

}  // namespace

std::string ReadLog(const std::string& dir) { return ReadFile(dir + "/vantrel.log"); }

std::string LogText(const std::string& dir) {
    std::string out;
    for (char c : ReadLog(dir))
        if (c != '\r') out += c;
    return out;
}

std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    for (const std::string& e : Entries()) lines.push_back(Text(e));
    return lines;
}

std::vector<std::string> StampedLogLines() {
    std::vector<std::string> lines;
    for (const std::string& e : Entries()) {
        EXPECT_TRUE(IsStampAt(e, 0)) << "no time stamp: " << e;
        lines.push_back(Text(e));
    }
    return lines;
}

void ClearLog() { std::remove("vantrel.log"); }

int CountLog(const std::string& prefix) {
    int n = 0;
    for (const std::string& line : LogLines()) n += line.rfind(prefix, 0) == 0;
    return n;
}

bool LogHas(const std::string& line) {
    for (const std::string& l : LogLines())
        if (l == line) return true;
    return false;
}

bool IsStampAt(const std::string& text, size_t pos) {
    static const char shape[] = "dddd-dd-dd dd:dd:dd ";
    if (text.size() < pos + kStamp) return false;
    for (size_t i = 0; i < kStamp; i++) {
        char c = text[pos + i];
        if (shape[i] == 'd' ? (c < '0' || c > '9') : c != shape[i]) return false;
    }
    // Reached only once the shape matches, so stoi is given two digits. A month of 13 fails here,
    // but a day of 31 passes in any month.
    auto field = [&](size_t at) { return std::stoi(text.substr(pos + at, 2)); };
    return field(5) >= 1 && field(5) <= 12 && field(8) >= 1 && field(8) <= 31 && field(11) <= 23 &&
           field(14) <= 59 && field(17) <= 59;
}

}  // namespace support
