// Vantrel as it ships, under Xvfb with a real window manager (openbox):
// minimising, dragging, "Always on top" with the Setup dialog open, and
// closing through the window manager. Skipped where Xvfb, openbox or
// xdotool are not installed.
//
// Every wait sleeps on the X connection (property and structure changes
// on the root) and on inotify for the window dump, with a bound that fails
// the test.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <sys/inotify.h>
#include <sys/syscall.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/x11/xprops.h"
#include "tests/x11/xserver.h"

namespace {

using nlohmann::json;
using xtest::FindProgram;
using xtest::RunProgram;
using xtest::Spawn;

constexpr int kScreenH = 600;  // the helper's Xvfb is 800 x 600

std::string Fixture() {
    // counters whose growth itself grows: every refresh shows other rates
    std::string seq;
    for (long k = 0; k < 200; ++k) {
        const long n = 50 * k * (k + 1);
        seq += std::string(k ? "," : "") + "{\"reads\": " + std::to_string(n) + ", \"writes\": " +
               std::to_string(n / 10) + ", \"sectors_read\": " + std::to_string(n * 10) +
               ", \"sectors_written\": " + std::to_string(n) + "}";
    }
    return R"({"units": [{"unit": 0, "model": "Zentro ZD800A-01", "counters": {"sequence": [)" + seq +
           R"(]}, "smart": [{"rc": 0, "value": 0}]}]})";
}

class Openbox : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* p : {"openbox", "xdotool"})
            if (FindProgram(p).empty()) GTEST_SKIP() << p << " is not installed";
        std::string why;
        if (!xvfb_.Start(why, screen_)) GTEST_SKIP() << why;
        char tmpl[] = "/tmp/vantrel-openbox-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir_ = tmpl;
        // windows come and go while we look at them: their errors are expected
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        dpy_ = XOpenDisplay(xvfb_.display().c_str());
        ASSERT_TRUE(dpy_);
        root_ = DefaultRootWindow(dpy_);
        XSelectInput(dpy_, root_, PropertyChangeMask | SubstructureNotifyMask);
        inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(inotify_, 0);
        ASSERT_GE(inotify_add_watch(inotify_, dir_.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);

        posix_spawn_file_actions_t obout;
        posix_spawn_file_actions_init(&obout);
        posix_spawn_file_actions_addopen(&obout, 1, (dir_ + "/openbox.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&obout, 1, 2);
        if (windowManager_) openbox_ = Spawn({FindProgram("openbox"), "--sm-disable"}, &obout);
        posix_spawn_file_actions_destroy(&obout);
        if (windowManager_) StartWindowManager();
        std::ofstream(dir_ + "/disks.json") << Fixture();
        mkdir((dir_ + "/run").c_str(), 0700);
        StartProgram();
    }

    void StartWindowManager() {
        ASSERT_GT(openbox_, 0);
        ASSERT_TRUE(WaitUntil([&] { return RootHasWindowManager(); })) << "openbox did not start";
        ASSERT_TRUE(xtest::ProbeIsManaged(dpy_, root_, [&](const std::function<bool()>& pred, int ms) { return WaitUntil(pred, ms); }))
            << "openbox manages no window";
    }

    void StartProgram() {
        if (scale_.empty()) unsetenv("OS2_PM_SCALE");
        else setenv("OS2_PM_SCALE", scale_.c_str(), 1);
        const std::string env[] = {"OS2_PM=x11", "OS2_IBMS506=sim:" + dir_ + "/disks.json",
                                   "OS2_PM_DUMP=" + dir_ + "/dump.json", "XDG_CONFIG_HOME=" + dir_ + "/config",
                                   "XDG_RUNTIME_DIR=" + dir_ + "/run"};
        for (const std::string& e : env) {
            const size_t eq = e.find('=');
            setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        const std::string cwd = dir_;
        ASSERT_EQ(chdir(cwd.c_str()), 0);  // the log goes to the current directory
        posix_spawn_file_actions_t out;
        posix_spawn_file_actions_init(&out);
        posix_spawn_file_actions_addopen(&out, 1, (dir_ + "/output").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&out, 1, 2);
        vantrel_ = Spawn({VANTREL_PATH}, &out);
        posix_spawn_file_actions_destroy(&out);
        ASSERT_GT(vantrel_, 0);
        pidfd_ = int(syscall(SYS_pidfd_open, vantrel_, 0));  // readable when the program ends
        // The dump must show the window shown: one written before that still has
        // the template's size, and the controls where they were before the layout.
        ASSERT_TRUE(WaitUntil([&] {
            return (main_ = windowManager_ ? Client("Vantrel") : Named("Vantrel")) != 0 &&
                   [&] {
                       const json f = Frame("Vantrel");
                       return f.is_object() && f.value("visible", false);
                   }();
        }))
            << "no Vantrel window; the program said: " << Output();
        XSelectInput(dpy_, main_, PropertyChangeMask);  // WM_STATE
    }

    void TearDown() override {
        if (vantrel_ > 0) {
            kill(vantrel_, SIGKILL);
            waitpid(vantrel_, nullptr, 0);
        }
        if (openbox_ > 0) {
            kill(openbox_, SIGTERM);
            waitpid(openbox_, nullptr, 0);
        }
        if (dpy_) XCloseDisplay(dpy_);
        if (inotify_ >= 0) close(inotify_);
        if (pidfd_ >= 0) close(pidfd_);
        if (!dir_.empty() && !keep_) RunProgram({"/bin/rm", "-rf", dir_});
    }

    static posix_spawn_file_actions_t* Quiet() {
        static posix_spawn_file_actions_t actions;
        static bool made = false;
        if (!made) {
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
            made = true;
        }
        return &actions;
    }

    // Sleeps on the X connection and the dump's directory until pred holds
    // (checked after every change), for at most limitMs.
    bool WaitUntil(const std::function<bool()>& pred, int limitMs = 20000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        for (;;) {
            if (pred()) return true;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
            if (left <= 0) return false;
            if (XPending(dpy_) == 0) {
                pollfd fds[3] = {{ConnectionNumber(dpy_), POLLIN, 0}, {inotify_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
                poll(fds, pidfd_ >= 0 ? 3 : 2, int(left));
                if (fds[2].revents & POLLIN) {  // ended: readable for good from now on
                    close(pidfd_);
                    pidfd_ = -1;
                    return pred();
                }
            }
            while (XPending(dpy_) > 0) {
                XEvent e;
                XNextEvent(dpy_, &e);
            }
            char buf[4096];
            while (read(inotify_, buf, sizeof buf) > 0) {
            }
        }
    }

    std::vector<Window> WindowList(const char* property) {
        std::vector<Window> out;
        Atom type;
        int format;
        unsigned long n = 0, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy_, root_, XInternAtom(dpy_, property, False), 0, 1024, False, XA_WINDOW, &type,
                               &format, &n, &after, &data) == Success &&
            data) {
            const long* w = reinterpret_cast<const long*>(data);
            for (unsigned long i = 0; i < n; ++i) out.push_back(Window(w[i]));
        }
        if (data) XFree(data);
        return out;
    }
    bool RootHasWindowManager() { return !WindowList("_NET_SUPPORTING_WM_CHECK").empty(); }

    std::string Name(Window w) { return xtest::WindowName(dpy_, w); }

    // A top-level window of the root by title (0: none), without a window manager.
    Window Named(const std::string& title) {
        Window root, parent, *children = nullptr, found = 0;
        unsigned n = 0;
        XQueryTree(dpy_, root_, &root, &parent, &children, &n);
        for (unsigned i = 0; i < n && !found; ++i)
            if (Name(children[i]) == title) found = children[i];
        if (children) XFree(children);
        return found;
    }

    Window Client(const std::string& title) { return xtest::ClientByTitle(dpy_, root_, title); }

    // Position in the window manager's stacking order, bottom first (-1: not listed).
    int StackIndex(Window w) {
        const std::vector<Window> s = WindowList("_NET_CLIENT_LIST_STACKING");
        auto it = std::find(s.begin(), s.end(), w);
        return it == s.end() ? -1 : int(it - s.begin());
    }

    bool Iconic(Window w) {
        Atom state = XInternAtom(dpy_, "WM_STATE", False), type;
        int format;
        unsigned long n = 0, after;
        unsigned char* data = nullptr;
        bool iconic = false;
        if (XGetWindowProperty(dpy_, w, state, 0, 2, False, state, &type, &format, &n, &after, &data) == Success &&
            data && n >= 1)
            iconic = reinterpret_cast<const long*>(data)[0] == IconicState;
        if (data) XFree(data);
        return iconic;
    }

    std::string Output() {
        std::ifstream in(dir_ + "/output");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    json Dump() {
        std::ifstream in(dir_ + "/dump.json");
        std::stringstream ss;
        ss << in.rdbuf();
        json j = json::parse(ss.str(), nullptr, false);
        return j.is_discarded() ? json() : j;
    }
    json Frame(const std::string& text) {
        json d = Dump();
        if (!d.is_object()) return json();
        for (const json& w : d["windows"])
            if (w.value("class", "") == "frame" && w.value("text", "") == text) return w;
        return json();
    }
    static json Child(const json& w, const std::string& cls) {
        for (const json& c : w["children"])
            if (c.value("class", "") == cls) return c;
        return json();
    }
    // The texts of the monitor window's controls: they change at every refresh.
    std::string Figures() {
        json f = Frame("Vantrel");
        std::string out;
        if (f.is_null()) return out;
        for (const json& c : f["children"]) out += c.value("text", "") + "|";
        return out;
    }

    // xdotool works in X coordinates: y from the top.
    static std::string Xy(int y) { return std::to_string(kScreenH - 1 - y); }
    void Activate(Window w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2;  // from a pager, as a person choosing it in a task list
        XSendEvent(dpy_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XFlush(dpy_);
    }
    int Xdotool(const std::vector<std::string>& args) {
        std::vector<std::string> argv{FindProgram("xdotool")};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv);
    }
    // Right button on the window, then a menu item by its mnemonic.
    void MenuChoice(const json& frame, const std::string& key) {
        const int x = frame["x"].get<int>() + 10, y = frame["y"].get<int>() + 10;
        ASSERT_EQ(Xdotool({"mousemove", std::to_string(x), Xy(y), "click", "3"}), 0);
        ASSERT_TRUE(WaitUntil([&] {
            json d = Dump();
            if (!d.is_object()) return false;
            for (const json& w : d["windows"])
                if (w.value("class", "") == "menu" && w.value("visible", false)) return true;
            return false;
        })) << "no menu";
        ASSERT_EQ(Xdotool({"key", key}), 0);
    }

    int ProgramEnd(int limitMs = 20000) {
        int status = 0;
        if (!WaitUntil([&] { return waitpid(vantrel_, &status, WNOHANG) == vantrel_; }, limitMs)) return -1;
        vantrel_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    bool ProfileValue(const char* key, uint32_t& value) {
        sqlite3* db = nullptr;
        bool found = false;
        if (sqlite3_open_v2((dir_ + "/config/os2/user.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT value FROM profile WHERE app = 'Vantrel' AND key = ?", -1, &st,
                                   nullptr) == SQLITE_OK) {
                sqlite3_bind_text(st, 1, key, -1, SQLITE_STATIC);
                if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_bytes(st, 0) == 4) {
                    std::memcpy(&value, sqlite3_column_blob(st, 0), 4);
                    found = true;
                }
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return found;
    }

    // Set by a derived fixture before SetUp.
    bool windowManager_ = true;
    std::string scale_;  // OS2_PM_SCALE, empty: unset
    std::string screen_ = "800x600x24";

    xtest::Xvfb xvfb_;
    std::string dir_;
    Display* dpy_ = nullptr;
    Window root_ = 0;
    Window main_ = 0;
    int inotify_ = -1;
    int pidfd_ = -1;
    pid_t openbox_ = -1, vantrel_ = -1;
    bool keep_ = std::getenv("VANTREL_KEEP_TEST_DIR");  // to look at what a failed run left
};

TEST_F(Openbox, MinimiseIconifiesAndTheTaskListKeepsIt) {
    json minmax = Child(Frame("Vantrel"), "minmax");
    ASSERT_FALSE(minmax.is_null());
    const int x = minmax["x"].get<int>() + minmax["cx"].get<int>() / 2;
    const int y = minmax["y"].get<int>() + minmax["cy"].get<int>() / 2;
    ASSERT_EQ(Xdotool({"mousemove", std::to_string(x), Xy(y), "click", "1"}), 0);
    ASSERT_TRUE(WaitUntil([&] { return Iconic(main_); })) << "not iconified";
    EXPECT_EQ(Client("Vantrel"), main_) << "gone from the task list";
    // chosen in the task list, it comes back
    Activate(main_);
    EXPECT_TRUE(WaitUntil([&] { return !Iconic(main_); })) << "not restored";
}

TEST_F(Openbox, ADragMovesTheWindow) {
    const json before = Frame("Vantrel");
    // a point on the group box's caption line, away from the columns
    const int x = before["x"].get<int>() + 10, y = before["y"].get<int>() + 10;
    ASSERT_EQ(Xdotool({"mousemove", std::to_string(x), Xy(y), "mousedown", "1"}), 0);
    // the window manager takes the drag over: move in steps, as a hand does
    for (int step = 1; step <= 4; ++step)
        ASSERT_EQ(Xdotool({"mousemove", std::to_string(x + 25 * step), Xy(y - 20 * step)}), 0);
    ASSERT_EQ(Xdotool({"mouseup", "1"}), 0);
    ASSERT_TRUE(WaitUntil([&] {
        json f = Frame("Vantrel");
        return !f.is_null() && f["x"] == before["x"].get<int>() + 100 && f["y"] == before["y"].get<int>() - 80;
    })) << "the window did not follow: " << Frame("Vantrel")["x"] << "," << Frame("Vantrel")["y"];
    // the program still takes clicks afterwards: the menu opens
    MenuChoice(Frame("Vantrel"), "Escape");
}

TEST_F(Openbox, OnTopKeepsTheSetupDialogAboveForThreeRefreshes) {
    Activate(main_);
    ASSERT_TRUE(WaitUntil([&] { return WindowList("_NET_ACTIVE_WINDOW") == std::vector<Window>{main_}; }));
    ASSERT_EQ(Xdotool({"key", "ctrl+a"}), 0);
    MenuChoice(Frame("Vantrel"), "s");  // ~Setup...
    Window setup = 0;
    ASSERT_TRUE(WaitUntil([&] { return (setup = Client("Setup")) != 0; })) << "no Setup dialog";
    Window owner = 0;
    EXPECT_TRUE(XGetTransientForHint(dpy_, setup, &owner));
    EXPECT_EQ(owner, main_);
    for (int tick = 1; tick <= 3; ++tick) {
        const std::string figures = Figures();
        ASSERT_TRUE(WaitUntil([&] { return Figures() != figures; }, 30000)) << "no refresh " << tick;
        // the raise of the tick has reached the window manager once it is listed after it
        XSync(dpy_, False);
        EXPECT_GT(StackIndex(setup), StackIndex(main_)) << "Setup under the monitor window at refresh " << tick;
        EXPECT_GE(StackIndex(main_), 0);
    }
    ASSERT_EQ(Xdotool({"key", "Escape"}), 0);
    EXPECT_TRUE(WaitUntil([&] { return Client("Setup") == 0; }));
    // a picture for a person to look at
    if (const char* png = std::getenv("VANTREL_TEST_PICTURES"))
        RunProgram({"/bin/sh", "-c", std::string("import -window root ") + png + "/openbox.png 2>/dev/null"});
}

TEST_F(Openbox, ClosingThroughTheWindowManagerSavesTheSettings) {
    Activate(main_);
    ASSERT_TRUE(WaitUntil([&] { return WindowList("_NET_ACTIVE_WINDOW") == std::vector<Window>{main_}; }));
    ASSERT_EQ(Xdotool({"key", "ctrl+a"}), 0);  // "Always on top", to be saved
    ASSERT_TRUE(WaitUntil([&] { return Frame("Vantrel").is_object(); }));
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = main_;
    e.xclient.message_type = XInternAtom(dpy_, "_NET_CLOSE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[1] = 2;  // from a pager
    // the key reaches the program before the close: wait for its mark in the menu
    ASSERT_TRUE(WaitUntil([&] {
        json d = Dump();
        if (!d.is_object()) return false;
        for (const json& w : d["windows"])
            if (w.value("class", "") == "menu")
                for (const json& it : w["children"])
                    if (it.value("id", 0) == 1) return it.value("checked", false) == true;
        return false;
    })) << "Ctrl+A was not taken";
    XSendEvent(dpy_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(dpy_);
    EXPECT_GE(ProgramEnd(), 0) << "the program did not end";
    uint32_t options = 0;
    ASSERT_TRUE(ProfileValue("Options", options)) << "nothing saved";
    EXPECT_EQ(options & 0x02, 0x02u) << "Always on top not saved";
    uint32_t refresh = 0;
    EXPECT_TRUE(ProfileValue("Refresh", refresh));
}

// The same program at device scale 1 and 2 on a bare X server: at 2 the
// window is exactly twice as wide and high, and the window dump, in
// logical coordinates, reads the same.
class Scaled : public Openbox {
protected:
    void SetUp() override {
        windowManager_ = false;
        scale_ = "1";
        screen_ = "1600x1200x24";
        Openbox::SetUp();
    }
    // x, y, cx, cy of every window in the dump, in order
    static void Geometry(const json& w, std::vector<int>& out) {
        for (const char* k : {"x", "y", "cx", "cy"}) out.push_back(w.value(k, -1));
        if (w.contains("children"))
            for (const json& c : w["children"]) Geometry(c, out);
    }
    std::vector<int> DumpGeometry() {
        std::vector<int> out;
        json d = Dump();
        if (d.is_object())
            for (const json& w : d["windows"]) Geometry(w, out);
        return out;
    }
    std::pair<int, int> XSize() {
        XWindowAttributes wa{};
        XGetWindowAttributes(dpy_, main_, &wa);
        return {wa.width, wa.height};
    }
    void Close() {
        // F3 sent to the window itself: without a window manager nothing else gives it the keyboard
        for (int type : {KeyPress, KeyRelease}) {
            XEvent e{};
            e.xkey.type = type;
            e.xkey.display = dpy_;
            e.xkey.window = main_;
            e.xkey.root = root_;
            e.xkey.same_screen = True;
            e.xkey.keycode = XKeysymToKeycode(dpy_, XK_F3);
            XSendEvent(dpy_, main_, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
        }
        XFlush(dpy_);
        ASSERT_GE(ProgramEnd(), 0) << "F3 did not end it";
    }
    void Picture(const std::string& name) {
        if (const char* png = std::getenv("VANTREL_TEST_PICTURES"))
            RunProgram({"/bin/sh", "-c", "import -window root " + std::string(png) + "/" + name + " 2>/dev/null"});
    }
};

TEST_F(Scaled, TwiceTheScaleIsTwiceTheWindowAndTheSameDump) {
    const json frame1 = Frame("Vantrel");
    const std::vector<int> geometry1 = DumpGeometry();
    const auto size1 = XSize();
    EXPECT_EQ(size1.first, frame1["cx"].get<int>());
    EXPECT_EQ(size1.second, frame1["cy"].get<int>());
    Picture("scale1.png");
    Close();

    scale_ = "2";
    unlink((dir_ + "/dump.json").c_str());
    main_ = 0;
    StartProgram();
    ASSERT_NE(main_, 0u);
    EXPECT_EQ(DumpGeometry(), geometry1) << "the dump moved with the scale";
    const auto size2 = XSize();
    EXPECT_EQ(size2.first, 2 * size1.first);
    EXPECT_EQ(size2.second, 2 * size1.second);
    Picture("scale2.png");
    Close();
}

// ---------------------------------------------------------------- keys, focus and the first place
// The keyboard as a desktop user has it, the focus leaving for another
// program's window, and where a window first comes up at a high scale.

class Keyboard : public Openbox {
protected:
    // Another program's window, managed and chosen in the task list: the
    // monitor window loses the keyboard to it.
    Window OtherProgram() {
        if (!other_) {
            other_ = XCreateSimpleWindow(dpy_, root_, 600, 400, 150, 100, 0, 0, 0xFFFFFF);
            XChangeProperty(dpy_, other_, XInternAtom(dpy_, "_NET_WM_NAME", False),
                            XInternAtom(dpy_, "UTF8_STRING", False), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>("other"), 5);
            XMapWindow(dpy_, other_);
            XFlush(dpy_);
            EXPECT_TRUE(WaitUntil([&] { return Client("other") == other_; })) << "the other window is not managed";
        }
        return other_;
    }
    // Chosen once the server has given it the keyboard too: the window
    // manager may name it active before that, and input sent meanwhile
    // would reach the program before its focus does.
    bool Choose(Window w) {
        Activate(w);
        return WaitUntil([&] { return WindowList("_NET_ACTIVE_WINDOW") == std::vector<Window>{w} && HasFocus(w); });
    }
    bool HasFocus(Window w) {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(dpy_, &focus, &revert);
        // the window or one inside it
        while (focus != 0 && focus != PointerRoot && focus != root_) {
            if (focus == w) return true;
            Window rootOf = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            if (!XQueryTree(dpy_, focus, &rootOf, &parent, &children, &n)) return false;
            if (children) XFree(children);
            focus = parent;
        }
        return false;
    }
    bool MenuShown() {
        json d = Dump();
        if (!d.is_object()) return false;
        for (const json& w : d["windows"])
            if (w.value("class", "") == "menu" && w.value("visible", false)) return true;
        return false;
    }
    bool TipShown() {
        json d = Dump();
        if (!d.is_object()) return false;
        for (const json& w : d["windows"])
            if (w.value("text", "") == "Floating Help" && w.value("visible", false)) return true;
        return false;
    }
    bool Running() { return vantrel_ > 0 && waitpid(vantrel_, nullptr, WNOHANG) == 0; }

    Window other_ = 0;
};

// Shift+F10 and the Menu key open the pop-up menu; Esc then closes the
// menu, not the program.
TEST_F(Keyboard, ShiftF10AndTheMenuKeyOpenThePopupMenu) {
    ASSERT_TRUE(Choose(main_));
    for (const char* key : {"shift+F10", "Menu"}) {
        SCOPED_TRACE(key);
        ASSERT_EQ(Xdotool({"key", key}), 0);
        EXPECT_TRUE(WaitUntil([&] { return MenuShown(); })) << "no menu";
        ASSERT_EQ(Xdotool({"key", "Escape"}), 0);
        EXPECT_TRUE(WaitUntil([&] { return !MenuShown(); })) << "the menu stays";
        ASSERT_TRUE(Running()) << "Esc ended the program";
    }
}

// F3 pressed in another window and held while the monitor window gets the
// keyboard (a key that closed another program, or one a script left down)
// does not end it by repeating; pressed again, it does.
TEST_F(Keyboard, AKeyHeldFromBeforeTheFocusActsOnlyWhenPressedAgain) {
    ASSERT_TRUE(Choose(OtherProgram()));
    ASSERT_EQ(Xdotool({"keydown", "F3"}), 0);
    ASSERT_TRUE(Choose(main_));
    // a refresh later the key has repeated many times over
    const std::string figures = Figures();
    WaitUntil([&] { return Figures() != figures; }, 30000);
    EXPECT_TRUE(Running()) << "the held key ended the program";
    ASSERT_EQ(Xdotool({"keyup", "F3"}), 0);
    ASSERT_EQ(Xdotool({"key", "F3"}), 0);
    EXPECT_GE(ProgramEnd(), 0) << "F3 pressed again did not end it";
}

// The pointer resting on a column shows the tip; another program's window
// taking the keyboard ends it, though the pointer stays on the column.
TEST_F(Keyboard, TheTipEndsWhenAnotherProgramTakesTheKeyboard) {
    OtherProgram();
    ASSERT_TRUE(Choose(main_));
    const json f = Frame("Vantrel");
    // the first column's middle, on the Reads row
    const int x = f["x"].get<int>() + 12 * 6 + 3 + 4 + 20, y = f["y"].get<int>() + 5 * 15 + 14;
    ASSERT_EQ(Xdotool({"mousemove", std::to_string(x), Xy(y)}), 0);
    ASSERT_EQ(Xdotool({"mousemove", std::to_string(x + 1), Xy(y)}), 0);
    ASSERT_TRUE(WaitUntil([&] { return TipShown(); })) << "no tip";
    ASSERT_TRUE(Choose(other_));
    EXPECT_TRUE(WaitUntil([&] { return !TipShown(); })) << "the tip stays while another program has the keyboard";
    EXPECT_TRUE(Running());
}

// 1920 x 1080 at scale 4 and 8 on a bare X server, the template's place:
// the window lies wholly on the screen at 4 (at 4 it came up 360 pixels
// above it); at 8, taller than the screen, its top is the screen's.
class HighScale : public Scaled {
protected:
    void SetUp() override {
        windowManager_ = false;
        scale_ = "4";
        screen_ = "1920x1080x24";
        Openbox::SetUp();
    }
    // x, y, width and height on the root, in device pixels
    std::vector<int> XPlace() {
        XWindowAttributes wa{};
        XGetWindowAttributes(dpy_, main_, &wa);
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(dpy_, main_, root_, 0, 0, &rx, &ry, &child);
        return {rx, ry, wa.width, wa.height};
    }
};

TEST_F(HighScale, TheFirstPlaceIsOnTheScreen) {
    std::vector<int> p = XPlace();
    SCOPED_TRACE("at scale 4: " + std::to_string(p[0]) + "," + std::to_string(p[1]) + " " + std::to_string(p[2]) +
                 "x" + std::to_string(p[3]));
    ASSERT_LE(p[3], 1080);
    EXPECT_GE(p[0], 0);
    EXPECT_GE(p[1], 0);
    EXPECT_LE(p[0] + p[2], 1920);
    EXPECT_LE(p[1] + p[3], 1080);
    Close();

    scale_ = "8";
    unlink((dir_ + "/dump.json").c_str());
    main_ = 0;
    StartProgram();
    ASSERT_NE(main_, 0u);
    p = XPlace();
    SCOPED_TRACE("at scale 8: " + std::to_string(p[0]) + "," + std::to_string(p[1]) + " " + std::to_string(p[2]) +
                 "x" + std::to_string(p[3]));
    ASSERT_GT(p[3], 1080);
    EXPECT_EQ(p[1], 0) << "the title bar is off the screen";
    EXPECT_GE(p[0], 0);
    Close();
}

// A stand-in setting the display does not understand is named in the
// message, not taken for a display that cannot be opened; it is found
// before any X server is asked (there is none at :4711).
TEST(Settings, ABadDisplaySettingIsNamed) {
    const struct {
        const char* pm;
        const char* var;
        const char* value;
    } cases[] = {{"x11", "OS2_PM_SCALE", "9"}, {"x11", "OS2_PM_SCALE", "two"}, {"headless", "OS2_PM_SCREEN", "9x"}};
    char tmpl[] = "/tmp/vantrel-setting-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    const std::string dir = tmpl, out = dir + "/output";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.var) + "=" + c.value);
        const std::string cmd = "cd " + dir + " && env -u OS2_PM_SCALE -u OS2_PM_SCREEN OS2_PM=" + c.pm +
                                " DISPLAY=:4711 XDG_CONFIG_HOME=" + dir + " XDG_RUNTIME_DIR=" + dir + " " + c.var +
                                "='" + c.value + "' " + VANTREL_PATH + " >" + out + " 2>&1";
        EXPECT_EQ(RunProgram({"/bin/sh", "-c", cmd}), 1);
        std::ifstream in(out);
        std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(said.rfind(std::string(c.var) + "=\"" + c.value + "\"", 0), 0u) << said;
        EXPECT_EQ(said.find("(OS2_PM)"), std::string::npos) << said;
    }
    RunProgram({"/bin/rm", "-rf", dir});
}

}  // namespace
