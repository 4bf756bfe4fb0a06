// TERM looked up in the terminal database (terminfo.h). Its header's
// capability macros stay in this file.
#include "os2/pm/tty/terminfo.h"

#include <curses.h>
#include <term.h>

namespace os2::tty::terminfo {

bool CanAddressCursor(const char* term, std::string& why) {
    if (!term || !*term) {
        why = "TERM is not set, so the kind of terminal is unknown: set it to the terminal's type "
              "(TERM=xterm-256color, say)";
        return false;
    }
    int err = 0;
    if (setupterm(term, -1, &err) != OK) return true;  // not in the database
    const char* cup = tigetstr("cup");
    const bool fits = cup && cup != reinterpret_cast<const char*>(-1) && tigetflag("hc") <= 0 && tigetflag("gn") <= 0;
    del_curterm(cur_term);
    if (!fits)
        why = std::string("TERM=\"") + term +
              "\" is a terminal without cursor addressing, which the windows need: run in a terminal "
              "that has it (TERM=xterm-256color, say)";
    return fits;
}

}  // namespace os2::tty::terminfo
