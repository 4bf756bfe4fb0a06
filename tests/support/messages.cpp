#include "tests/support/messages.h"

#include <algorithm>
#include <future>

#include "tests/support/wait.h"

namespace support {

std::ostream& operator<<(std::ostream& os, const Rec& r) {
    return os << "{0x" << std::hex << r.msg << ", 0x" << r.mp1 << ", 0x" << r.mp2 << std::dec << "}";
}

void MessageLog::Record(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    {
        std::lock_guard<std::mutex> g(m_);
        if (!watch_.empty() && std::find(watch_.begin(), watch_.end(), msg) == watch_.end()) return;
        log_.push_back({hwnd, Rec{msg, uintptr_t(mp1), uintptr_t(mp2)}});
        records_++;
    }
    cv_.notify_all();
}

void MessageLog::Watch(std::vector<ULONG> msgs) {
    std::lock_guard<std::mutex> g(m_);
    watch_ = std::move(msgs);
}

void MessageLog::Clear() {
    std::lock_guard<std::mutex> g(m_);
    log_.clear();
}

std::vector<Rec> MessageLog::Of(HWND hwnd) const {
    std::lock_guard<std::mutex> g(m_);
    std::vector<Rec> out;
    for (auto& [h, r] : log_)
        if (h == hwnd) out.push_back(r);
    return out;
}

std::vector<Rec> MessageLog::All() const {
    std::lock_guard<std::mutex> g(m_);
    std::vector<Rec> out;
    for (auto& [h, r] : log_) out.push_back(r);
    return out;
}

std::vector<ULONG> MessageLog::Messages() const {
    std::vector<ULONG> out;
    for (const Rec& r : All()) out.push_back(r.msg);
    return out;
}

int MessageLog::Count(HWND hwnd, ULONG msg) const {
    std::lock_guard<std::mutex> g(m_);
    int n = 0;
    for (auto& [h, r] : log_) n += h == hwnd && r.msg == msg;
    return n;
}

int MessageLog::Count(ULONG msg) const {
    std::lock_guard<std::mutex> g(m_);
    int n = 0;
    for (auto& [h, r] : log_) n += r.msg == msg;
    return n;
}

LONG MessageLog::LastParam(ULONG msg) const {
    std::lock_guard<std::mutex> g(m_);
    for (size_t i = log_.size(); i-- > 0;)
        if (log_[i].second.msg == msg) return LONG(log_[i].second.mp1);
    return -1;
}

bool MessageLog::WaitFor(const std::function<bool()>& pred, int ms) {
    Deadline deadline(ms);
    for (;;) {
        // counted before the look: a record that comes during it wakes the sleep
        uint64_t seen;
        {
            std::lock_guard<std::mutex> g(m_);
            seen = records_;
        }
        if (pred()) return true;
        std::unique_lock<std::mutex> hold(m_);
        if (!cv_.wait_for(hold, std::chrono::milliseconds(deadline.LeftMs()), [&] { return records_ != seen; })) {
            hold.unlock();
            return pred();
        }
    }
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

}  // namespace

PmThread::PmThread() {
    std::promise<HWND> ready;
    thread_ = std::thread([&ready] {
        HAB hab = WinInitialize(0);
        HMQ hmq = WinCreateMsgQueue(hab, 0);
        WinRegisterClass(hab, "PmTestRunner", RunnerProc, 0, 0);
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

}  // namespace support
