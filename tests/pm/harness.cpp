#include "tests/pm/harness.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "os2/dos/clock.h"
#include "tests/fresh/fresh.h"
#include "os2/pm/testing.h"

namespace pm_test {

Recorder recorder;

std::ostream& operator<<(std::ostream& os, const Rec& r) {
    return os << "{0x" << std::hex << r.msg << ", 0x" << r.mp1 << ", 0x" << r.mp2 << std::dec << "}";
}

namespace {

constexpr ULONG WM_RUN = WM_USER + 0x7F0;

MRESULT EXPENTRY RunnerProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_RUN) {
        auto* f = static_cast<std::function<void()>*>(PVOIDFROMMP(mp1));
        (*f)();
        if (mp2) delete f;
        return nullptr;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY RecorderProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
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

PmThread::PmThread() {
    std::promise<HWND> ready;
    thread_ = std::thread([this, &ready] {
        HAB hab = WinInitialize(0);
        HMQ hmq = WinCreateMsgQueue(hab, 0);
        WinRegisterClass(hab, "PmTestRunner", RunnerProc, 0, 0);
        RegisterRecorder();
        HWND runner = WinCreateWindow(HWND_OBJECT, "PmTestRunner", "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 0, nullptr,
                                      nullptr);
        ready.set_value(runner);
        QMSG q;
        while (WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
    });
    runner_ = ready.get_future().get();
}

PmThread::~PmThread() {
    WinPostMsg(runner_, WM_QUIT, MPVOID, MPVOID);
    thread_.join();
}

void PmThread::Run(std::function<void()> f) { WinSendMsg(runner_, WM_RUN, MPFROMP(&f), MPVOID); }

void PmThread::RunAsync(std::function<void()> f) {
    WinPostMsg(runner_, WM_RUN, MPFROMP(new std::function<void()>(std::move(f))), MPFROMLONG(1));
}

void Recorder::Record(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    std::lock_guard<std::mutex> g(m_);
    if (!watch_.empty() && std::find(watch_.begin(), watch_.end(), msg) == watch_.end()) return;
    log_.push_back({hwnd, Rec{msg, uintptr_t(mp1), uintptr_t(mp2)}});
}

std::vector<Rec> Recorder::Of(HWND hwnd) const {
    std::lock_guard<std::mutex> g(m_);
    std::vector<Rec> out;
    for (auto& [h, r] : log_)
        if (h == hwnd) out.push_back(r);
    return out;
}

std::vector<Rec> Recorder::All() const {
    std::lock_guard<std::mutex> g(m_);
    std::vector<Rec> out;
    for (auto& [h, r] : log_) out.push_back(r);
    return out;
}

void Recorder::Watch(std::vector<ULONG> msgs) {
    std::lock_guard<std::mutex> g(m_);
    watch_ = std::move(msgs);
}

void Recorder::Clear() {
    std::lock_guard<std::mutex> g(m_);
    log_.clear();
}

int Recorder::Count(HWND hwnd, ULONG msg) const {
    std::lock_guard<std::mutex> g(m_);
    int n = 0;
    for (auto& [h, r] : log_)
        if (h == hwnd && r.msg == msg) ++n;
    return n;
}

void RegisterRecorder() { WinRegisterClass(0, "Recorder", RecorderProc, CS_SIZEREDRAW, 8); }

MRESULT EXPENTRY RecordingDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    recorder.Record(hwnd, msg, mp1, mp2);
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

void PmTest::SetUp() {
    setenv("OS2_PM_SCREEN", "1024x768", 1);
    dir_ = fresh::Start("pm_test");
    ASSERT_NE(dir_, "");
    os2::clock::SetManual(true);
    recorder.Clear();
    recorder.Watch({});
    pm_ = std::make_unique<PmThread>();
    Idle();
}

void PmTest::TearDown() {
    pm_.reset();
    fresh::Remove(dir_);
}

void PmTest::Idle() { ASSERT_TRUE(os2::pm::testing::WaitIdle()); }

json PmTest::Dump() { return json::parse(os2::pm::testing::DumpJson()); }

json PmTest::Find(const json& node, const std::string& cls, long id, const std::string& text) {
    if (node.is_object()) {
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
