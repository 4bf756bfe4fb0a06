// The program's log, vantrel.log, read back: each entry is a time stamp
// "YYYY-MM-DD HH:MM:SS ", its text, and CR LF.
#pragma once

#include <string>
#include <vector>

namespace support {

// The log of the folder as stored, bytes as they are.
std::string ReadLog(const std::string& dir = ".");
// The same with the carriage returns taken out.
std::string LogText(const std::string& dir = ".");
// The entries of the current directory's log in order, time stamp and line
// end removed.
std::vector<std::string> LogLines();
// The same, and every entry is expected (gtest) to begin with a time stamp.
std::vector<std::string> StampedLogLines();
void ClearLog();

// Entries that start with prefix; whether one is exactly line.
int CountLog(const std::string& prefix);
bool LogHas(const std::string& line);

// Whether text holds a log time stamp, "YYYY-MM-DD HH:MM:SS" and a blank,
// at pos, with each field in its range.
bool IsStampAt(const std::string& text, size_t pos);

}  // namespace support
