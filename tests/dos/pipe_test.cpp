// Named pipes: the result codes in the order the serving loop sees them,
// one instance, odd clients, names held by live and dead servers, and
// other users kept out.
#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "os2/dos/clock.h"
#include "tests/dos/testutil.h"

using namespace dostest;

namespace {

const char kName[] = "\\PIPE\\IBMHDD";

// Server and client ends both live in the test process, on a pipe directory below a private
// temporary folder. Tests set server back to 0 after closing it themselves or after a refused
// creation, so that TearDown closes only a pipe that is still open.
class Pipe : public ::testing::Test {
protected:
    void SetUp() override {
        // The mode is set explicitly so that the result does not hang on how the temporary folder
        // was made.
        chmod(runtime.path().c_str(), 0700);
        env.emplace("XDG_RUNTIME_DIR", runtime.path());
    }
    void TearDown() override {
        if (server) DosClose(server);
    }

    std::string SocketFile() const { return runtime / "os2/pipe/IBMHDD"; }

    void Create() {
        // The low byte of the mode asks for one instance, and NP_NOWAIT makes connect and read
        // return a code at once. The tests depend on this, as they mostly drive both ends from one
        // thread.
        ASSERT_EQ(DosCreateNPipe(kName, &server, NP_ACCESS_INBOUND, NP_NOWAIT | 1, 1024, 1024, 100), NO_ERROR);
    }

    static APIRET Open(HFILE& h) {
        ULONG action;
        // No wait is built in: a pipe that is taken or not yet listening gives ERROR_PIPE_BUSY
        // straight away, which the tests check.
        return DosOpen(kName, &h, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS,
                       OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE, nullptr);
    }

    static void Write(HFILE h, const std::string& text) {
        ULONG n = 0;
        ASSERT_EQ(DosWrite(h, text.data(), (ULONG)text.size(), &n), NO_ERROR);
        // A short write counts as a failure too, so callers can compare what is read with the
        // whole text.
        ASSERT_EQ(n, text.size());
    }

    // Everything the client sent, read in the program's 256-byte reads.
    std::string ReadAll() {
        std::string all;
        for (;;) {
            char buf[256];
            ULONG n = 0;
            APIRET rc = DosRead(server, buf, sizeof buf, &n);
            EXPECT_EQ(rc, NO_ERROR);
            // A read of 0 bytes with NO_ERROR is the end of the data, and it comes only once the
            // client has gone. With a client still connected and nothing sent, DosRead gives
            // ERROR_NO_DATA, which fails the check above, so call this after ERROR_BROKEN_PIPE.
            if (rc != NO_ERROR || n == 0) return all;
            EXPECT_LE(n, 256u);
            all.append(buf, n);
        }
    }

    // A client speaking the socket protocol by hand.
    int RawConnect() {
        // Going past DosOpen lets a test stop at a chosen point of the exchange. The caller owns
        // the descriptor and closes it.
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        strcpy(a.sun_path, SocketFile().c_str());
        EXPECT_EQ(connect(fd, (sockaddr*)&a, sizeof a), 0);
        return fd;
    }

