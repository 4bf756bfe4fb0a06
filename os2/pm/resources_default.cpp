// An empty resource table for programs that have none of their own (tests).
// A program's res/ defines the real Os2Resources, which takes its place.
#include "os2.h"

extern "C" {
__attribute__((weak)) extern const RESOURCETABLE Os2Resources = {nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0};
}
