// The PM core's start-up: the back-end, the built-in classes, the input
// thread and the dump writer.
#pragma once

namespace os2::pm {

// Starts the core the first time it is called; later calls return at once.
void StartOnce();

// Takes the core down to where it was before StartOnce: windows, queues,
// anchor blocks, handles, input state and the display back-end are gone.
// Only when no PM thread runs any more (a fresh start of the stand-in).
void Stop();

// Opens the user profile on a thread of its own, beside the rest of the
// start, for the program's first profile call to find open.
void OpenProfileBeside();

// Until the start's work beside the program (its faces, their check, the
// profile's opening) is done.
void WaitWarmed();

}  // namespace os2::pm
