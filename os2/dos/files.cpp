// DosOpen, DosClose, DosRead, DosWrite, DosSetFilePtr and DosDevIOCtl over
// the handle table: "\DEV\name" opens a device driver, "\PIPE\name" a pipe's
// client end, any other name a file.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <strings.h>
#include <unistd.h>

#include "os2/dos/handles.h"
#include "os2/base/ownfile.h"

namespace os2 {
namespace {

// Never destroyed: threads may still close handles while the process exits.
std::mutex& tableLock = *new std::mutex;
std::map<ULONG, std::shared_ptr<HandleObject>>& table = *new std::map<ULONG, std::shared_ptr<HandleObject>>;
// Guarded by tableLock. CloseAllHandles leaves it alone, so numbers go on rising even after the
// table has been emptied.
ULONG nextHandle = 0x100;
// Bumped under tableLock at every change of the table: a handle looked up
// at the same generation still names the same object.
std::atomic<uint64_t> tableGeneration{0};

// A name shorter than the prefix does not match, because the comparison stops at its terminating
// null; callers may then skip the prefix's length without passing the end of the name.
bool HasPrefix(const char* name, const char* prefix) { return strncasecmp(name, prefix, strlen(prefix)) == 0; }

// Takes errno as the failed open left it, so nothing that may change errno can come between the
// two. Values not listed, such as EMFILE, become ERROR_OPEN_FAILED.
APIRET FromErrno(int e) {
    switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case ELOOP:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    default: return ERROR_OPEN_FAILED;
    }
}

// Owns its descriptor: OpenFile hands it over, and Close or the destructor gives it back.
class File : public HandleObject {
public:
    explicit File(int fd) : fd_(fd) {}
    ~File() override { Close(); }
    APIRET Read(void* buffer, ULONG cb, ULONG* actual) override {
        ssize_t n;
        // A signal may interrupt the read before any byte has come; it is then tried again. End of
        // file is not an error: the caller gets NO_ERROR with a count of 0.
        while ((n = read(fd_, buffer, cb)) < 0 && errno == EINTR) {}
        *actual = n > 0 ? ULONG(n) : 0;
        return n < 0 ? ERROR_ACCESS_DENIED : NO_ERROR;
    }
    APIRET Write(const void* buffer, ULONG cb, ULONG* actual) override {
        *actual = 0;
        const char* p = static_cast<const char*>(buffer);
        // The host may take fewer bytes than asked, so the rest is offered again. If 60 of 100
        // bytes are written and the next try fails, the result is NO_ERROR with a count of 60; the
        // error code is returned only when nothing was written.
        while (*actual < cb) {
            ssize_t n = write(fd_, p + *actual, cb - *actual);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return *actual ? NO_ERROR : ERROR_ACCESS_DENIED;
            *actual += ULONG(n);
        }
        return NO_ERROR;
    }
    APIRET Seek(LONG ib, ULONG method, ULONG* pos) {
        if (method > FILE_END) return ERROR_INVALID_PARAMETER;
        // At the end, the end stays the end: what another process appends
        // meanwhile is not written over.
        int fl = fcntl(fd_, F_GETFL);
        bool append = method == FILE_END && ib == 0;
        // Any other seek must take O_APPEND off again, since with it the host puts each write at
        // the end whatever the file position is.
        if (fl >= 0) fcntl(fd_, F_SETFL, append ? fl | O_APPEND : fl & ~O_APPEND);
        off_t at = lseek(fd_, ib, method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END);
        if (at < 0) return ERROR_INVALID_PARAMETER;
        if (pos) *pos = ULONG(at);
        return NO_ERROR;
    }
    APIRET Close() override {
        if (fd_ >= 0) close(fd_);
        // DosClose calls Close and the destructor calls it again; -1 keeps the second call from
        // closing a number the host may have given to another file by then.
        fd_ = -1;
        return NO_ERROR;
    }

private:
    int fd_;
};

// A file by the open flags and mode of DosOpen.
APIRET OpenFile(const char* name, ULONG fsOpenFlags, ULONG fsOpenMode, std::shared_ptr<HandleObject>& out,
                ULONG& action) {
    // The low four bits say what to do with an existing file, the next four with a missing one:
    // 0x12 splits into 2 and 0x10.
    ULONG exists = fsOpenFlags & 0x0F, isNew = fsOpenFlags & 0xF0;
    ULONG access = fsOpenMode & 0x07;
    if (exists > OPEN_ACTION_REPLACE_IF_EXISTS || (isNew != 0 && isNew != OPEN_ACTION_CREATE_IF_NEW) ||
        access > OPEN_ACCESS_READWRITE)
        return ERROR_INVALID_PARAMETER;
    int flags = (access == OPEN_ACCESS_READONLY ? O_RDONLY : access == OPEN_ACCESS_WRITEONLY ? O_WRONLY : O_RDWR) |
                O_CLOEXEC;
    int fd = -1;
    if (exists != OPEN_ACTION_FAIL_IF_EXISTS) {
        fd = os2::OpenOwnFile(name, flags | (exists == OPEN_ACTION_REPLACE_IF_EXISTS ? O_TRUNC : 0), 0666);
        action = exists == OPEN_ACTION_REPLACE_IF_EXISTS ? FILE_TRUNCATED : FILE_EXISTED;
    }
    // With OPEN_ACTION_FAIL_IF_EXISTS no open was tried and errno means nothing yet, so that case
    // is tested first. Otherwise only a missing file leads on to creation; any other error goes to
    // FromErrno below.
    if (fd < 0 && (exists == OPEN_ACTION_FAIL_IF_EXISTS || errno == ENOENT)) {
        if (isNew != OPEN_ACTION_CREATE_IF_NEW) return ERROR_OPEN_FAILED;  // the action asked for fails
        // O_EXCL makes the host check for the file and create it in one step, so an existing file
        // gives EEXIST instead of being opened.
        fd = os2::OpenOwnFile(name, flags | O_CREAT | O_EXCL, 0666);
        action = FILE_CREATED;
        // Made by someone else between the two tries: take it as it is.
        if (fd < 0 && errno == EEXIST && exists != OPEN_ACTION_FAIL_IF_EXISTS) {
            fd = os2::OpenOwnFile(name, flags | (exists == OPEN_ACTION_REPLACE_IF_EXISTS ? O_TRUNC : 0), 0666);
            action = exists == OPEN_ACTION_REPLACE_IF_EXISTS ? FILE_TRUNCATED : FILE_EXISTED;
        }
        if (fd < 0 && errno == EEXIST) return ERROR_OPEN_FAILED;
    }
    if (fd < 0) return FromErrno(errno);
    out = std::make_shared<File>(fd);
    return NO_ERROR;
}

}  // namespace

