// The window dump (OS2_PM_DUMP): a JSON picture of every top-level window
// and its children, rewritten whole by rename when something a person
// would see has changed, at most five times a second, and only once every
// thread has handled what woke it.
#include "os2/pm/dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "os2/pm/controls.h"
#include "os2/base/cp850.h"
#include "os2/pm/handle.h"
#include "os2/pm/menu.h"
#include "os2/pm/msgqueue.h"
#include "os2/pm/presparam.h"
#include "os2/pm/window.h"

namespace os2::pm {

namespace {

bool g_dirty = true;  // under PmMutex()
// For tests: changes noted, the change the writer last looked at, dumps built.
uint64_t g_changes = 0, g_looked = 0, g_built = 0;  // under PmMutex()
std::condition_variable& g_lookedCv = *new std::condition_variable;  // with PmMutex()
bool g_writerStop = false;  // under PmMutex()

// No thread is half way through a message: what woke each one is handled,
// so the windows show whole refreshes. A thread that never takes messages
// is never half way.
bool SettledLocked() {
    for (const Queue* q : AllQueues())
        if (!q->dead && ((q->busy && !q->waiting) || q->inSend > 0)) return false;
    return true;
}

// The writer has looked at every change noted so far.
void Looked() {
    g_looked = g_changes;
    g_lookedCv.notify_all();
}

std::string ClassName(const Window* w) {
    switch (w->kind) {
    case Kind::Frame: return "frame";
    case Kind::Static: return "static";
    case Kind::Button: return "button";
    case Kind::Spin: return "spinbutton";
    case Kind::Menu: return "menu";
    case Kind::Titlebar: return "titlebar";
    case Kind::SysMenu: return "sysmenu";
    case Kind::MinMax: return "minmax";
    default: return w->cls ? w->cls->name : "";
    }
}

std::string Hex(uint32_t rgb) {
    char b[8];
    std::snprintf(b, sizeof b, "%06x", rgb & 0xFFFFFF);
    return b;
}

nlohmann::json Describe(const Window* w) {
    nlohmann::json j;
    const POINTL o = DesktopOrigin(w);
    j["hwnd"] = w->h;
    j["class"] = ClassName(w);
    j["id"] = w->id;
    j["text"] = cp850::ToUtf8(w->text);
    j["x"] = o.x;
    j["y"] = o.y;
    j["cx"] = w->cx;
    j["cy"] = w->cy;
    j["visible"] = EffectivelyVisible(w);
    j["enabled"] = w->Enabled();
    j["checked"] = nullptr;
    j["value"] = nullptr;
    if (w->kind == Kind::Button && (w->style & 0x0F) != BS_PUSHBUTTON)
        j["checked"] = static_cast<const ButtonData*>(w->ctl.get())->check != 0;
    if (w->kind == Kind::Spin) j["value"] = static_cast<const SpinData*>(w->ctl.get())->value;
    j["fg"] = Hex(ForegroundLocked(w));
    std::string font = FontNameLocked(w);
    if (font.empty()) font = draw::FontName(*draw::DefaultFont());
    j["font"] = font;
    nlohmann::json children = nlohmann::json::array();
    if (w->kind == Kind::Menu) {
        for (const MenuItem& it : static_cast<const MenuData*>(w->ctl.get())->items) {
            // A separator is an item too: its id and no text.
            const bool separator = (it.style & MIS_SEPARATOR) != 0;
            children.push_back({{"class", "menuitem"},
                                {"id", it.id},
                                {"text", separator ? std::string() : cp850::ToUtf8(it.text)},
                                {"checked", (it.attr & MIA_CHECKED) != 0},
                                {"enabled", (it.attr & MIA_DISABLED) == 0}});
        }
    } else {
        for (const Window* c : w->children) children.push_back(Describe(c));
    }
    j["children"] = std::move(children);
    return j;
}

// The new picture is made in a file of its own in the dump's folder, never
// through a name someone else may have planted there.
void WriteDump(const std::string& path, const std::string& text) {
    std::string tmp = path + ".tmp.XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return;
    bool ok = true;
    for (size_t at = 0; ok && at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) at += size_t(n);
    }
    if (::close(fd) != 0 || !ok || std::rename(tmp.c_str(), path.c_str()) != 0) ::unlink(tmp.c_str());
}

}  // namespace

void DumpChanged() {
    g_dirty = true;
    ++g_changes;
    ActivityCv().notify_all();  // the writer waits there, for the change and for the threads to settle
}

uint64_t DumpsBuiltLocked() { return g_built; }

void WaitDumpLookedLocked(Lock& lk) {
    const uint64_t change = g_changes;
    g_lookedCv.wait(lk, [&] { return g_looked >= change || g_writerStop; });
}

std::string BuildDumpLocked() {
    nlohmann::json windows = nlohmann::json::array();
    for (const Window* w : Desktop()->children) windows.push_back(Describe(w));
    nlohmann::json root;
    root["windows"] = std::move(windows);
    return root.dump();
}

namespace {

// Never destroyed: the writer may still run while the process exits.
std::thread& g_writer = *new std::thread;

}  // namespace

void StartDumpWriter() {
    const char* env = std::getenv("OS2_PM_DUMP");
    if (!env || !*env) return;
    std::string path = env;
    // Sleeps until something changed; after a write it lets the next
    // changes gather for a fifth of a second.
    {
        Lock lk(PmMutex());
        g_writerStop = false;
        g_dirty = true;
    }
    g_writer = std::thread([path] {
        Lock lk(PmMutex());
        for (;;) {
            ActivityCv().wait(lk, [] {
                Looked();
                return g_writerStop || (g_dirty && SettledLocked());
            });
            if (g_writerStop) return;
            g_dirty = false;
            const std::string text = BuildDumpLocked();
            ++g_built;
            lk.unlock();
            WriteDump(path, text);
            lk.lock();
            // the gathering ends early only for a stop, so exit need not wait it out
            ActivityCv().wait_for(lk, std::chrono::milliseconds(200), [] { return g_writerStop; });
        }
    });
}

void StopDumpWriter() {
    if (!g_writer.joinable()) return;
    {
        Lock lk(PmMutex());
        g_writerStop = true;
    }
    ActivityCv().notify_all();
    g_lookedCv.notify_all();
    g_writer.join();
}

}  // namespace os2::pm