    // Members are destroyed in reverse order, so env goes before the folder its value names.
    TempDir runtime;
    std::optional<ScopedEnv> env;
    HPIPE server = 0;
};

TEST_F(Pipe, ResultCodesInServingOrder) {
    Create();
    struct stat st;
    ASSERT_EQ(lstat(SocketFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    ASSERT_EQ(lstat((runtime / "os2/pipe").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    HFILE client = 0;
    EXPECT_EQ(Open(client), ERROR_PIPE_BUSY) << "not listening before the first connect";
    // This first connect call starts the listening. ERROR_PIPE_NOT_CONNECTED is thus the normal
    // answer of a nonblocking pipe with no client yet, and asking again changes nothing.
    EXPECT_EQ(DosConnectNPipe(server), ERROR_PIPE_NOT_CONNECTED);
    EXPECT_EQ(DosConnectNPipe(server), ERROR_PIPE_NOT_CONNECTED);

    ASSERT_EQ(Open(client), NO_ERROR);
    EXPECT_EQ(DosConnectNPipe(server), NO_ERROR);
    char buf[257];
    // Starting at 99 shows that the failed read really sets the count to 0.
    ULONG n = 99;
    EXPECT_EQ(DosRead(server, buf, 256, &n), ERROR_NO_DATA);
    EXPECT_EQ(n, 0u);

    Write(client, "3\tdisk\t41\t2\n");
    ASSERT_EQ(DosRead(server, buf, 256, &n), NO_ERROR);
    EXPECT_EQ(std::string(buf, n), "3\tdisk\t41\t2\n");
    EXPECT_EQ(DosConnectNPipe(server), NO_ERROR) << "still held by the client";

    // The client leaves with 4 bytes unread. ERROR_BROKEN_PIPE reports its end but does not
    // discard them: a read of 2 gives "re", and the rest still follows.
    Write(client, "rest");
    ASSERT_EQ(DosClose(client), NO_ERROR);
    EXPECT_EQ(DosConnectNPipe(server), ERROR_BROKEN_PIPE);
    EXPECT_EQ(DosConnectNPipe(server), ERROR_BROKEN_PIPE);
    ASSERT_EQ(DosRead(server, buf, 2, &n), NO_ERROR);
    EXPECT_EQ(std::string(buf, n), "re");
    EXPECT_EQ(ReadAll(), "st");

    // Disconnecting alone does not let the next client in; the connect call after it puts the pipe
    // back to listening.
    EXPECT_EQ(DosDisConnectNPipe(server), NO_ERROR);
    EXPECT_EQ(DosConnectNPipe(server), ERROR_PIPE_NOT_CONNECTED);
    ASSERT_EQ(Open(client), NO_ERROR) << "ready for the next client";
    EXPECT_EQ(DosConnectNPipe(server), NO_ERROR);
    DosClose(client);

    ASSERT_EQ(DosClose(server), NO_ERROR);
    EXPECT_NE(lstat(SocketFile().c_str(), &st), 0) << "socket file removed";
    EXPECT_EQ(DosConnectNPipe(server), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosDisConnectNPipe(server), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosClose(server), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Open(client), ERROR_PATH_NOT_FOUND);
    // The handle is already closed, and TearDown must not close it again.
    server = 0;
}

TEST_F(Pipe, HandlesThatAreNoServerPipe) {
    Create();
    ASSERT_EQ(DosConnectNPipe(server), ERROR_PIPE_NOT_CONNECTED);
    HFILE client = 0;
    ASSERT_EQ(Open(client), NO_ERROR);
    // An open handle of the wrong kind gives ERROR_BAD_PIPE, while a number that is no open handle
    // gives ERROR_INVALID_HANDLE, as the last check shows.
    EXPECT_EQ(DosConnectNPipe(client), ERROR_BAD_PIPE);
    EXPECT_EQ(DosDisConnectNPipe(client), ERROR_BAD_PIPE);
    ULONG n;
    char c;
    EXPECT_NE(DosRead(client, &c, 1, &n), NO_ERROR) << "the client end only writes";
    EXPECT_NE(DosWrite(server, "x", 1, &n), NO_ERROR) << "the server end only reads";
    EXPECT_EQ(DosConnectNPipe(0x7FFFFFF0), ERROR_INVALID_HANDLE);
    DosClose(client);
}

TEST_F(Pipe, SecondClientWaitsItsTurn) {
    Create();
    ASSERT_EQ(DosConnectNPipe(server), ERROR_PIPE_NOT_CONNECTED);
    HFILE first = 0, second = 0;
    ASSERT_EQ(Open(first), NO_ERROR);
    EXPECT_EQ(Open(second), ERROR_PIPE_BUSY);
    // The first client still holds the single instance, so the 30 ms run out.
    EXPECT_EQ(DosWaitNPipe(kName, 30), ERROR_TIMEOUT);

    APIRET waited = 999;
    // The thread may begin its wait before or after the pipe is freed. Both orders end in
    // NO_ERROR, because the second client opens only after the join and the pipe stays free until
    // then.
    std::thread waiter([&] { waited = DosWaitNPipe(kName, 20000); });
    Write(first, "0\ta\t40\t0\n");
    DosClose(first);
    ASSERT_EQ(DosConnectNPipe(server), ERROR_BROKEN_PIPE);
    EXPECT_EQ(ReadAll(), "0\ta\t40\t0\n");
    DosDisConnectNPipe(server);
    ASSERT_EQ(DosConnectNPipe(server), ERROR_PIPE_NOT_CONNECTED);
    waiter.join();
    EXPECT_EQ(waited, NO_ERROR);
    ASSERT_EQ(Open(second), NO_ERROR);
    Write(second, "1\tb\t41\t0\n");
    DosClose(second);
    EXPECT_EQ(DosConnectNPipe(server), ERROR_BROKEN_PIPE);
    EXPECT_EQ(ReadAll(), "1\tb\t41\t0\n");
}

// A client waiting for the pipe is told by the server the moment it is
// free: with the stand-in's clock standing still the wait still ends.
TEST_F(Pipe, AWaitingClientIsToldWhenThePipeIsFree) {
    Create();
    ASSERT_EQ(DosConnectNPipe(server), ERROR_PIPE_NOT_CONNECTED);
    HFILE first = 0;
    ASSERT_EQ(Open(first), NO_ERROR);
    os2::clock::SetManual(true);
    // The thread owns its own reference to the promise through the captured pointer.
    auto waited = std::make_shared<std::promise<APIRET>>();
    std::future<APIRET> result = waited->get_future();
    std::thread waiter([waited] { waited->set_value(DosWaitNPipe(kName, 20000)); });
    DosClose(first);
    ASSERT_EQ(DosConnectNPipe(server), ERROR_BROKEN_PIPE);
    DosDisConnectNPipe(server);
    ASSERT_EQ(DosConnectNPipe(server), ERROR_PIPE_NOT_CONNECTED);  // free: the waiter is told
    const bool told = result.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!told) os2::clock::Advance(20000);  // lets a polling wait end
    // Join and return to the real clock before the ASSERT: a failing ASSERT leaves the function,
    // which would destroy a joinable thread and leave the manual clock on for later tests.
    waiter.join();
    os2::clock::SetManual(false);
    ASSERT_TRUE(told) << "the wait was not ended by the server";
    EXPECT_EQ(result.get(), NO_ERROR);
}

TEST_F(Pipe, OddClients) {
    Create();
    ASSERT_EQ(DosConnectNPipe(server), ERROR_PIPE_NOT_CONNECTED);

    // Connects and says nothing at all: holds nothing, is dropped.
    int silent = RawConnect();
    HFILE client = 0;
    // The silent connection came first, yet the open succeeds, so connecting alone does not claim
    // the instance.
    ASSERT_EQ(Open(client), NO_ERROR);
    EXPECT_EQ(DosConnectNPipe(server), NO_ERROR);
    char c;
    // recv returning 0 is the end of the stream; with MSG_DONTWAIT an open but quiet socket gives
    // -1 instead, and the wait goes on.
    EXPECT_TRUE(support::WaitForFd(silent, [&] { return recv(silent, &c, 1, MSG_DONTWAIT) == 0; })) << "dropped by the server";
    close(silent);

    // Opens and sends nothing before closing.
    DosClose(client);
    EXPECT_EQ(DosConnectNPipe(server), ERROR_BROKEN_PIPE);
    EXPECT_EQ(ReadAll(), "");
    DosDisConnectNPipe(server);

    // Sends 10,000 bytes: all of them arrive, 256 at a time.
    ASSERT_EQ(DosConnectNPipe(server), ERROR_PIPE_NOT_CONNECTED);
    ASSERT_EQ(Open(client), NO_ERROR);
    // Running numbers make the text differ along its length, so lost or swapped blocks show up.
    // 10,000 bytes are also far more than the 1024 given as buffer size, and the test reads only
    // after the client has closed, so the write has to finish without it.
    std::string big;
    for (int i = 0; big.size() < 10000; ++i) big += std::to_string(i) + ",";
    big.resize(10000);
    Write(client, big);
    DosClose(client);
    EXPECT_EQ(DosConnectNPipe(server), ERROR_BROKEN_PIPE);
    EXPECT_EQ(ReadAll(), big);
    DosDisConnectNPipe(server);

    // Goes away in the middle of its report.
    ASSERT_EQ(DosConnectNPipe(server), ERROR_PIPE_NOT_CONNECTED);
    int half = RawConnect();
    // The opening exchange is "O" from the client and "Y" from the server, after which the bytes
    // are report data. The recv below blocks this thread, so the answer has to come without a call
    // to DosConnectNPipe.
    ASSERT_EQ(send(half, "O", 1, 0), 1);
    ASSERT_EQ(recv(half, &c, 1, 0), 1);
    EXPECT_EQ(c, 'Y');
    ASSERT_EQ(send(half, "2\tdisk\t4", 8, 0), 8);
    EXPECT_EQ(DosConnectNPipe(server), NO_ERROR);
    shutdown(half, SHUT_RDWR);
    close(half);
    EXPECT_EQ(DosConnectNPipe(server), ERROR_BROKEN_PIPE);
    // The cut-off report is handed over as it stands; judging whether it is complete is left to
    // the reader of the pipe.
    EXPECT_EQ(ReadAll(), "2\tdisk\t4");
    DosDisConnectNPipe(server);
    EXPECT_EQ(DosConnectNPipe(server), ERROR_PIPE_NOT_CONNECTED);

    // Leaves without reading the answer, after its report was read: the
    // reset that comes of it is the client's end, never a failed read.
    int rude = RawConnect();
    ASSERT_EQ(send(rude, "O", 1, 0), 1);
    pollfd answer{rude, POLLIN, 0};
    ASSERT_EQ(poll(&answer, 1, 10000), 1);  // the answer is there; it stays unread
    ASSERT_EQ(send(rude, "1\tdisk\t40\t0", 11, 0), 11);
    EXPECT_EQ(DosConnectNPipe(server), NO_ERROR);
    char report[256];
    ULONG got = 0;
    // The report is read before the client closes, so the later ReadAll has to find nothing and
    // still end with NO_ERROR.
    EXPECT_EQ(DosRead(server, report, sizeof report, &got), NO_ERROR);
    EXPECT_EQ(std::string(report, got), "1\tdisk\t40\t0");
    close(rude);
    EXPECT_EQ(DosConnectNPipe(server), ERROR_BROKEN_PIPE);
    EXPECT_EQ(ReadAll(), "");
    DosDisConnectNPipe(server);
    EXPECT_EQ(DosConnectNPipe(server), ERROR_PIPE_NOT_CONNECTED);

    // Sends a request byte we do not know.
    int odd = RawConnect();
    ASSERT_EQ(send(odd, "Z", 1, 0), 1);
    // The server closes without an answer, and the connect call below shows the pipe still
    // listening, with nothing to disconnect.
    EXPECT_EQ(recv(odd, &c, 1, 0), 0);
    close(odd);
    EXPECT_EQ(DosConnectNPipe(server), ERROR_PIPE_NOT_CONNECTED);
}

// A helper process serving the pipe, started outside the stand-in.
pid_t StartServer(const char* name, std::string& status) {
    return dostest::StartChild(DOS_CHILD, {"serve", name}, status);
}

TEST_F(Pipe, LiveServerKeepsItsNameCrashedOneLosesIt) {
    std::string status;
    pid_t other = StartServer("IBMHDD", status);
    // The child prints "ready" only after its pipe was created, so the name is surely taken from
    // here on.
    ASSERT_EQ(status.rfind("ready", 0), 0u) << status;
    EXPECT_EQ(DosCreateNPipe(kName, &server, NP_ACCESS_INBOUND, NP_NOWAIT | 1, 1024, 1024, 100),
              ERROR_PIPE_NOT_AVAILABLE);
    server = 0;
    struct stat st;
    EXPECT_EQ(lstat(SocketFile().c_str(), &st), 0) << "the live server's socket is left alone";

    // SIGKILL gives the child no chance to run exit handlers, which is what leaves the socket file
    // behind. Waiting for it makes sure the process is gone before its name is claimed.
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    ASSERT_EQ(lstat(SocketFile().c_str(), &st), 0) << "a crash leaves its socket file";
    Create();
    ASSERT_EQ(DosConnectNPipe(server), ERROR_PIPE_NOT_CONNECTED);
    HFILE client = 0;
    // A successful open proves more than the creation did: the name now leads to the new server
    // and not to the dead one's file.
    ASSERT_EQ(Open(client), NO_ERROR) << "the stale name was taken over";
    EXPECT_EQ(DosConnectNPipe(server), NO_ERROR);
    DosClose(client);

    HPIPE again = 0;
    EXPECT_EQ(DosCreateNPipe(kName, &again, NP_ACCESS_INBOUND, NP_NOWAIT | 1, 1024, 1024, 100),
              ERROR_PIPE_NOT_AVAILABLE)
        << "also within one process";
}

// A server that ends without closing its pipe leaves nothing behind.
TEST_F(Pipe, NormalExitRemovesSocketAndLock) {
    std::string said;
    const pid_t pid = dostest::StartChild(DOS_CHILD, {"serve-exit", "IBMHDD"}, said);
    int status = 0;
    // The directory may be looked at only after the child has ended, since the removal happens on
    // its way out.
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The child prints its creation code; empty output becomes -1, so a child that never got that
    // far cannot pass as NO_ERROR.
    ASSERT_EQ(!said.empty() ? atoi(said.c_str()) : -1, (int)NO_ERROR);
    std::vector<std::string> left;
    for (auto& e : std::filesystem::directory_iterator(runtime / "os2/pipe")) left.push_back(e.path().filename());
    EXPECT_TRUE(left.empty()) << "left: " << (left.empty() ? "" : left[0]);
}

TEST_F(Pipe, UnsafeDirectoryIsRefused) {
    std::filesystem::create_directories(runtime / "os2/pipe");
    // The parent gets the right mode, so that the 0755 on the pipe directory is the one thing left
    // to refuse.
    chmod((runtime / "os2").c_str(), 0700);
    chmod((runtime / "os2/pipe").c_str(), 0755);
    EXPECT_EQ(DosCreateNPipe(kName, &server, NP_ACCESS_INBOUND, NP_NOWAIT | 1, 1024, 1024, 100),
              ERROR_ACCESS_DENIED);
    chmod((runtime / "os2/pipe").c_str(), 0700);
    std::filesystem::remove(runtime / "os2/pipe");
    // The link leads to a folder of our own with mode 0700, so a check that followed it would
    // accept it. The refusal has to come from its being a link.
    std::filesystem::create_directory_symlink(runtime.path(), runtime / "os2/pipe");
    EXPECT_EQ(DosCreateNPipe(kName, &server, NP_ACCESS_INBOUND, NP_NOWAIT | 1, 1024, 1024, 100),
              ERROR_ACCESS_DENIED);
    server = 0;
}

TEST(PipeNames, PrivateDirectoryWithoutRuntimeDir) {
    ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);
    const std::string dir = "/tmp/os2-" + std::to_string(geteuid());
    struct stat st;
    // made by this test, the folder goes at its end; one that was there stays
    struct Tidy {
        const std::string& dir;
        bool was;
        // As a destructor this also runs when an ASSERT leaves the test early. rmdir removes only
        // empty folders, so pipes of other programs in there are not touched.
        ~Tidy() {
            if (was) return;
            rmdir((dir + "/pipe").c_str());
            rmdir(dir.c_str());
        }
    } tidy{dir, lstat(dir.c_str(), &st) == 0};
    HPIPE h = 0;
    ASSERT_EQ(DosCreateNPipe("\\PIPE\\DOSTEST-FALLBACK", &h, NP_ACCESS_INBOUND, NP_NOWAIT | 1, 1024, 1024, 100),
              NO_ERROR);
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(lstat((dir + "/pipe/DOSTEST-FALLBACK").c_str(), &st), 0);
    DosClose(h);
    EXPECT_NE(lstat((dir + "/pipe/DOSTEST-FALLBACK").c_str(), &st), 0);
}

TEST(PipeNames, BadNamesAndModes) {
    TempDir runtime;
    chmod(runtime.path().c_str(), 0700);
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
    HPIPE h = 0;
    // A slash or ".." in the name would lead out of the pipe directory, because the name becomes a
    // file name there.
    EXPECT_EQ(DosCreateNPipe("\\PIPE\\a/b", &h, 0, NP_NOWAIT | 1, 1024, 1024, 100), ERROR_INVALID_NAME);
    EXPECT_EQ(DosCreateNPipe("\\PIPE\\..", &h, 0, NP_NOWAIT | 1, 1024, 1024, 100), ERROR_INVALID_NAME);
    EXPECT_EQ(DosCreateNPipe("\\QUEUES\\X", &h, 0, NP_NOWAIT | 1, 1024, 1024, 100), ERROR_INVALID_NAME);
    EXPECT_EQ(DosCreateNPipe("\\PIPE\\X", &h, NP_ACCESS_DUPLEX, NP_NOWAIT | 1, 1024, 1024, 100),
              ERROR_INVALID_PARAMETER);
    // The low byte asks for two instances, and only one is supported.
    EXPECT_EQ(DosCreateNPipe("\\PIPE\\X", &h, 0, NP_NOWAIT | 2, 1024, 1024, 100), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosCreateNPipe("\\PIPE\\X", &h, 0, NP_WAIT | 1, 1024, 1024, 100), ERROR_INVALID_PARAMETER)
        << "a blocking pipe could wait without end";
    // Pipe names ignore letter case.
    ASSERT_EQ(DosCreateNPipe("\\pipe\\ibmhdd", &h, 0, NP_NOWAIT | 1, 1024, 1024, 100), NO_ERROR);
    ASSERT_EQ(DosConnectNPipe(h), ERROR_PIPE_NOT_CONNECTED);
    HFILE c = 0;
    ULONG action;
    EXPECT_EQ(DosOpen("\\PIPE\\IBMHDD", &c, &action, 0, 0, 1, 1, nullptr), NO_ERROR);
    DosClose(c);
    DosClose(h);
}

// Another user can neither use our directory nor, were it opened to them,
// be taken as a client.
TEST_F(Pipe, OtherUsersAreKeptOut) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    Create();
    ASSERT_EQ(DosConnectNPipe(server), ERROR_PIPE_NOT_CONNECTED);
    chmod(runtime.path().c_str(), 0755);

    auto asNobody = [&](auto body) {
        pid_t pid = fork();
        if (pid == 0) {
            // The group has to change first, since after setuid the process no longer has the
            // right to change it. Code 120 keeps a failure here apart from the results of body.
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(120);
            // _exit skips exit handlers and destructors, which in the forked copy would act on the
            // parent's pipe and test state.
            _exit(body());
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };

    // Through the stand-in: the directory is not theirs.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    int code = asNobody([&] {
        // The child program prints the result code of its DosOpen, so its standard output is led
        // into the pipe read below.
        dup2(out[1], 1);
        execl(DOS_CHILD, DOS_CHILD, "open", "IBMHDD", (char*)nullptr);
        return 127;
    });
    // With the parent's write end closed, the read meets the end of the data instead of blocking
    // if the child printed nothing.
    close(out[1]);
    char buf[32] = {};
    ssize_t n = read(out[0], buf, sizeof buf - 1);
    close(out[0]);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(n > 0 ? atoi(buf) : -1, (int)ERROR_ACCESS_DENIED);

    // Straight at the socket, with the directories opened up: the server
    // checks the peer's user and answers nothing.
    chmod((runtime / "os2").c_str(), 0711);
    chmod((runtime / "os2/pipe").c_str(), 0711);
    // Connecting to a Unix socket needs write permission on its file, so without this the file
    // mode would stop the attempt before the server's own check.
    chmod(SocketFile().c_str(), 0777);
    std::string path = SocketFile();
    code = asNobody([&] {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        strcpy(a.sun_path, path.c_str());
        if (connect(fd, (sockaddr*)&a, sizeof a) != 0) return 10;
        // The server may have dropped us before these arrive.
        send(fd, "O", 1, MSG_NOSIGNAL);
        // MSG_NOSIGNAL matters because the server may have closed already: SIGPIPE would kill the
        // child, and asNobody would return -1 instead of 0.
        send(fd, "0\tx\t99\t0\n", 9, MSG_NOSIGNAL);
        char c = 0;
        return recv(fd, &c, 1, 0) <= 0 ? 0 : 12;  // closed (or reset) without an answer
    });
    EXPECT_EQ(code, 0);
    // Still listening: the stranger was never counted as a client, so nothing has to be
    // disconnected.
    EXPECT_EQ(DosConnectNPipe(server), ERROR_PIPE_NOT_CONNECTED);
}

}  // namespace

