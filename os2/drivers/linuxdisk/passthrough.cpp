// ATA and NVMe requests through their Linux ioctls.
#include "os2/drivers/linuxdisk/passthrough.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/hdreg.h>
#include <linux/nvme_ioctl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>

namespace os2::linuxdisk {
namespace {

constexpr unsigned kTimeoutMs = 15000;  // a sleeping disk spins up first

// ATA PASS-THROUGH (16). protocol: 3 non-data, 4 PIO data-in.
struct Ata16 {
    uint8_t cdb[16] = {0x85};
    uint8_t sense[32] = {};
    sg_io_hdr_t hdr{};

    Ata16(uint8_t protocol, bool dataIn, uint8_t command, uint8_t features, uint8_t count, uint8_t lbaMid,
          uint8_t lbaHigh) {
        // The protocol sits in bits 1 to 4, so 4 becomes 0x08 and 3 becomes 0x06.
        cdb[1] = uint8_t(protocol << 1);
        // data in: t_dir, length in blocks, length in the count field; else ck_cond for the registers
        cdb[2] = dataIn ? 0x0E : 0x20;
        cdb[4] = features;
        cdb[6] = count;
        cdb[10] = lbaMid;
        cdb[12] = lbaHigh;
        cdb[14] = command;
        hdr.interface_id = 'S';
        hdr.cmd_len = sizeof cdb;
        // hdr points into this object's own cdb and sense, so a copied Ata16 would still use the
        // buffers of the first one.
        hdr.cmdp = cdb;
        hdr.mx_sb_len = sizeof sense;
        hdr.sbp = sense;
        hdr.timeout = kTimeoutMs;
        // dataIn shapes only the CDB; a caller that expects data must set direction, buffer and
        // length in hdr before Send.
        hdr.dxfer_direction = SG_DXFER_NONE;
    }

