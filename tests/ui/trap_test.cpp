// The program's threads carry the trap-report handler: a fault on the
// main thread or on a tip thread leaves a report that names the signal
// and the thread, and the process still ends by the signal. The faults are
// sent from the test; nothing a user does can cause them.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>


#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "os2/exceptq/exceptq.h"
#include "tests/support/proc.h"
#include "tests/ui/harness.h"
#include "os2/pm/headless/headless.h"
#include "vantrel.h"

namespace ui_test {
namespace {


class Trap : public Vantrel {
public:
    std::string Report() {
        std::ifstream in(dir_ + "/" + os2::exceptq::TrapFileName());
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

TEST_F(Trap, MainThreadFaultIsReported) {
    EXPECT_EXIT(
        {
            Start();
            pthread_kill(ProgramThread(), SIGSEGV);
            sleep(10);
            _exit(0);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    std::string report = Report();
    EXPECT_NE(report.find("Signal: 11 SIGSEGV"), std::string::npos) << report;
    EXPECT_NE(report.find("\nThread: "), std::string::npos) << report;
}

TEST_F(Trap, TipThreadFaultIsReported) {
    UseDisks({Disk{0}, Disk{1}});
    EXPECT_EXIT(
        {
            Start();
            json frame = MainFrame();
            const std::set<int> before = support::ThreadIds();
            os2::headless::MovePointer(frame["x"].get<int>() + 100, frame["y"].get<int>() + 80);
            // its window is up, so the thread has long linked its handler
            if (!WaitFor([this] { return !TopLevel("Floating Help").is_null(); })) _exit(3);
            // the tip's thread is the one thread that is new
            std::vector<long> fresh;
            for (long t : support::ThreadIds())
                if (!before.count(t)) fresh.push_back(t);
            if (fresh.size() != 1) _exit(10 + int(fresh.size()));
            long tip = fresh[0];
            std::ofstream(dir_ + "/tip.tid") << tip;
            syscall(SYS_tgkill, getpid(), tip, SIGSEGV);
            sleep(10);
            _exit(0);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    long tip = 0;
    std::ifstream(dir_ + "/tip.tid") >> tip;
    ASSERT_NE(tip, 0);
    std::string report = Report();
    EXPECT_NE(report.find("Signal: 11 SIGSEGV"), std::string::npos) << report;
    EXPECT_NE(report.find("\nThread: " + std::to_string(tip) + " \""), std::string::npos) << report;
}

}  // namespace
}  // namespace ui_test
