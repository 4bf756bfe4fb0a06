// The stand-in's start: the one place that knows every layer, so it can
// take down what a run left and register the drivers the stand-in carries.
#include "os2/system/system.h"

#include "os2/dos/clock.h"
#include "os2/dos/device.h"
#include "os2/dos/handles.h"
#include "os2/drivers/ibms506/ibms506.h"
#include "os2/dos/queue.h"
#include "os2/pm/startup.h"

namespace os2::system {

void Start() {
    pm::Stop();
    CloseAllHandles();
    CloseAllQueues();
    ForgetDevices();
    clock::Reset();
    RegisterDevice("IBMS506$", ibms506::OpenIbms506);
}

void OpenProfileEarly() { pm::OpenProfileBeside(); }

}  // namespace os2::system
