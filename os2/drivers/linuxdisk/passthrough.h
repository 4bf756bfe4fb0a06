// Requests sent to the disk itself through its device node: ATA commands
// in SCSI ATA PASS-THROUGH (SG_IO) and the NVMe admin command. Each waits
// a bounded time for the disk. fd is the disk's node (node.h).
#pragma once

#include <cstdint>

namespace os2::linuxdisk {

// What a pass-through attempt came to.
struct PassResult {
    bool sent = false;         // the kernel took the command to the disk
    bool errorStatus = false;  // it completed with a non-good status (the kernel counts those as I/O errors)
    bool ok = false;           // the answer below is valid
    bool refused = false;      // the disk (or the layer before it) does not take the command
    bool denied = false;       // the kernel would not send it for this process (EPERM, EACCES)
};

// What the sense data of SMART RETURN STATUS (sent with ck_cond, so the
// ATA registers come back in it) says.
enum class SmartSense { Good, Failing, Refused, NoAnswer };
SmartSense SmartFromSense(const uint8_t* sense, unsigned len);

// IDENTIFY (PACKET) DEVICE: first the kernel's cached copy
// (HDIO_GET_IDENTITY), else the command through SG_IO.
PassResult AtaIdentify(int fd, uint8_t (&id)[512]);

// SMART RETURN STATUS. ok: failing tells the drive's verdict.
PassResult AtaSmartStatus(int fd, bool& failing);

// SMART READ DATA, the drive's 512-byte attribute table, waiting at most
// timeoutMs. data is zeroed first; ok: the drive answered with good status.
PassResult AtaSmartReadData(int fd, uint8_t (&data)[512], unsigned timeoutMs);

// The NVMe SMART / health log page (512 bytes).
PassResult NvmeHealthLog(int fd, uint8_t (&log)[512]);

// The critical-warning byte of the NVMe SMART / health log.
PassResult NvmeCriticalWarning(int fd, uint8_t& warning);

// The health log's counts of media errors and of error-log entries (low 64
// bits of each 128-bit field).
struct NvmeErrorCounts {
    uint64_t media = 0, errorLog = 0;
};
NvmeErrorCounts NvmeErrors(const uint8_t (&log)[512]);

}  // namespace os2::linuxdisk
