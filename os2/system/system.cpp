// The stand-in's start: the one place that knows every layer, so it can
// take down what a run left and register the drivers the stand-in carries.
#include "system.h"

#include "clock.h"
#include "device.h"
#include "handles.h"
#include "ibms506.h"
#include "queue.h"
#include "startup.h"

namespace os2::system {

void Start() {
    pm::Stop();
    CloseAllHandles();
    CloseAllQueues();
    ForgetDevices();
    clock::Reset();
    RegisterDevice("IBMS506$", ibms506::OpenIbms506);
}

}  // namespace os2::system
