// Where the monitor window first comes up, on screens of every size and at
// every device scale: the template's place or a stored one, moved only as
// far as the window the layout makes needs to be wholly on the screen (a
// stored place: its top), and its title bar always on it.
#include <cctype>

#include "tests/ui/harness.h"
#include "vantrel.h"

namespace ui_test {
namespace {

enum class Want {
    Unmoved,      // where the template or the stored entry put it
    Whole,        // all of it on the screen
    TopAtTop,     // taller than the screen: its top edge at the screen's
    TopVisible,   // a stored place: the top 20 pixels on the screen, the whole width
};

struct Case {
    const char* what;
    int devW, devH;   // the screen in device pixels
    double scale;     // OS2_PM_SCALE: the program sees devW / scale logical pixels
    int disks;
    bool stored;      // a WindowPos entry with x, y, cx, cy; else -defaults
    LONG x, y, cx, cy;
    Want want;
};

std::vector<Disk> Disks(int n) {
    std::vector<Disk> d;
    for (int u = 0; u < n; ++u) d.push_back(Disk{u, "Zentro ZD" + std::to_string(800 + u)});
    return d;
}

class FirstPlace : public Vantrel, public ::testing::WithParamInterface<Case> {};

TEST_P(FirstPlace, KeepsTheWindowOnTheScreen) {
    const Case& c = GetParam();
    const int sw = int(c.devW / c.scale), sh = int(c.devH / c.scale);
    setenv("OS2_PM_SCREEN", (std::to_string(sw) + "x" + std::to_string(sh)).c_str(), 1);
    UseDisks(Disks(c.disks));
    if (c.stored) {
        const LONG entry[] = {c.x, c.y, c.cx, c.cy, 0, 0};
        const std::string data = "WP01" + std::string(reinterpret_cast<const char*>(entry), sizeof entry);
        ASSERT_TRUE(PrfWriteProfileData(HINI_USERPROFILE, APP_NAME, "WindowPos", (PVOID)data.data(), ULONG(data.size())));
        Start();
    } else {
        Start({"-defaults"});
    }
    const json f = MainFrame();
    ASSERT_FALSE(f.is_null());
    const int x = f["x"], y = f["y"], cx = f["cx"], cy = f["cy"];
    const int x0 = c.stored ? int(c.x) : 90, y0 = c.stored ? int(c.y) : 202;  // the template's place: 60, 101
    SCOPED_TRACE(std::string(c.what) + ": screen " + std::to_string(sw) + "x" + std::to_string(sh) + ", window at " +
                 std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(cx) + "x" + std::to_string(cy));
    switch (c.want) {
    case Want::Unmoved:
        EXPECT_EQ(x, x0);
        EXPECT_EQ(y, y0);
        break;
    case Want::Whole:
        ASSERT_LE(cy, sh);
        EXPECT_GE(x, 0);
        EXPECT_LE(x + cx, sw);
        EXPECT_GE(y, 0);
        EXPECT_LE(y + cy, sh);
        // no further than it must: a window above the screen's top comes down to it
        if (y0 + cy > sh) {
            EXPECT_EQ(y + cy, sh);
        }
        if (x0 + cx <= sw && x0 >= 0) {
            EXPECT_EQ(x, x0);
        }
        break;
    case Want::TopAtTop:
        ASSERT_GT(cy, sh);
        EXPECT_EQ(y + cy, sh) << "the title bar is off the screen";
        EXPECT_EQ(x, cx <= sw ? std::min(x0, sw - cx) : 0);
        break;
    case Want::TopVisible:
        EXPECT_GE(y + cy, 20) << "the window's top is below the screen";
        EXPECT_LE(y + cy, sh) << "the title bar is above the screen";
        EXPECT_GE(x, 0);
        if (cx <= sw) {
            EXPECT_LE(x + cx, sw);
        }
        break;
    }
    EXPECT_EQ(CloseWithF3(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, FirstPlace,
    ::testing::Values(
        Case{"template, scale 1", 1920, 1080, 1, 1, false, 0, 0, 0, 0, Want::Unmoved},
        Case{"template, scale 2", 1920, 1080, 2, 4, false, 0, 0, 0, 0, Want::Unmoved},
        Case{"template, scale 4", 1920, 1080, 4, 1, false, 0, 0, 0, 0, Want::Whole},
        Case{"template, scale 4, four disks", 1920, 1080, 4, 4, false, 0, 0, 0, 0, Want::Whole},
        Case{"template, scale 6", 1920, 1080, 6, 1, false, 0, 0, 0, 0, Want::Whole},
        Case{"template, scale 8", 1920, 1080, 8, 1, false, 0, 0, 0, 0, Want::TopAtTop},
        Case{"template, scale 8, four disks", 1920, 1080, 8, 4, false, 0, 0, 0, 0, Want::TopAtTop},
        Case{"stored, on the screen", 1024, 768, 1, 1, true, 123, 234, 150, 90, Want::Unmoved},
        Case{"stored far below, taller than it ends", 1920, 1080, 1, 1, true, 123, -50000, 150, 200,
             Want::TopVisible},
        Case{"stored far below, shorter than it ends", 1920, 1080, 1, 1, true, 123, -50000, 150, 20,
             Want::TopVisible},
        Case{"stored far above, shorter than it ends", 1920, 1080, 1, 4, true, 123, 50000, 150, 20,
             Want::TopVisible},
        Case{"stored far right, narrower than it ends", 1024, 768, 1, 4, true, 40000, 234, 20, 90,
             Want::TopVisible},
        Case{"stored, scale 8", 1920, 1080, 8, 1, true, 0, 0, 150, 90, Want::TopVisible}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name;
        for (const char* p = info.param.what; *p; ++p) name += std::isalnum((unsigned char)*p) ? *p : '_';
        return name;
    });

}  // namespace
}  // namespace ui_test
