// Temporary folders and files a test reads and writes.
#pragma once

#include <string>
#include <vector>

namespace support {

// Makes /tmp/<prefix>-XXXXXX: "" when it could not be made.
std::string MakeTempDir(const std::string& prefix);
// Removes a folder and all in it; leaves it first when it is the current one.
void RemoveTree(const std::string& dir);

// A folder of its own for a test, removed with everything in it at the end.
class TempDir {
public:
    explicit TempDir(const std::string& prefix) : path_(MakeTempDir(prefix)) {}
    ~TempDir() { RemoveTree(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }  // "" when it could not be made

private:
    std::string path_;
};

// The whole contents of a file ("" when it cannot be read).
std::string ReadFile(const std::string& path);

// The pieces of text between separators; a separator at the very end
// makes no empty last piece.
std::vector<std::string> Split(const std::string& text, const std::string& sep);

// Writes <dir>/disks.json and points the sim driver (OS2_IBMS506) at it.
std::string UseSimFixture(const std::string& dir, const std::string& json);

}  // namespace support
