// Reading the drive's S.M.A.R.T. verdict from the sense data of an ATA
// PASS-THROUGH command, in both sense formats.
#include <gtest/gtest.h>

#include <vector>

#include "os2/drivers/linuxdisk/passthrough.h"

using os2::linuxdisk::SmartFromSense;
using os2::linuxdisk::SmartSense;
using os2::linuxdisk::NvmeErrorCounts;
using os2::linuxdisk::NvmeErrors;

namespace {

// Descriptor format with an ATA status return descriptor.
std::vector<uint8_t> Descriptor(uint8_t mid, uint8_t high, uint8_t status, uint8_t key = 0x01) {
    std::vector<uint8_t> s(22, 0);
    s[0] = 0x72;
    s[1] = key;
    s[2] = 0x00;
    s[3] = 0x1D;  // ATA PASS THROUGH INFORMATION AVAILABLE
    s[7] = 14;
    s[8] = 0x09;
    s[9] = 0x0C;
    s[17] = mid;
    s[19] = high;
    s[21] = status;
    return s;
}

// Fixed format: the registers in the information and command-specific fields.
std::vector<uint8_t> Fixed(uint8_t mid, uint8_t high, uint8_t status) {
    std::vector<uint8_t> s(18, 0);
    s[0] = 0x70;
    s[2] = 0x01;
    s[4] = status;
    s[7] = 10;
    s[10] = mid;
    s[11] = high;
    s[13] = 0x1D;  // ATA PASS THROUGH INFORMATION AVAILABLE
    return s;
}

TEST(SmartSense, VerdictsFromTheRegisters) {
    struct Case {
        const char* what;
        std::vector<uint8_t> sense;
        SmartSense expect;
    };
    std::vector<uint8_t> illegal(18, 0);
    illegal[0] = 0x70;
    illegal[2] = 0x05;  // ILLEGAL REQUEST, no registers: the command is unknown there
    std::vector<uint8_t> illegalDesc = {0x72, 0x05, 0x20, 0x00, 0, 0, 0, 0};
    // what libata gives when the drive aborts SMART RETURN STATUS (S.M.A.R.T. off), as QEMU's did
    std::vector<uint8_t> aborted = {0x70, 0, 0x0B, 0, 0, 0, 0, 0x0A, 0x04, 0x41, 0, 0, 0x00, 0x00, 0, 0, 0, 0};
    std::vector<uint8_t> abortedDesc = {0x72, 0x0B, 0x00, 0x00, 0, 0, 0, 0};
    std::vector<uint8_t> transport = aborted;
    transport[12] = 0x47;  // SCSI PARITY ERROR: the command was lost on the way, no verdict
    std::vector<uint8_t> otherDescriptor = Descriptor(0x4F, 0xC2, 0x50);
    otherDescriptor[8] = 0x00;  // an information descriptor, not the ATA one
    const Case cases[] = {
        {"descriptor, good", Descriptor(0x4F, 0xC2, 0x50), SmartSense::Good},
        {"descriptor, threshold exceeded", Descriptor(0xF4, 0x2C, 0x50), SmartSense::Failing},
        {"descriptor, aborted", Descriptor(0x00, 0x00, 0x51), SmartSense::Refused},
        {"descriptor, unknown registers", Descriptor(0x12, 0x34, 0x50), SmartSense::NoAnswer},
        {"descriptor without the ATA descriptor", otherDescriptor, SmartSense::NoAnswer},
        {"fixed, good", Fixed(0x4F, 0xC2, 0x50), SmartSense::Good},
        {"fixed, threshold exceeded", Fixed(0xF4, 0x2C, 0x50), SmartSense::Failing},
        {"fixed, aborted", Fixed(0x4F, 0xC2, 0x51), SmartSense::Refused},
        {"fixed, illegal request", illegal, SmartSense::Refused},
        {"descriptor, illegal request", illegalDesc, SmartSense::Refused},
        {"fixed, aborted by the drive", aborted, SmartSense::Refused},
        {"descriptor, aborted by the drive", abortedDesc, SmartSense::Refused},
        {"fixed, aborted on the way", transport, SmartSense::NoAnswer},
        {"short", std::vector<uint8_t>(4, 0x72), SmartSense::NoAnswer},
        {"unknown format", std::vector<uint8_t>(18, 0x00), SmartSense::NoAnswer},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SmartFromSense(c.sense.data(), unsigned(c.sense.size())), c.expect) << c.what;
    }
    // A descriptor cut short by the length the kernel wrote is not read past it.
    auto cut = Descriptor(0x4F, 0xC2, 0x50);
    EXPECT_EQ(SmartFromSense(cut.data(), 20), SmartSense::NoAnswer);
}

// The health log's 128-bit little-endian counts at bytes 160 (media
// errors) and 176 (error-log entries); their low 64 bits are taken.
TEST(NvmeHealth, ErrorCountsFromTheLog) {
    uint8_t log[512] = {};
    EXPECT_EQ(NvmeErrors(log).media, 0u);
    log[160] = 0x02;
    log[161] = 0x01;    // 258 media errors
    log[176] = 0x05;    // 5 error-log entries
    log[183] = 0x01;    // ... plus 2^56
    log[184] = 0xFF;    // above 64 bits: left out
    log[175] = 0xFF;
    NvmeErrorCounts e = NvmeErrors(log);
    EXPECT_EQ(e.media, 258u);
    EXPECT_EQ(e.errorLog, (uint64_t(1) << 56) + 5);
}

}  // namespace
