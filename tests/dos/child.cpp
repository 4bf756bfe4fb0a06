// A program for the session and pipe tests to start.
//   child args FILE ARG...   writes each argument, one per line, to FILE
//   child env NAME FILE      writes the variable's value to FILE
//   child exit K             ends with result code K
//   child sleep S            sleeps S seconds (at most 60)
//   child probe FILE         writes what it inherited: stdin at EOF? open fds
//   child open NAME          DosOpen("\PIPE\NAME"), prints the result code
//   child orphan             starts a sleeping session, prints its pid, ends
//   child serve NAME         serves the pipe, prints "ready", sleeps 60 s
//   child serve-exit NAME    serves the pipe, then ends normally without closing it
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>

#include "os2.h"

int main(int argc, char** argv) {
    if (argc < 2) return 100;
    std::string mode = argv[1];
    if (mode == "args" && argc >= 3) {
        FILE* f = fopen(argv[2], "w");
        if (!f) return 101;
        for (int i = 3; i < argc; ++i) fprintf(f, "%s\n", argv[i]);
        fclose(f);
        return 0;
    }
    if (mode == "env" && argc == 4) {
        FILE* f = fopen(argv[3], "w");
        if (!f) return 101;
        const char* v = getenv(argv[2]);
        fprintf(f, "%s\n", v ? v : "(unset)");
        fclose(f);
        return 0;
    }
    if (mode == "exit" && argc == 3) return atoi(argv[2]);
    if (mode == "sleep" && argc == 3) {
        int s = atoi(argv[2]);
        sleep(s < 0 || s > 60 ? 60 : s);
        return 0;
    }
    if (mode == "probe" && argc == 3) {
        FILE* f = fopen(argv[2], "w");
        if (!f) return 101;
        char c;
        fprintf(f, "stdin %s\n", read(0, &c, 1) == 0 ? "eof" : "open");
        if (DIR* d = opendir("/proc/self/fd")) {
            int self = dirfd(d), fileFd = fileno(f);
            while (dirent* e = readdir(d)) {
                int fd = atoi(e->d_name);
                if (e->d_name[0] != '.' && fd > 2 && fd != self && fd != fileFd) fprintf(f, "fd %d\n", fd);
            }
            closedir(d);
        }
        fclose(f);
        return 0;
    }
    if (mode == "open" && argc == 3) {
        std::string name = std::string("\\PIPE\\") + argv[2];
        HFILE h = 0;
        ULONG action = 0;
        APIRET rc = DosOpen(name.c_str(), &h, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS,
                            OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE, nullptr);
        printf("%u\n", (unsigned)rc);
        return 0;
    }
    if (mode == "orphan") {
        STARTDATA sd{};
        sd.Length = STARTDATA_FULL_LENGTH;
        sd.PgmName = argv[0];
        sd.PgmInputs = (PBYTE) "sleep 60";
        ULONG id = 0;
        PID pid = 0;
        APIRET rc = DosStartSession(&sd, &id, &pid);
        printf("%u\n", rc == NO_ERROR ? (unsigned)pid : 0u);
        return 0;  // the session must not outlive us
    }
    if (mode == "serve" && argc == 3) {
        std::string name = std::string("\\PIPE\\") + argv[2];
        HPIPE h = 0;
        APIRET rc = DosCreateNPipe(name.c_str(), &h, NP_ACCESS_INBOUND, NP_NOWAIT | 1, 1024, 1024, 100);
        printf("%s %u\n", rc == NO_ERROR ? "ready" : "failed", (unsigned)rc);
        fflush(stdout);
        if (rc != NO_ERROR) return 1;
        DosConnectNPipe(h);
        sleep(60);
        return 0;
    }
    if (mode == "serve-exit" && argc == 3) {
        std::string name = std::string("\\PIPE\\") + argv[2];
        HPIPE h = 0;
        APIRET rc = DosCreateNPipe(name.c_str(), &h, NP_ACCESS_INBOUND, NP_NOWAIT | 1, 1024, 1024, 100);
        printf("%u\n", (unsigned)rc);
        return 0;
    }
    return 100;
}
