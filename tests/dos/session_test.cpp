// Sessions: argument vectors without a shell, termination elements, and a
// kill that reaches our own running sessions and nothing else.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>

#include "tests/dos/testutil.h"

using namespace dostest;

namespace {

// Starts real processes with DosStartSession and checks their arguments, their environment, how
// their ends are reported and what a kill can reach. The fixture creates a queue, Start passes its
// name as TermQ, and Next waits there for the id and result code of a session that has ended. The
// first word of the inputs tells the test child what to do, such as exit, sleep or write its
// arguments to a file. Ends come in the order in which sessions finish, so each test reads them in
// that order. The last test needs no queue and watches a session die with the helper that started
// it.
const char kTermQ[] = "\\QUEUES\\SESSIONTEST";

// The queue name is the same for every test, so TearDown must close it, or the next SetUp would
// fail with a duplicate name.
class Sessions : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(DosCreateQueue(&queue, QUE_FIFO, kTermQ), NO_ERROR); }
    void TearDown() override { DosCloseQueue(queue); }

    // Starts the test child with inputs as PgmInputs, the way the monitor does.
    APIRET Start(const std::string& inputs, ULONG& id, PID& pid, const char* program = DOS_CHILD) {
        char title[20] = "Smart Monitor 0";
        char object[256] = {};
        STARTDATA sd{};
        sd.Length = STARTDATA_FULL_LENGTH;
        sd.Related = SSF_RELATED_CHILD;
        sd.FgBg = SSF_FGBG_BACK;
        sd.PgmTitle = title;
        sd.PgmName = const_cast<PSZ>(program);
        sd.PgmInputs = (PBYTE)inputs.c_str();
        sd.TermQ = (PBYTE)kTermQ;
        sd.InheritOpt = SSF_INHERTOPT_PARENT;
        sd.SessionType = SSF_TYPE_WINDOWABLEVIO;
        sd.PgmControl = SSF_CONTROL_INVISIBLE;
        sd.ObjectBuffer = object;
        sd.ObjectBuffLen = sizeof object;
        APIRET rc = DosStartSession(&sd, &id, &pid);
        // The buffer is local to this call, so its text is copied for the tests that check which
        // program a failed start names.
        lastObject = object;
        return rc;
    }

    // Next copies the 4 bytes of an element straight into this struct, so it must stay two USHORTs
    // with the id first.
    struct End {
        USHORT id, code;
    };
    // Waits without a time limit, so call it only when a session has ended or is going to. The
    // reader owns the element and frees it here.
    End Next() {
        REQUESTDATA req{};
        ULONG cb = 0;
        void* p = nullptr;
        BYTE prio;
        EXPECT_EQ(DosReadQueue(queue, &req, &cb, &p, 0, DCWW_WAIT, &prio, 0), NO_ERROR);
        EXPECT_EQ(cb, 4u);
        End e{};
        if (p) {
            memcpy(&e, p, 4);
            EXPECT_EQ(DosFreeMem(p), NO_ERROR);
        }
        return e;
    }

    HQUEUE queue = 0;
    std::string lastObject;
};

TEST_F(Sessions, ArgumentsAreSplitWithoutAShell) {
    TempDir t;
    ScopedCwd cwd(t.path());
    std::string out = t / "args";
    ULONG id = 0;
    PID pid = 0;
    // Runs of blanks separate arguments, and quotes group text and then disappear: "" gives an
    // empty argument and a"b c"d gives ab cd. Shell signs are plain text, so $(touch pwned)
    // becomes two arguments.
    ASSERT_EQ(Start("args " + out + " /3 /TM  /DELAY:900 \"two words\" $(touch pwned) ;rm `id` \"\" a\"b c\"d ",
                    id, pid),
              NO_ERROR);
    EXPECT_GT(pid, 0u);
    End e = Next();
    EXPECT_EQ(e.id, id);
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(ReadFile(out), "/3\n/TM\n/DELAY:900\ntwo words\n$(touch\npwned)\n;rm\n`id`\n\nab cd\n");
    // Had a shell run the touch, the file would be here, in the current directory.
    EXPECT_FALSE(std::filesystem::exists(t / "pwned"));
}

