// The end-to-end harness (harness.h).
#include "tests/ui/harness.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "os2/dos/clock.h"
#include "os2/pm/headless/headless.h"
#include "os2/pm/testing.h"
#include "temperature/smrun.h"
#include "tests/support/files.h"
#include "tests/support/log.h"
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
    dir_ = support::FreshProgramStart("vantrel-ui");
    ASSERT_NE(dir_, "");
    mkdir((dir_ + "/path").c_str(), 0700);
    setenv("PATH", (dir_ + "/path").c_str(), 1);
    os2::clock::SetManual(true);
    UseDisks({Disk{}});
}

void Vantrel::TearDown() {
    if (program_.Running()) {
        if (!program_.Ended()) {
            // A window left open: end the run so the thread can be joined.
            json frame = MainFrame();
            if (!frame.is_null()) os2::headless::Key(VK_F3);
        }
        program_.WaitEnded(5000);  // joins it; one that does not end is left to the process's end
    }
    // The program leaves its temperature monitoring to the end of the
    // process; the next test starts afresh in this one, so end it here, in
    // real time, as the process's end would.
    bool monitoring;
    {
        std::lock_guard<std::mutex> hold(RunLock);
        monitoring = CurrentRun != nullptr;
    }
    if (monitoring && program_.Ended()) {
        os2::clock::SetManual(false);
        StopSMThread();
    }
    support::Discard(dir_);  // kept, and named, when the test failed
}

void Vantrel::UseFixture(const json& fixture) {
    fixture_ = support::UseSimFixture(dir_, fixture.dump(2));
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
    program_.Start(args);
    ASSERT_TRUE(program_.WaitShown()) << "the program showed nothing";
    Idle();
}

int Vantrel::Finish() {
    EXPECT_TRUE(program_.WaitEnded(10000)) << "VantrelMain did not return";
    return program_.Status();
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

bool Vantrel::WaitFor(const std::function<bool()>& pred, int ms) { return program_.WaitFor(pred, ms); }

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
    ASSERT_TRUE(WaitFor([&] { return Finished() || TopLevel(caption).is_null(); })) << "the box stayed";
    if (!Finished()) Idle();
}

std::string Vantrel::LogText() { return support::LogText(dir_); }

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
