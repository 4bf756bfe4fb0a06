/*
 * Starts a PM thread for each test and gives the test two ways to see what happened on it.
 * Messages that reach the recording procedures land in the one shared recorder, while the window
 * tree comes back as JSON for Find and Top to search. Idle belongs between causing something and
 * checking it.
 */
#include "tests/pm/harness.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "os2/dos/clock.h"
#include "os2/pm/testing.h"
#include "tests/support/files.h"
#include "tests/support/fresh.h"

namespace pm_test {

Recorder recorder;

namespace {

MRESULT EXPENTRY RecorderProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    // Recorded before the early returns below, so WM_CLOSE and WM_PAINT can appear in the log too.
    recorder.Record(hwnd, msg, mp1, mp2);
    if (msg == WM_CLOSE) return nullptr;  // default processing would end the test's PM thread
    if (msg == WM_PAINT) {
        RECTL r;
        HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &r);
        WinFillRect(hps, &r, SYSCLR_WINDOW);
        WinEndPaint(hps);
        return nullptr;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

}  // namespace

void RegisterRecorder() { WinRegisterClass(0, "Recorder", RecorderProc, CS_SIZEREDRAW, 8); }

MRESULT EXPENTRY RecordingDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    recorder.Record(hwnd, msg, mp1, mp2);
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

void PmTest::SetUp() {
    setenv("OS2_PM_SCREEN", "1024x768", 1);
    dir_ = support::FreshStart("pm_test");
    // A failure here skips the test body, but TearDown still runs, with pm_ still null.
    ASSERT_NE(dir_, "");
    os2::clock::SetManual(true);
    recorder.Clear();
    recorder.Watch({});
    pm_ = std::make_unique<PmThread>();
    pm_->Run(RegisterRecorder);
    Idle();
}

void PmTest::TearDown() {
    pm_.reset();
    support::Discard(dir_);  // kept, and named, when the test failed
}

// A failed wait ends only Idle, not the test that called it.
void PmTest::Idle() { ASSERT_TRUE(os2::pm::testing::WaitIdle()); }

json PmTest::Dump() { return json::parse(os2::pm::testing::DumpJson()); }

json PmTest::Find(const json& node, const std::string& cls, long id, const std::string& text) {
    if (node.is_object()) {
        // A node without an id counts as -1; an id of -100000 or an empty text matches anything.
        bool match = node.value("class", "") == cls && (id == -100000 || node.value("id", -1L) == id) &&
                     (text.empty() || node.value("text", "") == text);
        if (match) return node;
        if (node.contains("children"))
            for (const json& c : node["children"])
                if (json f = Find(c, cls, id, text); !f.is_null()) return f;
        if (node.contains("windows"))
            for (const json& c : node["windows"])
                if (json f = Find(c, cls, id, text); !f.is_null()) return f;
    }
    return nullptr;
}

json PmTest::Top(const std::string& text) {
    const json d = Dump();
    for (const json& w : d["windows"])
        if (w.value("text", "") == text) return w;
    return nullptr;
}

}  // namespace pm_test