TEST_F(Sessions, BackgroundSessionInheritsNothingButTheEnvironment) {
    TempDir t;
    std::string out = t / "probe";
    ScopedEnv marker("DOSTEST_MARKER", "kept");
    ULONG id;
    PID pid;
    ASSERT_EQ(Start("probe " + out, id, pid), NO_ERROR);
    // The end must be taken before the file is read, since only then has the child finished
    // writing it.
    Next();
    EXPECT_EQ(ReadFile(out), "stdin eof\n") << "stdin from /dev/null, no other handle of ours";
    std::string envOut = t / "env";
    ASSERT_EQ(Start("env DOSTEST_MARKER " + envOut, id, pid), NO_ERROR);
    Next();
    EXPECT_EQ(ReadFile(envOut), "kept\n");
}

TEST_F(Sessions, ProgramLookupAndFailures) {
    std::string dir = std::filesystem::path(DOS_CHILD).parent_path();
    ScopedEnv path("PATH", dir);
    std::string exe = std::filesystem::path(DOS_CHILD).filename().string() + ".exe";
    ULONG id;
    PID pid;
    ASSERT_EQ(Start("exit 0", id, pid, exe.c_str()), NO_ERROR) << "found on PATH without .exe";
    EXPECT_EQ(Next().code, 0);

    EXPECT_EQ(Start("exit 0", id, pid, "no-such-tool.exe"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(lastObject, "no-such-tool.exe");

    // Filled by hand because Start passes a queue that exists.
    STARTDATA sd{};
    sd.Length = STARTDATA_FULL_LENGTH;
    sd.PgmName = const_cast<PSZ>(DOS_CHILD);
    sd.TermQ = (PBYTE) "\\QUEUES\\NOBODY";
    EXPECT_EQ(DosStartSession(&sd, &id, &pid), ERROR_QUE_NAME_NOT_EXIST);
    // The unknown queue name is still set, so this result also shows that the length is checked
    // first.
    sd.Length = 10;
    EXPECT_EQ(DosStartSession(&sd, &id, &pid), ERROR_INVALID_PARAMETER);
}

TEST_F(Sessions, EveryEndReachesTheQueue) {
    ULONG normal, failing, killed;
    PID pNormal, pFailing, pKilled;
    // Started first but still running, so the two short sessions report their ends before it.
    ASSERT_EQ(Start("sleep 60", killed, pKilled), NO_ERROR);
    ASSERT_EQ(Start("exit 0", normal, pNormal), NO_ERROR);
    End first = Next();
    EXPECT_EQ(first.id, normal);
    EXPECT_EQ(first.code, 0);
    ASSERT_EQ(Start("exit 7", failing, pFailing), NO_ERROR);
    End second = Next();
    EXPECT_EQ(second.id, failing);
    EXPECT_EQ(second.code, 7);

    STATUSDATA status{6, SET_SESSION_NON_SELECTABLE, SET_SESSION_UNCHANGED};
    EXPECT_EQ(DosSetSession(killed, &status), NO_ERROR);
    STATUSDATA bad = status;
    bad.Length = 8;
    EXPECT_EQ(DosSetSession(killed, &bad), ERROR_INVALID_PARAMETER);
    bad = status;
    bad.SelectInd = 3;
    EXPECT_EQ(DosSetSession(killed, &bad), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosSetSession(normal, &status), NO_ERROR) << "ended, but ours";
    EXPECT_EQ(DosSetSession(0xBEEF, &status), ERROR_SMG_SESSION_NOT_FOUND);

    ASSERT_EQ(DosKillProcess(DKP_PROCESS, pKilled), NO_ERROR);
    End third = Next();
    EXPECT_EQ(third.id, killed);
    EXPECT_EQ(third.code, 0) << "a session we killed ended without error";
    // Once the end has been read the process is gone, and its pid no longer names a session of
    // ours.
    EXPECT_EQ(DosKillProcess(DKP_PROCESS, pKilled), ERROR_INVALID_PROCID) << "reaped";
    EXPECT_EQ(DosKillProcess(DKP_PROCESS, pNormal), ERROR_INVALID_PROCID);
}

TEST_F(Sessions, EndsArriveWhenTheHostReapsChildrenItself) {
    // With SIGCHLD ignored the kernel reaps at once and the result code is
    // lost; the end must still be reported, not waited for forever.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    // The setting holds for the whole process, so the old one is put back at the end of the test.
    sigaction(SIGCHLD, &ignore, &old);
    ULONG id;
    PID pid;
    ASSERT_EQ(Start("exit 3", id, pid), NO_ERROR);
    End e = Next();
    EXPECT_EQ(e.id, id);
    EXPECT_EQ(DosKillProcess(DKP_PROCESS, pid), ERROR_INVALID_PROCID);
    sigaction(SIGCHLD, &old, nullptr);
}

TEST_F(Sessions, KillReachesNothingButOurSessions) {
    // A sacrificial process of our own, started outside the stand-in.
    pid_t bystander = fork();
    if (bystander == 0) {
        execl("/bin/sleep", "sleep", "60", (char*)nullptr);
        // If exec fails the child must leave by _exit, or it would run on as a second copy of the
        // test program.
        _exit(127);
    }
    ASSERT_GT(bystander, 0);
    // If 0 or -1 reached kill(), this test process would get the signal too.
    for (PID pid : {(PID)0, (PID)-1, (PID)-2, (PID)bystander, (PID)getpid(), (PID)1, (PID)0x7FFFFFFF}) {
        SCOPED_TRACE(pid);
        EXPECT_EQ(DosKillProcess(DKP_PROCESS, pid), ERROR_INVALID_PROCID);
        EXPECT_EQ(DosKillProcess(DKP_PROCESSTREE, pid), ERROR_INVALID_PROCID);
    }
    // The pid is not a session either, so this code shows that the action is checked before the
    // pid.
    EXPECT_EQ(DosKillProcess(7, (PID)bystander), ERROR_INVALID_PARAMETER);
    int status = 0;
    EXPECT_EQ(waitpid(bystander, &status, WNOHANG), 0) << "the bystander still runs";
    EXPECT_EQ(kill(bystander, 0), 0);
    kill(bystander, SIGKILL);
    EXPECT_EQ(waitpid(bystander, &status, 0), bystander) << "not reaped by the stand-in";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST_F(Sessions, HundredStartKillCyclesLeaveNothingBehind) {
    TempDir runtime;
    chmod(runtime.path().c_str(), 0700);
    // A fresh directory for the pipe files, so whatever is found in it after the loop was left by
    // these cycles.
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
    // Counted before the first cycle, as the limit for the check at the end.
    int threads = ThreadCount();
    for (int i = 0; i < 100; ++i) {
        HPIPE pipe = 0;
        ASSERT_EQ(DosCreateNPipe("\\PIPE\\IBMHDD", &pipe, 0, NP_NOWAIT | 1, 1024, 1024, 100), NO_ERROR);
        ULONG id;
        PID pid;
        ASSERT_EQ(Start("sleep 60", id, pid), NO_ERROR);
        ASSERT_EQ(DosKillProcess(DKP_PROCESS, pid), NO_ERROR);
        End e = Next();
        ASSERT_EQ(e.id, id);
        ASSERT_EQ(DosClose(pipe), NO_ERROR);
    }
    siginfo_t info{};
    // WNOWAIT looks without reaping. A result of 0 would mean that a child still exists, running
    // or not; only -1 with ECHILD means there is none.
    EXPECT_EQ(waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT), -1) << "no child, no zombie";
    EXPECT_EQ(errno, ECHILD);
    EXPECT_TRUE(std::filesystem::is_empty(runtime / "os2/pipe")) << "no socket or lock file";
    // Threads may need a moment to finish after the last cycle, so the count is polled instead of
    // being read once.
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threads; })) << ThreadCount() << " > " << threads;
}

}  // namespace

namespace {

TEST(SessionLifetime, SessionsEndWithTheProcess) {
    // Orphans come to us instead of to init, so we can see how they ended.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    std::string said;
    // The helper writes the pid of the session it started. StartChild returns after one read, and
    // an empty answer becomes 0, which fails the check below.
    const pid_t helper = dostest::StartChild(DOS_CHILD, {"orphan"}, said);
    int status = 0;
    // The helper must be gone first: only then is the session handed to this process, and until
    // then the second waitpid would find no such child.
    ASSERT_EQ(waitpid(helper, &status, 0), helper);
    pid_t session = !said.empty() ? atoi(said.c_str()) : 0;
    ASSERT_GT(session, 0);
    ASSERT_EQ(waitpid(session, &status, 0), session);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "killed, not left to sleep out";
}

}  // namespace
