// The end-to-end harness (harness.h).
#include "tests/ui/harness.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "os2/dos/clock.h"
#include "tests/fresh/fresh.h"
#include "os2/pm/headless/headless.h"
#include "os2/pm/testing.h"
#include "temperature/smrun.h"
#include "vantrel.h"

namespace ui_test {

namespace pmt = os2::pm::testing;

json Fixture(const std::vector<Disk>& disks) {
    json units = json::array();
    for (const Disk& d : disks) {
        json u = {{"unit", d.unit}, {"model", d.model}, {"unitinfo", {{"flags", d.flags}, {"port", 496}, {"irq", 14}}},
                  {"smart", d.smart}};
        json counters = json::object();
        if (!d.perRequest.empty()) counters["per_request"] = d.perRequest;
        if (!d.sequence.is_null()) counters["sequence"] = d.sequence;
        if (!counters.empty()) u["counters"] = counters;
        if (!d.temperature.is_null()) u["temperature"] = d.temperature;
        units.push_back(u);
    }
    return json{{"units", units}};
}

std::ostream& operator<<(std::ostream& os, const Place& p) {
    return os << "{x " << p.x << ", y " << p.y << ", cx " << p.cx << ", cy " << p.cy << "}";
}

void Vantrel::SetUp() {
    unsetenv("OS2_PM_DUMP");
    unsetenv("OS2_PM_SCREEN");
    dir_ = fresh::Start("vantrel-ui");
    ASSERT_NE(dir_, "");
    mkdir((dir_ + "/path").c_str(), 0700);
    setenv("PATH", (dir_ + "/path").c_str(), 1);
    InitGlobals();
    os2::clock::SetManual(true);
    UseDisks({Disk{}});
}

void Vantrel::TearDown() {
    if (thread_.joinable()) {
        if (!done_) {
            // A window left open: end the run so the thread can be joined.
            json frame = MainFrame();
            if (!frame.is_null()) os2::headless::Key(VK_F3);
            WaitFor([this] { return done_.load(); }, 5000);
        }
        if (done_)
            thread_.join();
        else
            thread_.detach();  // the process ends with the test
    }
    // The program leaves its temperature monitoring to the end of the
    // process; the next test starts afresh in this one, so end it here, in
    // real time, as the process's end would.
    bool monitoring;
    {
        std::lock_guard<std::mutex> hold(RunLock);
        monitoring = CurrentRun != nullptr;
    }
    if (monitoring && done_) {
        os2::clock::SetManual(false);
        StopSMThread();
    }
    fresh::Remove(dir_);
}

void Vantrel::UseFixture(const json& fixture) {
    fixture_ = dir_ + "/disks.json";
    std::ofstream(fixture_) << fixture.dump(2);
    setenv("OS2_IBMS506", ("sim:" + fixture_).c_str(), 1);
}

void Vantrel::ProvideSmartmon(const std::string& path) {
    std::string target = dir_ + "/path/smartmon";
    if (path.empty()) {
        std::ofstream(target) << "#!/bin/sh\nexit 0\n";
    } else {
        ASSERT_EQ(symlink(path.c_str(), target.c_str()), 0);
    }
    chmod(target.c_str(), 0755);
}

void Vantrel::Start(const std::vector<std::string>& args) {
    args_ = args;
    args_.insert(args_.begin(), "vantrel");
    thread_ = std::thread([this] {
        std::vector<char*> argv;
        for (std::string& a : args_) argv.push_back(a.data());
        argv.push_back(nullptr);
        status_ = VantrelMain(int(args_.size()), argv.data());
        done_ = true;
    });
    // Started: a window of the program is shown (set up, that is), or it
    // has ended already.
    auto shown = [this] {
        if (done_) return true;
        json d = Dump();
        for (const json& w : d["windows"])
            if (w.value("visible", false)) return true;
        return false;
    };
    ASSERT_TRUE(WaitFor(shown)) << "the program showed nothing";
    Idle();
}

int Vantrel::Finish() {
    EXPECT_TRUE(WaitFor([this] { return done_.load(); })) << "VantrelMain did not return";
    if (done_ && thread_.joinable()) thread_.join();
    return status_;
}

int Vantrel::CloseWithF3() {
    os2::headless::Key(VK_F3);
    return Finish();
}

void Vantrel::Idle() { ASSERT_TRUE(pmt::WaitIdle()) << "PM did not become idle"; }

void Vantrel::Tick(int n) {
    for (int i = 0; i < n; i++) {
        pmt::AdvanceTime(update);
        Idle();
    }
}

json Vantrel::Dump() { return json::parse(pmt::DumpJson()); }

json Vantrel::TopLevel(const std::string& text) {
    json d = Dump();
    for (const json& w : d["windows"])
        if (w.value("text", "") == text) return w;
    return json();
}

json Vantrel::Child(const json& parent, long id) {
    if (!parent.is_object() || !parent.contains("children")) return json();
    for (const json& c : parent["children"]) {
        if (c.value("id", -2L) == id) return c;
        json deeper = Child(c, id);
        if (!deeper.is_null()) return deeper;
    }
    return json();
}

Place Vantrel::PlaceIn(const json& w, const json& frame) {
    if (w.is_null() || frame.is_null()) return Place{-1, -1, -1, -1};
    return Place{w["x"].get<int>() - frame["x"].get<int>(), w["y"].get<int>() - frame["y"].get<int>(),
                 w["cx"].get<int>(), w["cy"].get<int>()};
}

std::string Vantrel::Text(long id) {
    json c = Control(id);
    return c.is_null() ? std::string("<no control>") : c.value("text", "");
}

bool Vantrel::WaitFor(const std::function<bool()>& pred, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (!done_) pmt::WaitIdle(200);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

static void CollectTexts(const json& w, std::vector<std::string>& out) {
    if (!w.contains("children")) return;
    for (const json& c : w["children"]) {
        if (c.value("text", "") != "") out.push_back(c["text"]);
        CollectTexts(c, out);
    }
}

std::vector<std::string> Vantrel::BoxTexts(const json& box) {
    std::vector<std::string> out;
    if (!box.is_null()) CollectTexts(box, out);
    return out;
}

static json FirstButton(const json& w) {
    if (!w.contains("children")) return json();
    for (const json& c : w["children"]) {
        if (c.value("class", "") == "button") return c;
        json deeper = FirstButton(c);
        if (!deeper.is_null()) return deeper;
    }
    return json();
}

void Vantrel::DismissBox(const std::string& caption) {
    // A box is in the dump from its creation on, its controls as they come:
    // it is whole, and in its place, once it is shown.
    json box, button;
    ASSERT_TRUE(WaitFor([&] {
        box = TopLevel(caption);
        button = box.is_null() ? json() : FirstButton(box);
        return !box.is_null() && box.value("visible", false) && !button.is_null();
    })) << "no box \"" << caption << "\" shown with a button: " << box.dump();
    os2::headless::Click(1, button["x"].get<int>() + button["cx"].get<int>() / 2,
                         button["y"].get<int>() + button["cy"].get<int>() / 2);
    // The program may end right after the box: a queue whose thread has
    // gone never reads the rest of the click, so PM would not turn idle.
    ASSERT_TRUE(WaitFor([&] { return done_ || TopLevel(caption).is_null(); })) << "the box stayed";
    if (!done_) Idle();
}

std::string Vantrel::LogText() {
    std::ifstream in(dir_ + "/vantrel.log");
    std::stringstream ss;
    ss << in.rdbuf();
    // the log is stored as text with carriage returns
    std::string text = ss.str(), out;
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}

bool Vantrel::ProfileValue(const char* key, ULONG& value) {
    ULONG size = sizeof value;
    value = 0;
    return PrfQueryProfileData(HINI_USERPROFILE, APP_NAME, key, &value, &size) && size == 4;
}

int InChild(const std::function<int()>& fn) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int rc = fn();
        if (::testing::Test::HasFailure() && rc == 0) rc = 99;
        fflush(nullptr);
        _exit(rc);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace ui_test
