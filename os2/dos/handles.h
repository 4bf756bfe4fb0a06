// One handle table for every file-like object of the Control Program:
// device instances, pipe ends. Numbers are never reused, so a handle that
// was closed stays invalid for the rest of the run.
#pragma once

#include <memory>
#include <string>

#include "os2.h"

namespace os2 {

class HandleObject {
public:
    virtual ~HandleObject() = default;
    virtual APIRET Read(void* buffer, ULONG cb, ULONG* actual) {
        (void)buffer, (void)cb, (void)actual;
        return ERROR_ACCESS_DENIED;
    }
    virtual APIRET Write(const void* buffer, ULONG cb, ULONG* actual) {
        (void)buffer, (void)cb, (void)actual;
        return ERROR_ACCESS_DENIED;
    }
    virtual APIRET IOCtl(ULONG category, ULONG function, void* pParams, ULONG cbParmLenMax, ULONG* pcbParmLen,
                         void* pData, ULONG cbDataLenMax, ULONG* pcbDataLen) {
        (void)category, (void)function, (void)pParams, (void)cbParmLenMax, (void)pcbParmLen, (void)pData,
            (void)cbDataLenMax, (void)pcbDataLen;
        return ERROR_INVALID_FUNCTION;
    }
    // Called once, when DosClose removes the handle.
    virtual APIRET Close() { return NO_ERROR; }
};

ULONG AddHandle(std::shared_ptr<HandleObject> object);
std::shared_ptr<HandleObject> FindHandle(ULONG handle);
template <class T>
std::shared_ptr<T> FindHandleAs(ULONG handle) {
    return std::dynamic_pointer_cast<T>(FindHandle(handle));
}
// Removes the handle from the table; nullptr when it is not there.
std::shared_ptr<HandleObject> RemoveHandle(ULONG handle);
// Closes every handle still open (a fresh start of the stand-in).
void CloseAllHandles();

// DosOpen routes by name. Each returns the open object or a nonzero result.
// name is the part after the prefix ("IBMS506$", "IBMHDD").
APIRET OpenDevice(const std::string& name, std::shared_ptr<HandleObject>& out);
APIRET OpenPipeClient(const std::string& name, std::shared_ptr<HandleObject>& out);

}  // namespace os2
