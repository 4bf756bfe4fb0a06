// The terminal itself, apart from what is drawn on it: taking it (raw
// mode, alternate screen, cursor hidden, mouse reports on), writing to
// it, and giving it back on every way out (at exit, on the signals that
// end the process, after a trap report, when the terminal goes away).
// Messages written to standard error while the terminal is taken are held
// and shown once it is back.
#pragma once

#include <cstddef>
#include <string>

namespace os2::tty {

// Takes the terminal the program runs in: its descriptor, or -1 and why not.
int TakeTerminal(std::string& error);

// The read end of a pipe that gets one byte, the signal's number, for
// each SIGWINCH and SIGCONT.
int SignalPipe();

// Writes to the terminal while it is taken, one writer at a time; nothing
// once it is given back.
void WriteTerminal(const char* p, size_t n);

// After a stop: raw mode and the alternate screen again (a shell may have
// changed the settings meanwhile).
void RetakeTerminal();

// Gives the terminal back at once. Async-signal-safe.
void RestoreTerminal();

// Gives it back once a write under way has ended (a second at most).
void RestoreAfterWrites();

}  // namespace os2::tty
