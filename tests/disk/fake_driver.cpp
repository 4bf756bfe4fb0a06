/*
 * Answers device requests from the script a test puts in the global fake, which the device and the
 * tests share. OpenFakeDriver resets that script, registers a factory and opens the device, so a
 * test fills in its units afterwards. Each request is recorded first and then answered by category
 * and function from the unit's entry. Counter and S.M.A.R.T. answers advance through their lists,
 * which lets a test describe a sequence of samples.
 */
#include "tests/disk/fake_driver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <gtest/gtest.h>

#include "os2/dos/device.h"
#include "tests/support/files.h"
#include "tests/support/program.h"

FakeDriver fake;

std::vector<FakeRequest> FakeDriver::Of(ULONG category, ULONG function) const {
    std::vector<FakeRequest> out;
    for (const auto& r : requests)
        if (r.category == category && r.function == function) out.push_back(r);
    return out;
}

namespace {

class FakeDevice : public os2::Device {
public:
    APIRET IOCtl(ULONG category, ULONG function, void* pParams, ULONG cbParmLenMax, ULONG* pcbParmLen, void* pData,
                 ULONG cbDataLenMax, ULONG* pcbDataLen) override {
        // Without a parameter block the unit becomes -1, which the range check below turns down
        // after the request has been recorded.
        int unit = pParams ? static_cast<BYTE*>(pParams)[0] : -1;
        bool zeroed = true;
        for (ULONG i = 0; pData && i < cbDataLenMax; i++) zeroed = zeroed && static_cast<BYTE*>(pData)[i] == 0;
        fake.requests.push_back({category, function, unit, cbParmLenMax, cbDataLenMax, zeroed});
        if (fake.writeBackLength != ~0u) {
            if (pcbParmLen) *pcbParmLen = fake.writeBackLength;
            if (pcbDataLen) *pcbDataLen = fake.writeBackLength;
        }
        int u = unit - 0x80;
        if (u < 0 || u >= MAX_UNITS) return ERROR_INVALID_PARAMETER;
        FakeUnit& f = fake.units[u];

        if (category == DSKSP_CAT_GENERIC && function == DSKSP_GEN_GET_IDENTIFY) {
            if (u >= fake.probeStop) return DRV_NOT_SUPPORTED;
            // These two results leave the buffer alone; any other failure still fills it unless
            // fillIdentify is false.
            if (f.identifyRc == DRV_NO_DEVICE || f.identifyRc == DRV_NOT_SUPPORTED) return f.identifyRc;
            if (f.fillIdentify && cbDataLenMax >= 512) {
                auto* id = static_cast<IDENTIFYDATA*>(pData);
                std::string m = f.model;
                m.resize(40, ' ');
                // j ^ 1 swaps the bytes of each pair, so AB is stored as B, A. The resize before
                // it pads short texts and cuts long ones at 40.
                for (int j = 0; j < 40; j++) id->ModelNum[j ^ 1] = static_cast<BYTE>(m[j]);
                id->Reserved0[0] = 0x40;  // some other word of the block
            }
            return f.identifyRc;
        }
        if (category == DSKSP_CAT_GENERIC && function == DSKSP_GEN_GET_UNIT_INFO) {
            if (f.fillInfo && cbDataLenMax >= 18) {
                auto* info = static_cast<UnitInformationData*>(pData);
                info->wRevisionNumber = 1;
                info->rev0.wTFBase = f.port;
                // For port 0x1f0 this gives 0x3f6.
                info->rev0.wDevCtl = static_cast<USHORT>(f.port + 0x206);
                info->wIRQ = f.irq;
                info->wFlags = f.flags;
            }
            return f.infoRc;
        }
        if (category == DSKSP_CAT_GENERIC && function == DSKSP_GEN_GET_COUNTERS) {
            if (f.countersRc != 0 || f.counters.empty()) return f.countersRc ? f.countersRc : ERROR_GEN_FAILURE;
            // A failed request has returned above without using up an entry, so the next success
            // gets the record that was due. With two records, successive calls get entries 0, 1, 1
            // and so on.
            size_t i = std::min(fake.countersServed[u]++, f.counters.size() - 1);
            const FakeCounts& c = f.counters[i];
            if (cbDataLenMax >= 78) {
                auto* d = static_cast<DeviceCountersData*>(pData);
                d->TotalReadOperations = c.reads;
                d->TotalWriteOperations = c.writes;
                d->TotalSectorsRead = c.sectorsRead;
                d->TotalSectorsWritten = c.sectorsWritten;
                d->TotalReadErrors = c.readErrors;
                d->TotalWriteErrors = c.writeErrors;
                d->TotalSeekErrors = c.seekErrors;
            }
            return 0;
        }
        if (category == DSKSP_CAT_SMART && function == DSKSP_SMART_GETSTATUS) {
            if (f.smart.empty()) return DRV_NOT_SUPPORTED;
            // Here a failure is an entry of its own and does advance the list.
            size_t i = std::min(fake.smartServed[u]++, f.smart.size() - 1);
            const FakeSmart& s = f.smart[i];
            if (s.rc == 0 && cbDataLenMax >= 4) *static_cast<ULONG*>(pData) = s.value;
            return s.rc;
        }
        return ERROR_INVALID_FUNCTION;
    }
};

}  // namespace

void OpenFakeDriver() {
    fake = FakeDriver();
    // Registered ahead of DosOpen, so that the open below finds this factory; each open gets its
    // own FakeDevice, but they all answer from the one fake.
    os2::RegisterDevice("IBMS506$", [](std::unique_ptr<os2::Device>& out) {
        out = std::make_unique<FakeDevice>();
        return APIRET(NO_ERROR);
    });
    ULONG action = 0;
    ASSERT_EQ(DosOpen(DRIVER_DEVICE, &hDevice, &action, 0, FILE_SYSTEM, OPEN_ACTION_OPEN_IF_EXISTS,
                      OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYNONE | OPEN_ACCESS_READONLY, nullptr),
              0u);
}

void StartFresh() {
    // the folder goes when the test ends
    ASSERT_NE(support::FreshProgramStart("vantrel-test"), "");
}
