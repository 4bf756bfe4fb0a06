// End-to-end harness: the real VantrelMain on a thread of the test process,
// on the headless display with simulated disks, the stand-in's clock in
// manual mode, and a private temporary directory that is the current
// directory, the profile's home and the runtime directory at once.
//
// What the program shows is read from the window dump (DumpJson), so a
// test sees texts, places, colours and check marks as a person would.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "os2.h"
#include "tests/support/program.h"

namespace ui_test {

using nlohmann::json;

// A simulated disk for the fixture file: unit index and model; the
// counters grow by the given amounts at every request.
struct Disk {
    explicit Disk(int u = 0, std::string m = "Zentro ZD800A-01") : unit(u), model(std::move(m)) {}
    int unit;
    std::string model;
    int flags = 0;                      // unit information wFlags (1: optical drive)
    json smart = json::array({{{"rc", 0}, {"value", 0}}});
    json perRequest = json::object();   // empty: nothing counted
    json sequence;                      // counters.sequence when set
    json temperature;                   // the fixture's "temperature" when set
};

json Fixture(const std::vector<Disk>& disks);

// Where a window lies, relative to another one's lower-left corner.
struct Place {
    int x, y, cx, cy;
    bool operator==(const Place&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Place& p);

class Vantrel : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    // Writes the fixture and points the driver at it.
    void UseFixture(const json& fixture);
    void UseDisks(const std::vector<Disk>& disks) { UseFixture(Fixture(disks)); }
    // Puts an executable "smartmon" in a directory on PATH (found: status 0);
    // without it PATH holds only an empty directory (status 2).
    void ProvideSmartmon(const std::string& path = "");

    // Runs VantrelMain(args) on a thread; waits until it shows a window or ends.
    void Start(const std::vector<std::string>& args = {});
    // Waits for VantrelMain to return (real time bound) and gives its status.
    int Finish();
    bool Finished() const { return program_.Ended(); }
    // F3 into the monitor window, then Finish.
    int CloseWithF3();

    void Idle();              // WaitIdle, asserted
    void Tick(int n = 1);     // n refresh intervals of the current `update`

    json Dump();
    // The top-level window whose text is `text` (null json when none).
    json TopLevel(const std::string& text);
    json MainFrame() { return TopLevel("Vantrel"); }
    static json Child(const json& parent, long id);
    static Place PlaceIn(const json& w, const json& frame);
    std::string Text(long id);                 // text of a main window control
    json Control(long id) { return Child(MainFrame(), id); }

    // Waits (bounded, real time) until pred() holds, idling PM in between
    // (support::Program::WaitFor).
    bool WaitFor(const std::function<bool()>& pred, int ms = 10000);

    // Clicks the first button of the top-level window with that caption.
    void DismissBox(const std::string& caption);
    std::vector<std::string> BoxTexts(const json& box);

    std::string LogText();
    bool ProfileValue(const char* key, ULONG& value);

    std::string dir_;
    std::string fixture_;
    std::thread::native_handle_type ProgramThread() { return program_.Handle(); }

private:
    support::Program program_;
};

// Runs fn in a child process (forked before any thread of the test exists)
// and gives its exit status; fn's own gtest failures make it nonzero.
int InChild(const std::function<int()>& fn);

}  // namespace ui_test
