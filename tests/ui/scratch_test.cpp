/*
 * Starts the program without choosing any disks, prints its host windows, the active, focus and
 * main windows and the main frame without children, then presses F3 and prints whether it
 * finished; nothing is asserted.
 */
#include "harness.h"
#include "headless.h"
#include "testing.h"
#include "vantrel.h"
namespace ui_test {
TEST_F(Vantrel, Scratch) {
    Start();
    for (auto& h : os2::headless::Hosts()) printf("host %lu popup %d vis %d focus %d '%s' %d,%d %dx%d\n", (unsigned long)h.id, h.popup, h.visible, h.focused, h.title.c_str(), h.x,h.y,h.cx,h.cy);
    printf("active %u focus %u mainwin %u\n", WinQueryActiveWindow(HWND_DESKTOP), WinQueryFocus(HWND_DESKTOP), mainwin);
    { json f = MainFrame(); f["children"] = 0; printf("%s\n", f.dump().c_str()); }
    os2::headless::Key(VK_F3);
    Idle();
    printf("done %d\n", (int)Finished());
}
}
