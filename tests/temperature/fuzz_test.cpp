// A long randomised run of ProcessMessage over reports built from the
// pieces that matter (unit numbers in and out of range, tabs, "N/A" in
// any case, signs, blanks, line ends, long fields, zero bytes). Each
// report sits in a buffer of exactly its length, so a sanitizer build
// catches any read past it. Afterwards only the reported unit's fields
// may have changed, a temperature report must store what a straightforward
// reading of the fields gives, and one with a field missing or a number
// that does not fit changes nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/temperature/support.h"
#include "vantrel.h"

namespace {

std::string Piece(std::mt19937& rng) {
    static const char* const pieces[] = {"\t", "\t", "\t", "N/A", "n/a", "N/a", "0", "3", "15", "16", "-1",
                                         "+", "-", " ", "\r\n", "\n", "41", "2147483648", "99999999999", "4294967295", "4294967296",
                                         "x", "\x00", "\xF8", "\t\t"};
    std::uniform_int_distribution<int> pick(0, (int)(sizeof pieces / sizeof pieces[0]) + 2);
    int k = pick(rng);
    if (k < (int)(sizeof pieces / sizeof pieces[0])) {
        const char* p = pieces[k];
        return *p ? std::string(p) : std::string(1, '\0');
    }
    if (k == (int)(sizeof pieces / sizeof pieces[0])) return std::string(std::uniform_int_distribution<int>(40, 120)(rng), '7');
    std::string bytes(std::uniform_int_distribution<int>(1, 8)(rng), ' ');
    for (char& c : bytes) c = (char)std::uniform_int_distribution<int>(0, 255)(rng);
    return bytes;
}

// The reading the report format describes, written plainly: the four
// fields, each cut at a zero byte, or nothing for a field that is missing;
// a field too long for the parser's buffer is marked so.
struct Field {
    bool present = false;
    bool tooLong = false;
    std::string text;
};

std::vector<Field> Fields(const std::string& report) {
    std::vector<Field> fields;
    size_t pos = 0;
    for (int i = 0; i < 4; i++) {
        Field f;
        if (pos <= report.size()) {
            f.present = true;
            size_t end = report.find('\t', pos);
            if (end == std::string::npos) end = report.size();
            f.text = report.substr(pos, end - pos);
            pos = end + 1;
        } else {
            pos++;
        }
        f.tooLong = f.text.size() > 49;
        f.text = f.text.substr(0, 49);
        f.text = f.text.substr(0, f.text.find('\0'));
        fields.push_back(f);
    }
    return fields;
}

// A number, or nothing when the field has no digit or a value no 32-bit
// word holds.
std::optional<int64_t> Number(const Field& f) {
    if (!f.present || f.tooLong) return std::nullopt;
    const std::string& t = f.text;
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || (t[i] >= '\t' && t[i] <= '\r'))) i++;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    int64_t v = 0;
    size_t digits = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; i++, digits++)
        if (v <= INT64_C(1) << 40) v = v * 10 + (t[i] - '0');
    v = neg ? -v : v;
    if (digits == 0 || v > INT64_C(4294967295) || v < INT64_C(-2147483648)) return std::nullopt;
    return v;
}

bool IsNA(const std::string& f) {
    return f.size() == 3 && (f[0] == 'N' || f[0] == 'n') && f[1] == '/' && (f[2] == 'A' || f[2] == 'a');
}

TEST(TemperatureReportFuzz, RandomReports) {
    temptest::EnterPrivateDir();
    options = OPT_TEMPCHECK;  // the setting report handling reads
    std::vector<int> all;
    for (int u = 0; u < MAX_UNITS; u++) all.push_back(u);
    temptest::SetUnits(all);

    std::mt19937 rng(20261222);
    const int kIterations = 1000000;
    LONG naCount = 0;
    for (int it = 0; it < kIterations; it++) {
        std::string report;
        int pieces = std::uniform_int_distribution<int>(0, 14)(rng);
        for (int i = 0; i < pieces && report.size() < 256; i++) report += Piece(rng);
        if (report.empty()) report = "3";
        if (report.size() > 256) report.resize(256);

        STATSDATA before[MAX_UNITS];
        memcpy(before, sd, sizeof sd);
        // exactly the report's bytes, nothing after them
        std::vector<char> exact(report.begin(), report.end());
        ProcessMessage(exact.data(), (ULONG)exact.size());

        std::vector<Field> f = Fields(report);
        std::optional<int64_t> unit = Number(f[0]);
        bool na = IsNA(f[1].text);
        std::optional<int64_t> t = Number(f[2]), c = Number(f[3]);
        // a report that cannot be read whole changes nothing at all
        int64_t u = unit && (na || (t && c)) ? *unit : -1;
        for (int k = 0; k < MAX_UNITS; k++) {
            if (k == u) continue;
            ASSERT_EQ(memcmp(&before[k], &sd[k], sizeof sd[k]), 0) << "unit " << k << " changed by report #" << it;
        }
        if (u >= 0 && u <= 15) {
            if (na) {
                naCount++;
                ASSERT_EQ(sd[u].Temperature, NO_TEMPERATURE);
                ASSERT_EQ(sd[u].Pid, 0u);
            } else {
                ASSERT_EQ(sd[u].Temperature, (ULONG)*t) << "report #" << it;
                ASSERT_EQ(sd[u].ReallocatedBlocks, (ULONG)*c) << "report #" << it;
            }
        }
        if (it % 5000 == 0) temptest::ClearLog();
    }
    EXPECT_EQ(NumUnitsNotReportingTemp.load(), naCount);
}

}  // namespace
