// The row cells against the printf formats the rows were first written
// with: every byte of the buffer, wide figures, the row's end and the
// buffer's end included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vantrel.h"

namespace {

constexpr size_t kRow = 255;

// a row buffer as the rows start: blanks and a NUL at the end
std::string Blank(size_t size) {
    std::string b(size, ' ');
    b[size - 1] = 0;
    return b;
}

// the cell as the printf formats wrote it
void OldCell(char* msg, size_t size, int k, const char* field) {
    snprintf(msg + 8 * k, size - 8 * k, "%7s ", field);
}

void OldRate(char* msg, size_t size, int k, ULONG v) {
    char figure[20];
    snprintf(figure, sizeof figure, "%7u", (unsigned)v);
    OldCell(msg, size, k, figure);
}

void OldTemp(char* msg, size_t size, int k, BOOL known, LONG t, BOOL inC) {
    char figure[20];
    if (!known)
        snprintf(figure, sizeof figure, "%7s", "N/A");
    else
        snprintf(figure, sizeof figure, "%5d\xF8%s", (int)t, inC ? "C" : "F");
    OldCell(msg, size, k, figure);
}

void OldDevice(char* msg, size_t size, int k, int u) {
    snprintf(msg + 8 * k, size - 8 * k, "% 6d%s ", UNIT_CHANNEL(u), UNIT_LETTERS(u));
}

const std::vector<ULONG> kRates = {0, 1, 9, 10, 999999, 1000000, 9999999, 10000000, 99999999, 123456789,
                                   1000000000, UINT32_MAX - 1, UINT32_MAX};
const std::vector<LONG> kTemps = {0, 1, -1, 9, -9, 42, -40, 9999, -999, 99999, -9999, 100000, -100000,
                                  INT32_MAX, INT32_MIN, INT32_MIN + 1};

// Each cell alone at every column of a full row and of buffers that end
// inside the cell, byte for byte, the row's end and the untouched rest
// included.
TEST(RowCells, EachCellMatchesItsFormatAtEveryColumnAndBufferEnd) {
    std::vector<size_t> sizes = {kRow};
    for (size_t s = 1; s <= 20; s++) sizes.push_back(s);
    for (size_t s = kRow - 12; s < kRow; s++) sizes.push_back(s);
    for (size_t size : sizes) {
        for (int k = 0; 8 * size_t(k) < size; k++) {
            auto same = [&](const char* what, auto old, auto now) {
                std::string a = Blank(size), b = Blank(size);
                old(a.data());
                now(b.data());
                ASSERT_EQ(a, b) << what << " at column " << k << " of a buffer of " << size;
            };
            for (ULONG v : kRates)
                same(("rate " + std::to_string(v)).c_str(), [&](char* m) { OldRate(m, size, k, v); },
                     [&](char* m) { PutRateCell(m, size, k, v); });
            for (LONG t : kTemps)
                for (BOOL inC : {TRUE, FALSE})
                    same(("temperature " + std::to_string(t)).c_str(),
                         [&](char* m) { OldTemp(m, size, k, TRUE, t, inC); },
                         [&](char* m) { PutTempCell(m, size, k, TRUE, t, inC); });
            same("N/A", [&](char* m) { OldTemp(m, size, k, FALSE, 0, TRUE); },
                 [&](char* m) { PutTempCell(m, size, k, FALSE, 0, TRUE); });
            for (int u = 0; u < MAX_UNITS; u++)
                same(("device " + std::to_string(u)).c_str(), [&](char* m) { OldDevice(m, size, k, u); },
                     [&](char* m) { PutDeviceCell(m, size, k, u); });
            for (const char* text : {"", "OK", "Off", "FAILED", "Waiting", "Waiting!", "longer than a cell"})
                same(text, [&](char* m) { OldCell(m, size, k, text); },
                     [&](char* m) { PutCell(m, size, k, text, strlen(text)); });
        }
    }
}

// Whole rows of sixteen cells written one after the other into the same
// buffer, as the rows are: a wide figure overwritten by the next column,
// a wide last figure written whole, and a short row after a long one.
TEST(RowCells, RowsOfSixteenMatchTheirFormats) {
    struct Row {
        const char* what;
        std::vector<ULONG> rates;
    };
    const std::vector<Row> rows = {
        {"zeros", std::vector<ULONG>(16, 0)},
        {"widest", std::vector<ULONG>(16, UINT32_MAX)},
        {"seven digits", std::vector<ULONG>(16, 9999999)},
        {"eight digits", std::vector<ULONG>(16, 10000000)},
        {"mixed", {0, 10000000, 5, UINT32_MAX, 9999999, 12, 123456789, 0, 1, 99999999, 7, 4000000000u, 3, 0, 8,
                   UINT32_MAX}},
        {"wide last", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, UINT32_MAX}},
        {"short after long", {1, 2, 3}},
    };
    char a[kRow], b[kRow];
    memset(a, ' ', kRow - 1);
    a[kRow - 1] = 0;
    memcpy(b, a, kRow);
    for (const Row& r : rows) {
        for (size_t k = 0; k < r.rates.size(); k++) {
            OldRate(a, kRow, int(k), r.rates[k]);
            PutRateCell(b, kRow, int(k), r.rates[k]);
        }
        ASSERT_EQ(std::string(a, kRow), std::string(b, kRow)) << r.what;
        // the last figure is written whole, then its blank
        size_t last = std::max<size_t>(7, std::to_string(r.rates.back()).size());
        EXPECT_EQ(std::string(b).size(), 8 * (r.rates.size() - 1) + last + 1) << r.what;
    }
    for (int u = 0; u < MAX_UNITS; u++) {
        OldDevice(a, kRow, u, u);
        PutDeviceCell(b, kRow, u, u);
        OldTemp(a, kRow, u, u % 3 != 0, LONG(u * 1000) - 8000, u % 2);
        PutTempCell(b, kRow, u, u % 3 != 0, LONG(u * 1000) - 8000, u % 2);
    }
    ASSERT_EQ(std::string(a, kRow), std::string(b, kRow));
    EXPECT_EQ(std::string(b).substr(0, 24), "    N/A -7000\xF8" "C -6000\xF8" "F ");
}

}  // namespace
