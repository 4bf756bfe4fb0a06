// "\DEV\name": the registry of device drivers and the handle object of an
// open device instance, which hands every request to its driver.
#include <map>
#include <mutex>
#include <strings.h>

#include "os2/dos/device.h"
#include "os2/dos/handles.h"

namespace os2 {
namespace {

struct NoCase {
    bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};

std::mutex registryLock;

std::map<std::string, DeviceOpener, NoCase>& Registry() {
    static std::map<std::string, DeviceOpener, NoCase> registry;
    return registry;
}

class DeviceHandle : public HandleObject {
public:
    explicit DeviceHandle(std::unique_ptr<Device> device) : device_(std::move(device)) {}
    APIRET IOCtl(ULONG category, ULONG function, void* pParams, ULONG cbParmLenMax, ULONG* pcbParmLen, void* pData,
                 ULONG cbDataLenMax, ULONG* pcbDataLen) override {
        return device_->IOCtl(category, function, pParams, cbParmLenMax, pcbParmLen, pData, cbDataLenMax, pcbDataLen);
    }

private:
    std::unique_ptr<Device> device_;
};

}  // namespace

void RegisterDevice(const std::string& name, DeviceOpener opener) {
    std::lock_guard<std::mutex> g(registryLock);
    Registry()[name] = std::move(opener);
}

void ForgetDevices() {
    std::lock_guard<std::mutex> g(registryLock);
    Registry().clear();
}

APIRET OpenDevice(const std::string& name, std::shared_ptr<HandleObject>& out) {
    DeviceOpener opener;
    {
        std::lock_guard<std::mutex> g(registryLock);
        auto it = Registry().find(name);
        if (it == Registry().end() || !it->second) return ERROR_FILE_NOT_FOUND;
        opener = it->second;
    }
    // Opened outside the lock: a driver may take its time (a fixture, sysfs).
    std::unique_ptr<Device> device;
    APIRET rc = opener(device);
    if (rc != NO_ERROR) return rc;
    if (!device) return ERROR_OPEN_FAILED;
    out = std::make_shared<DeviceHandle>(std::move(device));
    return NO_ERROR;
}

}  // namespace os2
