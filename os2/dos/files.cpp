// DosOpen, DosClose, DosRead, DosWrite and DosDevIOCtl over the handle
// table: "\DEV\name" opens a device driver, "\PIPE\name" a pipe's client end.
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <strings.h>

#include "handles.h"

namespace os2 {
namespace {

// Never destroyed: threads may still close handles while the process exits.
std::mutex& tableLock = *new std::mutex;
std::map<ULONG, std::shared_ptr<HandleObject>>& table = *new std::map<ULONG, std::shared_ptr<HandleObject>>;
ULONG nextHandle = 0x100;

bool HasPrefix(const char* name, const char* prefix) { return strncasecmp(name, prefix, strlen(prefix)) == 0; }

}  // namespace

ULONG AddHandle(std::shared_ptr<HandleObject> object) {
    std::lock_guard<std::mutex> g(tableLock);
    ULONG h = nextHandle++;
    table[h] = std::move(object);
    return h;
}

std::shared_ptr<HandleObject> FindHandle(ULONG handle) {
    std::lock_guard<std::mutex> g(tableLock);
    auto it = table.find(handle);
    return it == table.end() ? nullptr : it->second;
}

std::shared_ptr<HandleObject> RemoveHandle(ULONG handle) {
    std::lock_guard<std::mutex> g(tableLock);
    auto it = table.find(handle);
    if (it == table.end()) return nullptr;
    auto object = std::move(it->second);
    table.erase(it);
    return object;
}

}  // namespace os2

using namespace os2;

extern "C" APIRET APIENTRY DosOpen(PCSZ pszFileName, PHFILE phf, PULONG pulAction, ULONG cbFile, ULONG ulAttribute,
                                   ULONG fsOpenFlags, ULONG fsOpenMode, PVOID peaop2) {
    (void)cbFile, (void)ulAttribute, (void)fsOpenMode, (void)peaop2;
    if (!pszFileName || !phf) return ERROR_INVALID_PARAMETER;
    std::shared_ptr<HandleObject> object;
    APIRET rc;
    if (HasPrefix(pszFileName, "\\DEV\\")) {
        rc = OpenDevice(pszFileName + 5, object);
    } else if (HasPrefix(pszFileName, "\\PIPE\\")) {
        rc = OpenPipeClient(pszFileName + 6, object);
    } else {
        // Plain files are not part of what the stand-in offers.
        rc = (fsOpenFlags & OPEN_ACTION_CREATE_IF_NEW) ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    }
    if (rc != NO_ERROR) return rc;
    *phf = AddHandle(std::move(object));
    if (pulAction) *pulAction = FILE_EXISTED;
    return NO_ERROR;
}

extern "C" APIRET APIENTRY DosClose(HFILE hFile) {
    auto object = RemoveHandle(hFile);
    if (!object) return ERROR_INVALID_HANDLE;
    return object->Close();
}

extern "C" APIRET APIENTRY DosRead(HFILE hFile, PVOID pBuffer, ULONG cbRead, PULONG pcbActual) {
    auto object = FindHandle(hFile);
    if (!object) return ERROR_INVALID_HANDLE;
    if (!pcbActual || (!pBuffer && cbRead)) return ERROR_INVALID_PARAMETER;
    return object->Read(pBuffer, cbRead, pcbActual);
}

extern "C" APIRET APIENTRY DosWrite(HFILE hFile, const void* pBuffer, ULONG cbWrite, PULONG pcbActual) {
    auto object = FindHandle(hFile);
    if (!object) return ERROR_INVALID_HANDLE;
    if (!pcbActual || (!pBuffer && cbWrite)) return ERROR_INVALID_PARAMETER;
    return object->Write(pBuffer, cbWrite, pcbActual);
}

extern "C" APIRET APIENTRY DosDevIOCtl(HFILE hDevice, ULONG category, ULONG function, PVOID pParams,
                                       ULONG cbParmLenMax, PULONG pcbParmLen, PVOID pData, ULONG cbDataLenMax,
                                       PULONG pcbDataLen) {
    auto object = FindHandle(hDevice);
    if (!object) return ERROR_INVALID_HANDLE;
    return object->IOCtl(category, function, pParams, cbParmLenMax, pcbParmLen, pData, cbDataLenMax, pcbDataLen);
}
