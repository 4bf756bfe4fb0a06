// The terminal itself, apart from what is drawn on it: taking it (raw
// mode, alternate screen, cursor hidden, mouse reports on), writing to
// it, and giving it back on every way out (at exit, on every signal that
// ends the process, after a trap report, when the terminal goes away),
// and for a stop from outside until the continue.
//
// Writes never wait for the terminal: what it does not take at once is
// queued, and the one who draws asks Behind() before making more, so a
// terminal nobody reads holds up nobody and costs one frame at most.
// Giving the terminal back is tried for a moment and then given up.
//
// While the terminal is taken nothing else writes to it: standard error
// is held and shown once the terminal is back; standard output, when it
// is a terminal, refuses writes (ENOSPC), so a caller can say elsewhere
// what it could not print.
#pragma once

#include <locale.h>

#include <cstddef>
#include <string>

namespace os2::tty {

// Takes the terminal the program runs in: its descriptor (non-blocking),
// or -1 and why not. A terminal that TERM says cannot address its cursor,
// or no TERM at all, is refused.
int TakeTerminal(std::string& error);

// The read end of a pipe that gets one byte for each SIGWINCH, SIGCONT
// and SIGTSTP (the signal's number), and a 0 when writes were queued.
int SignalPipe();

// The 8-bit character set keys come in (the locale's), or null for UTF-8.
locale_t InputCharset();

// Queues bytes for the terminal (UTF-8 glyphs and escape sequences) and
// writes what it takes now. Glyphs are written in the locale's character
// set; a line or sign it has none for in ASCII. Nothing once the
// terminal is given back.
void Send(const std::string& bytes);
// A bell, unless the terminal is behind (a late bell tells nothing).
void Bell();
// Whether written bytes are still queued.
bool Behind();
// Writes what the terminal takes of the queue now; true when none is left.
bool Flush();

// For a SIGTSTP from outside: gives the terminal back and stops the
// process; returns once it is continued (RetakeTerminal then).
void StopForTheShell();

// After a continue: the terminal taken again when it was given back for
// the stop, or its settings made again (a shell may have changed them),
// while the program is in the terminal's foreground. True when the
// screen must be drawn whole.
bool RetakeTerminal();

// Gives the terminal back at once. Async-signal-safe.
void RestoreTerminal();
// Gives it back for good after any write under way (at exit).
void GiveBackTerminal();

}  // namespace os2::tty
