// What the terminal database says of TERM: whether the terminal can put
// its cursor anywhere, which a desktop in cells needs.
#pragma once

#include <string>

namespace os2::tty::terminfo {

// False, and why, when TERM is unset or empty, or names a terminal the
// database knows to have no cursor addressing (dumb, hard-copy, generic
// ones). A TERM the database does not know is given the benefit of the
// doubt: the back-end writes what xterm-like terminals understand.
bool CanAddressCursor(const char* term, std::string& why);

}  // namespace os2::tty::terminfo
