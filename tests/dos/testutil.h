// Small helpers of the Control Program tests.
#pragma once

#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "os2.h"
#include "tests/support/proc.h"
#include "tests/support/wait.h"

namespace dostest {

// Starts program with these arguments, outside the stand-in, and gives back
// what it first writes to its standard output (one read: a child that leaves
// a process of its own behind need not end for it).
inline pid_t StartChild(const char* program, std::initializer_list<const char*> args, std::string& said) {
    said.clear();
    int out[2];
    if (pipe(out) != 0) return -1;
    std::vector<const char*> argv{program};
    argv.insert(argv.end(), args);
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        execv(program, const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    close(out[1]);
    char buf[64] = {};
    const ssize_t n = pid > 0 ? read(out[0], buf, sizeof buf - 1) : 0;
    close(out[0]);
    if (n > 0) said.assign(buf, size_t(n));
    return pid;
}

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/dostest-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Sets (or with nullopt unsets) a variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir) {
        char buf[4096];
        old_ = getcwd(buf, sizeof buf) ? buf : "/";
        if (chdir(dir.c_str()) != 0) old_.clear();
    }
    ~ScopedCwd() {
        if (!old_.empty()) (void)!chdir(old_.c_str());
    }

private:
    std::string old_;
};

using support::ThreadCount;
// Waits (real time, bounded) until pred holds.
using support::WaitFor;

}  // namespace dostest