namespace {

// The server's semaphore is posted when a client comes in, so a server can
// sleep until then; a client that holds the pipe 2 s without closing counts
// as gone, and what it wrote is read once.
TEST_F(Pipe, SemaphorePostedOnOpenAndAHolderIsDropped) {
    Create();
    HEV hev = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, FALSE), NO_ERROR);
    ASSERT_EQ(DosSetNPipeSem(server, hev, 0), NO_ERROR);
    ASSERT_EQ(DosConnectNPipe(server), ERROR_PIPE_NOT_CONNECTED);
    // Starting to listen must not post the semaphore, or the wait below would end without a
    // client.
    EXPECT_EQ(DosResetEventSem(hev, nullptr), ERROR_ALREADY_RESET);
    HFILE h = 0;
    ASSERT_EQ(Open(h), NO_ERROR);
    EXPECT_EQ(DosWaitEventSem(hev, SEM_INDEFINITE_WAIT), NO_ERROR);
    ULONG posts = 0;
    EXPECT_EQ(DosResetEventSem(hev, &posts), NO_ERROR);
    // One open makes exactly one post, and the reset returns that count while clearing it.
    EXPECT_EQ(posts, 1u);

    Write(h, "3\tx\t4");
    EXPECT_EQ(DosConnectNPipe(server), NO_ERROR) << "held, but not yet for long";
    // real time: the hold is counted on the wall clock
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    APIRET rc;
    // While the client holds the pipe the answer stays NO_ERROR. The loop asks every 20 ms and
    // gives up after 30 s, so a hold that is never ended fails the check below instead of hanging.
    while ((rc = DosConnectNPipe(server)) == NO_ERROR && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(rc, ERROR_BROKEN_PIPE);
    EXPECT_EQ(ReadAll(), "3\tx\t4") << "no ERROR_NO_DATA from a dropped client";
    DosDisConnectNPipe(server);
    EXPECT_EQ(DosConnectNPipe(server), ERROR_PIPE_NOT_CONNECTED);
    HFILE next = 0;
    // The first client's handle h is still open here, so the instance was freed by the server and
    // not by a close.
    EXPECT_EQ(Open(next), NO_ERROR) << "the pipe is free again";
    DosClose(next);
    DosClose(h);
    // An event semaphore's handle is not accepted where a pipe is expected.
    EXPECT_EQ(DosSetNPipeSem(hev, hev, 0), ERROR_INVALID_HANDLE);
    DosCloseEventSem(hev);
}

}  // namespace
