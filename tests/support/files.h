// Temporary folders and files a test reads and writes.
#pragma once

#include <string>
#include <vector>

namespace support {

// Makes <folder>/<prefix>-XXXXXX, in $TMPDIR when set, else in /tmp: ""
// when it could not be made.
std::string MakeTempDir(const std::string& prefix);
// Removes a folder and all in it. When the current directory is inside, the
// process stays in a directory that is gone: a late write to a relative
// name (a log line of a thread still ending) then fails instead of landing
// in some other folder.
void RemoveTree(const std::string& dir);
// Removes a folder, unless the test running (between tests: the run) has
// failed; then the folder stays for a look and the test's output names it.
void Discard(const std::string& dir);
// Discards the folder when the test running ends, or at the end of the
// process when no test runs (a suite's set-up, a benchmark).
void DiscardWhenDone(const std::string& dir);

// A folder of its own for a test, removed with everything in it at the end
// (kept and named when the test failed). A forked child that ends (a death
// test) leaves it to the process that made it.
class TempDir {
public:
    explicit TempDir(const std::string& prefix);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }  // "" when it could not be made

private:
    std::string path_;
    int owner_;  // the process that made it
};

// <a folder of this process, gone at its end>/name: for the files a test
// writes where a name in a shared folder could be planted beforehand.
std::string OwnFile(const std::string& name);

// The whole contents of a file ("" when it cannot be read).
std::string ReadFile(const std::string& path);

// The pieces of text between separators; a separator at the very end
// makes no empty last piece.
std::vector<std::string> Split(const std::string& text, const std::string& sep);

// Writes <dir>/disks.json and points the sim driver (OS2_IBMS506) at it.
std::string UseSimFixture(const std::string& dir, const std::string& json);

}  // namespace support