ULONG AddHandle(std::shared_ptr<HandleObject> object) {
    std::lock_guard<std::mutex> g(tableLock);
    ULONG h = nextHandle++;
    table[h] = std::move(object);
    ++tableGeneration;
    return h;
}

// The caller gets its own reference, so the object outlives a DosClose on another thread until the
// call using it returns.
std::shared_ptr<HandleObject> FindHandle(ULONG handle) {
    std::lock_guard<std::mutex> g(tableLock);
    auto it = table.find(handle);
    return it == table.end() ? nullptr : it->second;
}

// Whoever removes the entry gets the object, so of two threads closing the same handle one gets
// nullptr. Closing is left to the caller, outside tableLock.
std::shared_ptr<HandleObject> RemoveHandle(ULONG handle) {
    std::lock_guard<std::mutex> g(tableLock);
    auto it = table.find(handle);
    if (it == table.end()) return nullptr;
    auto object = std::move(it->second);
    table.erase(it);
    ++tableGeneration;
    return object;
}

void CloseAllHandles() {
    std::map<ULONG, std::shared_ptr<HandleObject>> open;
    {
        std::lock_guard<std::mutex> g(tableLock);
        // The table is emptied under the lock but the objects are closed after it: a pipe server's
        // Close joins its thread, and other handle calls need not wait for that.
        open.swap(table);
        ++tableGeneration;
    }
    for (auto& [h, object] : open) object->Close();
}

}  // namespace os2

using namespace os2;

extern "C" APIRET APIENTRY DosOpen(PCSZ pszFileName, PHFILE phf, PULONG pulAction, ULONG cbFile, ULONG ulAttribute,
                                   ULONG fsOpenFlags, ULONG fsOpenMode, PVOID peaop2) {
    (void)cbFile, (void)ulAttribute, (void)fsOpenMode, (void)peaop2;
    if (!pszFileName || !phf) return ERROR_INVALID_PARAMETER;
    std::shared_ptr<HandleObject> object;
    APIRET rc;
    // Devices and pipes leave this value as it is; only OpenFile changes it.
    ULONG action = FILE_EXISTED;
    if (HasPrefix(pszFileName, "\\DEV\\")) {
        rc = OpenDevice(pszFileName + 5, object);
    } else if (HasPrefix(pszFileName, "\\PIPE\\")) {
        rc = OpenPipeClient(pszFileName + 6, object);
    } else if (!*pszFileName) {
        rc = ERROR_FILE_NOT_FOUND;
    } else {
        rc = OpenFile(pszFileName, fsOpenFlags, fsOpenMode, object, action);
    }
    // On failure neither *phf nor *pulAction is written.
    if (rc != NO_ERROR) return rc;
    *phf = AddHandle(std::move(object));
    if (pulAction) *pulAction = action;
    return NO_ERROR;
}

extern "C" APIRET APIENTRY DosClose(HFILE hFile) {
    auto object = RemoveHandle(hFile);
    if (!object) return ERROR_INVALID_HANDLE;
    return object->Close();
}

extern "C" APIRET APIENTRY DosRead(HFILE hFile, PVOID pBuffer, ULONG cbRead, PULONG pcbActual) {
    auto object = FindHandle(hFile);
    // The handle is checked before the parameters, so a bad handle is reported even when the
    // pointers are bad too. A null buffer is accepted for a count of 0.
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
    // A program asks the same device again and again: the last handle this
    // thread looked up is taken again while the table has not changed.
    thread_local struct {
        ULONG handle = 0;
        uint64_t generation = 0;
        // Weak, so that a thread's memory of its last device does not keep a closed one alive.
        std::weak_ptr<HandleObject> object;
    } last;
    // Read before the lookup. If the table changes in between, the older number is stored and the
    // next call looks up again; read afterwards, it could mark an outdated object as current. An
    // object remembered at 7 is passed over once a DosClose has made it 8.
    const uint64_t generation = tableGeneration.load();
    std::shared_ptr<HandleObject> object;
    if (last.handle == hDevice && last.generation == generation) object = last.object.lock();
    if (!object) {
        object = FindHandle(hDevice);
        if (!object) return ERROR_INVALID_HANDLE;
        last.handle = hDevice;
        last.generation = generation;
        last.object = object;
    }
    return object->IOCtl(category, function, pParams, cbParmLenMax, pcbParmLen, pData, cbDataLenMax, pcbDataLen);
}

extern "C" APIRET APIENTRY DosSetFilePtr(HFILE hFile, LONG ib, ULONG method, PULONG ibActual) {
    auto file = FindHandleAs<File>(hFile);
    // The cast gives nullptr both for an unknown handle and for a device or pipe; the second
    // lookup tells them apart.
    if (!file) return FindHandle(hFile) ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE;
    return file->Seek(ib, method, ibActual);
}
