// This process's children and threads as the host sees them (/proc).
#pragma once

#include <set>
#include <string>
#include <vector>

namespace support {

// Host processes whose parent is this process.
std::vector<int> ChildPids();
// Sleeps on the children's ends until this process has none left (a
// child that has ended but that its parent thread has not reaped yet is
// looked at again a few ms later).
bool WaitForNoChildren(int ms = 30000);
// A process's arguments after argv[0], blank-separated.
std::string CommandLine(int pid);
// Threads of this process (-1 when /proc cannot say).
int ThreadCount();
// The ids of this process's threads (none when /proc cannot say).
std::set<int> ThreadIds();

// Runs this test program again, in a process of its own, on the tests the
// filter names (disabled ones too), in tmpdir with $TMPDIR there too and
// its output in the file out: its exit code, -1 when it did not end in ms
// (it is then killed).
int RunSelf(const std::string& filter, const std::string& tmpdir, const std::string& out, int ms = 120000);

}  // namespace support