    PassResult Send(int fd) {
        PassResult r;
        if (ioctl(fd, SG_IO, &hdr) != 0) {
            r.denied = errno == EPERM || errno == EACCES;
            return r;
        }
        r.sent = true;
        // SG_IO returns 0 even when the command failed, so the outcome is read from hdr. With
        // ck_cond a successful command also ends in a check condition, so errorStatus alone does
        // not mean failure there.
        r.errorStatus = hdr.status != 0 || hdr.host_status != 0 || hdr.driver_status != 0;
        return r;
    }
};

}  // namespace

SmartSense SmartFromSense(const uint8_t* sense, unsigned len) {
    if (len < 8) return SmartSense::NoAnswer;
    // Bit 7 is not part of the response code: 0xF0 and 0x70 both mean fixed format.
    uint8_t code = sense[0] & 0x7F;
    uint8_t key = 0, status = 0, mid = 0, high = 0;
    bool registers = false;
    if (code == 0x72 || code == 0x73) {
        key = sense[1] & 0x0F;
        // sense[7] counts the bytes after the 8-byte header, clipped to len: 14 gives an end of
        // 22, just enough for one 14-byte descriptor at 8.
        unsigned end = std::min<unsigned>(len, 8u + sense[7]);
        // Each step is at least 2, even for a descriptor of length zero, so the walk ends.
        for (unsigned p = 8; p + 1 < end; p += 2u + sense[p + 1]) {
            if (sense[p] == 0x09 && sense[p + 1] >= 0x0C && p + 14 <= end) {  // ATA status return
                mid = sense[p + 9];
                high = sense[p + 11];
                status = sense[p + 13];
                registers = true;
                break;
            }
        }
    } else if (code == 0x70 || code == 0x71) {
        key = sense[2] & 0x0F;
        // the registers stand in the information fields when the additional
        // sense code says so: ATA PASS THROUGH INFORMATION AVAILABLE
        if (len >= 14 && sense[12] == 0x00 && sense[13] == 0x1D) {
            status = sense[4];
            mid = sense[10];
            high = sense[11];
            registers = true;
        }
    } else {
        return SmartSense::NoAnswer;
    }
    // ILLEGAL REQUEST; or ABORTED COMMAND with no further code, libata's
    // translation of the drive's ABRT (S.M.A.R.T. switched off)
    if (!registers) {
        // The additional sense code and its qualifier stand at bytes 2 and 3 in descriptor format,
        // at 12 and 13 in fixed format.
        unsigned asc = code >= 0x72 ? 2 : 12;
        bool abrt = key == 0x0B && len > asc + 1 && sense[asc] == 0 && sense[asc + 1] == 0;
        return key == 0x05 || abrt ? SmartSense::Refused : SmartSense::NoAnswer;
    }
    // Tested before the signatures, since an aborted command can leave the 0x4F and 0xC2 it was
    // sent with in the registers.
    if (status & 0x01) return SmartSense::Refused;  // aborted: S.M.A.R.T. is off or unknown to the drive
    if (mid == 0x4F && high == 0xC2) return SmartSense::Good;
    if (mid == 0xF4 && high == 0x2C) return SmartSense::Failing;
    return SmartSense::NoAnswer;
}

PassResult AtaIdentify(int fd, uint8_t (&id)[512]) {
    PassResult r;
    uint8_t cached[512] = {};
    // A cached answer sends nothing to the disk, so ok is true while sent stays false.
    if (ioctl(fd, HDIO_GET_IDENTITY, cached) == 0) {
        std::memcpy(id, cached, sizeof id);
        r.ok = true;
        return r;
    }
    uint8_t buf[512] = {};
    Ata16 cmd(4, true, 0xEC, 0, 1, 0, 0);
    cmd.hdr.dxfer_direction = SG_DXFER_FROM_DEV;
    cmd.hdr.dxferp = buf;
    cmd.hdr.dxfer_len = sizeof buf;
    r = cmd.Send(fd);
    // resid counts the bytes not transferred; after a short answer id stays untouched.
    if (r.sent && !r.errorStatus && cmd.hdr.resid == 0) {
        std::memcpy(id, buf, sizeof id);
        r.ok = true;
    }
    return r;
}

PassResult AtaSmartStatus(int fd, bool& failing) {
    Ata16 cmd(3, false, 0xB0, 0xDA, 0, 0x4F, 0xC2);
    PassResult r = cmd.Send(fd);
    if (!r.sent) return r;
    // The sense decides here, not errorStatus. With no sense written the length is 0, which gives
    // NoAnswer and leaves failing unchanged.
    switch (SmartFromSense(cmd.sense, std::min<unsigned>(cmd.hdr.sb_len_wr, sizeof cmd.sense))) {
    case SmartSense::Good:
        failing = false;
        r.ok = true;
        break;
    case SmartSense::Failing:
        failing = true;
        r.ok = true;
        break;
    case SmartSense::Refused: r.refused = true; break;
    case SmartSense::NoAnswer: break;
    }
    return r;
}

PassResult AtaSmartReadData(int fd, uint8_t (&data)[512], unsigned timeoutMs) {
    std::memset(data, 0, sizeof data);
    Ata16 cmd(4, true, 0xB0, 0xD0, 1, 0x4F, 0xC2);
    cmd.hdr.dxfer_direction = SG_DXFER_FROM_DEV;
    cmd.hdr.dxferp = data;
    cmd.hdr.dxfer_len = sizeof data;
    cmd.hdr.timeout = timeoutMs;
    PassResult r = cmd.Send(fd);
    r.ok = r.sent && !r.errorStatus;
    return r;
}

PassResult NvmeHealthLog(int fd, uint8_t (&log)[512]) {
    PassResult r;
    std::memset(log, 0, sizeof log);
    nvme_admin_cmd cmd{};
    cmd.opcode = 0x02;  // Get Log Page
    // All ones asks for the whole controller's log, not one namespace's.
    cmd.nsid = 0xFFFFFFFF;
    cmd.addr = reinterpret_cast<uintptr_t>(log);
    cmd.data_len = sizeof log;
    // 512 / 4 - 1 is 127, so cdw10 becomes 0x007F0002.
    cmd.cdw10 = 0x02 | ((sizeof log / 4 - 1) << 16);  // SMART / health information, length in dwords - 1
    cmd.timeout_ms = kTimeoutMs;
    int rc = ioctl(fd, NVME_IOCTL_ADMIN_CMD, &cmd);
    // Negative means the ioctl itself failed, with errno set; a positive value is the NVMe status
    // of a command that completed.
    if (rc < 0) {
        r.denied = errno == EPERM || errno == EACCES;
        return r;
    }
    r.sent = true;
    r.errorStatus = rc != 0;
    r.ok = rc == 0;
    r.refused = rc != 0;
    return r;
}

PassResult NvmeCriticalWarning(int fd, uint8_t& warning) {
    uint8_t log[512];
    PassResult r = NvmeHealthLog(fd, log);
    if (r.ok) warning = log[0];
    return r;
}

NvmeErrorCounts NvmeErrors(const uint8_t (&log)[512]) {
    auto get64 = [&](int at) {
        uint64_t v = 0;
        // The log is little-endian, so the highest byte goes in first: bytes 01 02 and six zeros
        // give 0x0201, or 513.
        for (int b = 7; b >= 0; --b) v = v << 8 | log[at + b];
        return v;
    };
    return {get64(160), get64(176)};
}

}  // namespace os2::linuxdisk
