// Converts characters after the process's static destructors have run, as
// a thread that reads input does while the main thread ends the process:
// the code page tables must still be whole then.
#include <cstdlib>
#include <unistd.h>

#include "os2/base/cp850.h"

namespace {

void ConvertAtExit() {
    // Handlers registered before a static's construction run after its destruction.
    const bool whole = os2::cp850::FromUnicode(U'\u00E9') == 0x82 && os2::cp850::FromUnicode(U'\u00B0') == 0xF8 &&
                       os2::cp850::FromUnicode(U'\u20AC') == -1 && os2::cp850::FromUtf8("\u00E9") == "\x82";
    if (!whole) _exit(1);
}

}  // namespace

int main() {
    std::atexit(ConvertAtExit);
    return os2::cp850::FromUnicode(U'\u00E9') == 0x82 ? 0 : 1;
}
