// Device drivers behind "\DEV\..." names. DosOpen finds the driver by its
// name and asks it for an open instance; DosDevIOCtl hands requests to it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "os2.h"

namespace os2 {

class Device {
public:
    virtual ~Device() = default;
    // pcbParmLen and pcbDataLen are in/out, as DosDevIOCtl passes them.
    virtual APIRET IOCtl(ULONG category, ULONG function, void* pParams, ULONG cbParmLenMax, ULONG* pcbParmLen,
                         void* pData, ULONG cbDataLenMax, ULONG* pcbDataLen) = 0;
};

// Opens one instance of a driver; a nonzero result fails the DosOpen.
using DeviceOpener = std::function<APIRET(std::unique_ptr<Device>& out)>;

// name is the device's name without "\DEV\", compared without regard to
// case ("IBMS506$"). Registering a name again replaces its opener (tests
// put fakes in place this way). The Control Program knows no driver of its
// own: os2/system registers the ones the stand-in carries.
void RegisterDevice(const std::string& name, DeviceOpener opener);
// Forgets every driver (a fresh start of the stand-in).
void ForgetDevices();

}  // namespace os2
