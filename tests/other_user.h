// A second user for the tests that play a hostile one: created for the
// test (root only) and removed again when it ends, pass or fail. Names are
// unique per process, and user database changes are taken one at a time, so
// tests running side by side do not collide.
#pragma once

#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <initializer_list>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testusers {

class OtherUser {
public:
    OtherUser() {
        if (geteuid() != 0) {
            why_ = "needs root to create a second user";
            return;
        }
        static int count = 0;
        std::string name = "vtst" + std::to_string(getpid()) + "n" + std::to_string(count++);
        if (Tool("/usr/sbin/useradd", {"-M", "-N", "-s", "/usr/sbin/nologin", name}) != 0) {
            why_ = "useradd could not create a second user";
            return;
        }
        name_ = name;
        struct passwd* pw = getpwnam(name_.c_str());
        if (!pw) {
            why_ = "the new user cannot be looked up";
            return;
        }
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
        ok_ = true;
    }
    ~OtherUser() {
        if (!name_.empty()) Tool("/usr/sbin/userdel", {name_});
    }
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

    // Runs fn in a child process as this user; its result is the exit code.
    int Run(const std::function<int()>& fn) const {
        pid_t pid = fork();
        if (pid == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0) _exit(120);
            _exit(fn());
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    // Runs a user database tool (no shell) with the database lock of this
    // machine's tests held (on the database's own folder: no file to make,
    // none left behind); its exit code.
    static int Tool(const char* path, std::initializer_list<std::string> args) {
        int lock = open("/etc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (lock >= 0) flock(lock, LOCK_EX);
        int rc = -1;
        pid_t pid = fork();
        if (pid == 0) {
            std::vector<char*> argv{const_cast<char*>(path)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 1), dup2(null, 2);
            execv(path, argv.data());
            _exit(127);
        }
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) rc = WEXITSTATUS(status);
        if (lock >= 0) close(lock);
        return rc;
    }

    std::string name_, why_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool ok_ = false;
};

}  // namespace testusers
