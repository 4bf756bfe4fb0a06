/*
 * main.cpp - start-up: Presentation Manager for the first thread, the
 * command line, the driver, discovery, the search for the temperature tool,
 * then the monitor window as a modal dialog (ui/window.cpp) until it closes.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vantrel.h"

// Takes the program from its command line to the close of the monitor window. VantrelMain sets up
// the message queue first, because its failures are shown in message boxes, then reads the
// options, opens the driver and looks for units. Later failures and the normal end meet at the
// teardown label, with rc as the exit status; an unknown option returns 1 before the driver is
// opened.
HAB hab;
HMQ hmq;
LONG resetini;
LONG logdiscovery;
char SearchResult[260];
BOOL SmartmonFound;

#define MB_STYLE (MB_OK | MB_ICONHAND | MB_MOVEABLE)

/* whole-word comparison without regard to letter case */
static int SameOption(const char* arg, const char* option)
{
    for (; *arg && *option; arg++, option++) {
        // Only the argument is folded to lower case, so the option passed in must already be lower
        // case.
        char a = *arg, o = *option;
        if (a >= 'A' && a <= 'Z')
            a += 'a' - 'A';
        if (a != o)
            return 0;
    }
    // Both strings must end together: "-default" stops with the "s" of "-defaults" left over and
    // does not match.
    return *arg == 0 && *option == 0;
}

/* the box names the argument whole, however long it is */
static void UnknownOption(const char* arg)
{
    static const char fmt[] =
        "Unknown option \"%s\"\nI understand \"-defaults\" and \"-logdiscovery\",not much else.";
    char tmp[100];
    // sizeof fmt already counts the closing null. If malloc fails, the message is cut to fit tmp.
    size_t need = sizeof fmt + strlen(arg);
    char* text = need > sizeof tmp ? (char*)malloc(need) : NULL;

    if (text)
        snprintf(text, need, fmt, arg);
    else
        snprintf(tmp, sizeof tmp, fmt, arg);
    WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text ? text : tmp, "Error!!", 1, MB_STYLE);
    free(text);
}

int VantrelMain(int argc, char* argv[])
{
    EXCEPTIONREGISTRATIONRECORD reg;
    APIRET rc = 0;
    ULONG ActionTaken;
    char temp[300];
    ULONG result;
    // Tells teardown whether there is a handle to close, since a failed open goes there too.
    BOOL opened = FALSE;

    reg.prev_structure = 0;
    reg.ExceptionHandler = MYHANDLER;
    // The record lies in this stack frame, so it must be unset before each return.
    DosSetExceptionHandler(&reg);

    hab = WinInitialize(0);
    hmq = WinCreateMsgQueue(hab, 0);

    for (int i = 1; i < argc; i++) {
        if (SameOption(argv[i], "-defaults"))
            resetini = 1;
        else if (SameOption(argv[i], "-logdiscovery"))
            logdiscovery = 1;
        else {
            UnknownOption(argv[i]);
            DosUnsetExceptionHandler(&reg);
            return 1;
        }
    }

    rc = DosOpen(DRIVER_DEVICE, &hDevice, &ActionTaken, 0, FILE_SYSTEM, OPEN_ACTION_OPEN_IF_EXISTS,
                 OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYNONE | OPEN_ACCESS_READONLY, NULL);
    if (rc != 0) {
        WinMessageBox(HWND_DESKTOP, HWND_DESKTOP,
                      "Could not open \\DEV\\IBMS506$. Are you sure you have DANIS506.ADD loaded?",
                      "DANIS506 check?", 0, MB_STYLE);
        goto teardown;
    }
    opened = TRUE;

    GetValidUnits();
    if (NumUnits == 0) {
        WinMessageBox(HWND_DESKTOP, HWND_DESKTOP,
                      "You don't appear to have any hard disks controlled by DANIS506.ADD", "DANIS506 check?",
                      0, MB_STYLE);
        goto teardown;
    }

    // SEARCH_ENVIRONMENT makes "PATH" the name of a variable to search, not a path itself.
    rc = DosSearchPath(SEARCH_CUR_DIRECTORY | SEARCH_ENVIRONMENT | SEARCH_IGNORENETERRS, "PATH", SMARTMON_EXE,
                       (PBYTE)SearchResult, sizeof SearchResult);
    if (rc == 0) {
        // The longest path fits: 30 characters before it, 259 of path, a line feed and the null
        // make 291 of 300.
        snprintf(temp, sizeof temp, "Temperature checking will use %s\n", SearchResult);
        Logit(temp);
        SmartmonFound = 1;
    } else {
        snprintf(temp, 100, "Smartmon.exe check rc=%d\n", (int)rc);
        Logit(temp);
        SmartmonFound = 0;
    }

    result = WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, ClientWndProc, NULLHANDLE, IDD_MAIN, NULL);
    (void)result;

teardown:
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    if (opened)
        DosClose(hDevice);

    DosUnsetExceptionHandler(&reg);
    return (int)rc;
}
