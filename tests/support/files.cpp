#include "tests/support/files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>


namespace support {

namespace {

// What the test running has come to, as the listener below hears it.
std::atomic<bool> inTest{false}, testFailed{false}, runFailed{false};

struct Owned {
    std::string dir;
    bool test;  // made while a test ran: goes at its end; else at the process's end
};
std::mutex ownedLock;
std::vector<Owned>& OwnedDirs() {
    static auto* dirs = new std::vector<Owned>;  // outlives every other static: swept at exit
    return *dirs;
}
pid_t ownerPid = 0;  // a forked child that exits must not take its parent's folders

void Sweep(bool all) {
    std::vector<std::string> dirs;
    {
        std::lock_guard<std::mutex> hold(ownedLock);
        if (ownerPid != getpid()) return;
        std::vector<Owned>& owned = OwnedDirs();
        for (auto it = owned.begin(); it != owned.end();) {
            if (all || it->test) {
                dirs.push_back(it->dir);
                it = owned.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const std::string& d : dirs) Discard(d);
}

void SweepAtExit() { Sweep(true); }

class Sweeper : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        testFailed = false;
        inTest = true;
    }
    void OnTestPartResult(const ::testing::TestPartResult& r) override {
        if (r.failed()) testFailed = runFailed = true;
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        Sweep(false);
        inTest = false;
    }
    void OnTestProgramEnd(const ::testing::UnitTest&) override { Sweep(true); }
};

// Every program with the kit hears its tests' ends (a benchmark never has one).
const bool listening = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new Sweeper);
    return true;
}();

}  // namespace

std::string MakeTempDir(const std::string& prefix) {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && base[0] == '/' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    return mkdtemp(tmpl.data()) ? tmpl : "";
}

void RemoveTree(const std::string& dir) {
    if (dir.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

void Discard(const std::string& dir) {
    if (dir.empty()) return;
    {
        // discarded now, so not again when its test ends
        std::lock_guard<std::mutex> hold(ownedLock);
        std::vector<Owned>& owned = OwnedDirs();
        owned.erase(std::remove_if(owned.begin(), owned.end(), [&](const Owned& o) { return o.dir == dir; }),
                    owned.end());
    }
    if (inTest ? testFailed.load() : runFailed.load()) {
        printf("[   KEPT   ] %s: the folder of a failed test, left for a look\n", dir.c_str());
        fflush(stdout);
        return;
    }
    RemoveTree(dir);
}

void DiscardWhenDone(const std::string& dir) {
    if (dir.empty()) return;
    std::lock_guard<std::mutex> hold(ownedLock);
    if (ownerPid != getpid()) {
        // the first folder of this process (or of a forked child that makes its own)
        OwnedDirs().clear();
        if (ownerPid == 0) atexit(SweepAtExit);
        ownerPid = getpid();
    }
    OwnedDirs().push_back({dir, inTest.load()});
}

TempDir::TempDir(const std::string& prefix) : path_(MakeTempDir(prefix)), owner_(getpid()) {}

TempDir::~TempDir() {
    if (owner_ == getpid()) Discard(path_);
}

std::string OwnFile(const std::string& name) {
    static TempDir dir("vantrel-files");
    return dir.path().empty() ? "" : dir.path() + "/" + name;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> Split(const std::string& text, const std::string& sep) {
    std::vector<std::string> pieces;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(sep, pos);
        if (end == std::string::npos) end = text.size();
        pieces.push_back(text.substr(pos, end - pos));
        pos = end + sep.size();
    }
    return pieces;
}

std::string UseSimFixture(const std::string& dir, const std::string& json) {
    const std::string path = dir + "/disks.json";
    std::ofstream(path) << json;
    setenv("OS2_IBMS506", ("sim:" + path).c_str(), 1);
    return path;
}

}  // namespace support
