/*
 * vantrel.cpp - the executable: the stand-in started, the globals at their
 * start values, then the program.
 * The one file of the program that sees past os2.h, since starting the
 * system is not an OS/2 call.
 */
#include "os2/system/system.h"
#include "vantrel.h"

int main(int argc, char* argv[])
{
    os2::system::Start();
    os2::system::OpenProfileEarly();
    InitGlobals();
    return VantrelMain(argc, argv);
}
