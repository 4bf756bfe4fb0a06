// WinGetLastError / WinGetErrorInfo: the last error and the messages that
// came with it since they were last taken. One record for the process: the
// calls that note errors are made from the window thread.
#include "os2/pm/errorinfo.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

std::mutex& g_lock = *new std::mutex;
ERRORID g_last = 0;
std::vector<std::string>& g_messages = *new std::vector<std::string>;

}  // namespace

namespace os2::pm {

void NoteError(ERRORID id, const std::string& text) {
    std::lock_guard<std::mutex> g(g_lock);
    g_last = id;
    if (g_messages.size() < 16) g_messages.push_back(text);  // a program that never asks keeps no more
}

}  // namespace os2::pm

extern "C" ERRORID APIENTRY WinGetLastError(HAB) {
    std::lock_guard<std::mutex> g(g_lock);
    ERRORID id = g_last;
    g_last = 0;
    return id;
}

// The record, then the offsets, then the texts, in one block.
extern "C" PERRINFO APIENTRY WinGetErrorInfo(HAB) {
    std::lock_guard<std::mutex> g(g_lock);
    if (g_last == 0) return nullptr;
    const size_t count = g_messages.size();
    size_t size = sizeof(ERRINFO) + count * sizeof(USHORT);
    for (const std::string& m : g_messages) size += m.size() + 1;
    if (size > 0xFFFF) return nullptr;
    auto* info = static_cast<PERRINFO>(std::calloc(1, size));
    if (!info) return nullptr;
    info->cbFixedErrInfo = sizeof(ERRINFO);
    info->idError = g_last;
    info->cDetailLevel = ULONG(count);
    info->offaoffszMsg = sizeof(ERRINFO);
    info->offBinaryData = ULONG(size);
    auto* base = reinterpret_cast<char*>(info);
    size_t at = sizeof(ERRINFO) + count * sizeof(USHORT);
    for (size_t i = 0; i < count; i++) {
        const USHORT off = USHORT(at);
        std::memcpy(base + sizeof(ERRINFO) + i * sizeof(USHORT), &off, sizeof off);
        std::memcpy(base + at, g_messages[i].c_str(), g_messages[i].size() + 1);
        at += g_messages[i].size() + 1;
    }
    g_last = 0;
    g_messages.clear();
    return info;
}

extern "C" BOOL APIENTRY WinFreeErrorInfo(PERRINFO perrinfo) {
    std::free(perrinfo);
    return TRUE;
}
