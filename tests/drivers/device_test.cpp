// "\DEV\name" through DosOpen, DosDevIOCtl and DosClose, and the driver's
// checks of the parameter packet and the buffer lengths.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "os2/dos/device.h"
#include "tests/drivers/requests.h"
#include "tests/support/files.h"

using namespace testing_ibms506;

namespace {

// A fake that records what reached it and writes its lengths back.
struct Recorded {
    // The order of the fields is the order in which IOCtl lists its values, so the two must change
    // together.
    ULONG category, function, parmMax, parmIn, dataMax, dataIn;
};
// Global because the device is made inside the opener and the test never holds a pointer to it.
std::vector<Recorded> calls;

class FakeDevice : public os2::Device {
public:
    APIRET IOCtl(ULONG category, ULONG function, void*, ULONG cbParmLenMax, ULONG* pcbParmLen, void* pData,
                 ULONG cbDataLenMax, ULONG* pcbDataLen) override {
        // Recorded before the two writes below, since the same pointers carry the lengths in and
        // out.
        calls.push_back({category, function, cbParmLenMax, *pcbParmLen, cbDataLenMax, *pcbDataLen});
        *pcbParmLen = 3;
        *pcbDataLen = 2;
        // Written without a look at the length or the pointer: a request to this fake must bring
        // at least one byte of data buffer.
        static_cast<uint8_t*>(pData)[0] = 0x5A;
        // Neither NO_ERROR nor an error named in these tests, so finding it at the caller shows
        // that the driver's own result comes through unchanged.
        return 0x1234;
    }
};

std::string WriteFixture(const std::string& text) {
    // in a folder of this process: ctest runs the tests side by side
    std::string path = support::OwnFile("device_fixture.json");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(path) << text;
    return path;
}

TEST(Device, UnknownNamesFailAndKnownOnesIgnoreCase) {
    HFILE h = 0;
    ULONG action = 0;
    // Three names that must fail: one nobody registered, an empty one after the prefix, and one
    // without the "$" that the names registered here end in. Only failure is checked, not which
    // error.
    EXPECT_NE(DosOpen("\\DEV\\NOSUCH$", &h, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, 0x00C0, nullptr), NO_ERROR);
    EXPECT_NE(DosOpen("\\DEV\\", &h, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, 0x00C0, nullptr), NO_ERROR);
    EXPECT_NE(DosOpen("\\DEV\\IBMS506", &h, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, 0x00C0, nullptr), NO_ERROR);

    // The opener puts the new device into the caller's unique_ptr, which passes on ownership. The
    // cast makes the lambda return an APIRET.
    os2::RegisterDevice("FAKE$", [](std::unique_ptr<os2::Device>& out) {
        out = std::make_unique<FakeDevice>();
        return APIRET(NO_ERROR);
    });
    // Prefix and name are both in lower case here, while the device was registered in upper case.
    ASSERT_EQ(DosOpen("\\dev\\fake$", &h, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, 0x00C0, nullptr), NO_ERROR);
    EXPECT_EQ(action, ULONG(FILE_EXISTED));

    // The handle object hands the request and both in/out lengths to the driver.
    uint8_t parm = 0x80, data[8] = {};
    // Both differ from the 3 and 2 that the fake writes, so the checks below can tell a length
    // written back from one left alone.
    ULONG plen = 1, dlen = 8;
    calls.clear();
    EXPECT_EQ(DosDevIOCtl(h, 0x90, 0x40, &parm, 1, &plen, data, 8, &dlen), 0x1234u);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].category, 0x90u);
    EXPECT_EQ(calls[0].function, 0x40u);
    EXPECT_EQ(calls[0].parmMax, 1u);
    EXPECT_EQ(calls[0].dataMax, 8u);
    EXPECT_EQ(plen, 3u);
    EXPECT_EQ(dlen, 2u);
    EXPECT_EQ(data[0], 0x5A);

    // The variable h keeps its old value after this, so the next two calls use a handle that was
    // valid a moment ago.
    EXPECT_EQ(DosClose(h), NO_ERROR);
    EXPECT_EQ(DosDevIOCtl(h, 0x90, 0x40, &parm, 1, &plen, data, 8, &dlen), ULONG(ERROR_INVALID_HANDLE));
    EXPECT_EQ(DosClose(h), ULONG(ERROR_INVALID_HANDLE));
}

// A device that answers with the number of its instance.
int instancesMade = 0, instancesGone = 0;
// The instance number travels as the result code. It must stay apart from ERROR_INVALID_HANDLE,
// which is 6 in OS/2; the test makes only three instances.
class NumberedDevice : public os2::Device {
public:
    NumberedDevice() : number_(++instancesMade) {}
    ~NumberedDevice() override { ++instancesGone; }
    APIRET IOCtl(ULONG, ULONG, void*, ULONG, ULONG*, void*, ULONG, ULONG*) override { return APIRET(number_); }

private:
    int number_;
};

// Handles asked in turn, opened and closed between the requests: each
// request reaches the instance its handle names at that moment, a closed
// handle is refused at once, and a closed instance is not kept alive.
TEST(Device, EachRequestReachesTheInstanceItsHandleNamesNow) {
    os2::RegisterDevice("NUMBERED$", [](std::unique_ptr<os2::Device>& out) {
        out = std::make_unique<NumberedDevice>();
        return APIRET(NO_ERROR);
    });
    // The wanted numbers in the table count from 1, so the counters must be reset before the first
    // open.
    instancesMade = instancesGone = 0;
    // EXPECT and not ASSERT, because a fatal gtest check can only stand in a function that returns
    // void.
    auto open = [] {
        HFILE h = 0;
        ULONG action = 0;
        EXPECT_EQ(DosOpen("\\DEV\\NUMBERED$", &h, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, 0x00C0, nullptr),
                  NO_ERROR);
        return h;
    };
    auto ask = [](HFILE h) {
        uint8_t parm = 0x80, data[4] = {};
        ULONG plen = 1, dlen = 4;
        return DosDevIOCtl(h, 0x90, 0x40, &parm, 1, &plen, data, 4, &dlen);
    };
    // A braced list is evaluated from left to right, so slot 0 gets instance 1 and slot 1 instance
    // 2. Slot 2 stays 0 until the Open step fills it with instance 3.
    HFILE handles[3] = {open(), open(), 0};
    enum Step { Ask, Close, Open };
    struct Case {
        Step step;
        int handle;
        APIRET want;  // of the request; for a close, the instances gone after it
    };
    // Slot 0 is closed first, leaving one instance gone, and slot 2 later, making two. Slot 1 is
    // asked after each of these and must still answer 2. The want of an Open step is not looked
    // at.
    const Case steps[] = {
        {Ask, 0, 1}, {Ask, 0, 1}, {Ask, 1, 2}, {Ask, 0, 1},  {Close, 0, 1},
        {Ask, 0, ERROR_INVALID_HANDLE}, {Ask, 1, 2}, {Open, 2, 0}, {Ask, 2, 3}, {Ask, 1, 2},
        {Ask, 2, 3}, {Close, 2, 2}, {Ask, 2, ERROR_INVALID_HANDLE}, {Ask, 1, 2},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Case& c = steps[i];
        if (c.step == Open) {
            handles[c.handle] = open();
        } else if (c.step == Close) {
            EXPECT_EQ(DosClose(handles[c.handle]), NO_ERROR) << i;
            // Read straight after the close, so the destructor must have run by the time DosClose
            // returns.
            EXPECT_EQ(instancesGone, int(c.want)) << i;
        } else {
            EXPECT_EQ(ask(handles[c.handle]), c.want) << i;
        }
    }
    // Slot 1 is the only handle the steps leave open.
    EXPECT_EQ(DosClose(handles[1]), NO_ERROR);
}

TEST(Device, AFailingOpenerFailsTheOpen) {
    // The opener leaves the pointer empty, and DosOpen must return exactly its error code.
    os2::RegisterDevice("BROKEN$", [](std::unique_ptr<os2::Device>&) { return APIRET(ERROR_NOT_READY); });
    HFILE h = 0;
    ULONG action = 0;
    EXPECT_EQ(DosOpen("\\DEV\\BROKEN$", &h, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, 0x00C0, nullptr),
              ULONG(ERROR_NOT_READY));
}

// The driver's own checks, over a one-unit sim fixture.
class DriverLengths : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the open, which reads it. Only unit 0 exists, so parameter byte 0x80 finds a
        // disk and 0x81 does not.
        setenv("OS2_IBMS506", ("sim:" + WriteFixture(R"({"units":[{"unit":0}]})")).c_str(), 1);
        ASSERT_EQ(OpenDriver(h), NO_ERROR);
    }
    // gtest calls this even when SetUp failed, so there may be no open handle here.
    void TearDown() override { DosClose(h); }
    HFILE h = 0;
};

TEST_F(DriverLengths, LengthsAreWrittenBackAsTheProgramReusesThem) {
    // One PLen for every request, IDLen as both maximum and in/out length.
    uint8_t parm = 0x80, id[512], ui[18];
    ULONG plen = 1, idlen = 512, uilen = 18;
    // plen goes in by value as the maximum and by address as the in/out length. Were 0 written
    // back, the next request would offer no parameter room and be refused.
    EXPECT_EQ(DosDevIOCtl(h, 0x90, 0x42, &parm, plen, &plen, id, idlen, &idlen), NO_ERROR);
    EXPECT_EQ(DosDevIOCtl(h, 0x90, 0x41, &parm, plen, &plen, ui, uilen, &uilen), NO_ERROR);
    parm = 0x81;  // absent: the lengths stay usable for the next unit
    EXPECT_EQ(DosDevIOCtl(h, 0x90, 0x42, &parm, plen, &plen, id, idlen, &idlen), kNoDevice);
    EXPECT_EQ(plen, 1u);
    EXPECT_EQ(idlen, 512u);
    EXPECT_EQ(uilen, 18u);

    // A larger buffer: only the record is written, and its length returned.
    uint8_t big[100];
    std::memset(big, 0xEE, sizeof big);
    ULONG blen = sizeof big;
    parm = 0x80;
    // A null pointer for the parameter length is accepted. Of the 100 bytes offered 78 are used,
    // so bytes 78 to 99 must keep their fill; the first and last of them are checked.
    EXPECT_EQ(DosDevIOCtl(h, 0x90, 0x40, &parm, 1, nullptr, big, sizeof big, &blen), NO_ERROR);
    EXPECT_EQ(blen, 78u);
    EXPECT_EQ(big[78], 0xEE);
    EXPECT_EQ(big[99], 0xEE);
}

TEST_F(DriverLengths, BadPacketsAndShortBuffersAreRefusedUntouched) {
    struct Case {
        const char* what;
        ULONG category, function;
        uint8_t unit;
        ULONG parmMax, parmIn, dataMax;
        bool nullParm, nullData;
        bool expectOk;
    };
    // The short rows are one byte under what the request needs: 511 for 512, 17 for 18, 77 for 78,
    // 3 for 4. The two unit rows lie just outside 0x80 to 0x8F.
    const Case cases[] = {
        {"identify", 0x90, 0x42, 0x80, 1, 1, 512, false, false, true},
        {"identify, short", 0x90, 0x42, 0x80, 1, 1, 511, false, false, false},
        {"unit info, short", 0x90, 0x41, 0x80, 1, 1, 17, false, false, false},
        {"counters, short", 0x90, 0x40, 0x80, 1, 1, 77, false, false, false},
        {"smart, short", 0x80, 0x23, 0x80, 1, 1, 3, false, false, false},
        {"smart", 0x80, 0x23, 0x80, 1, 1, 4, false, false, true},
        {"no parameter room", 0x90, 0x40, 0x80, 0, 1, 78, false, false, false},
        {"no parameter given", 0x90, 0x40, 0x80, 1, 0, 78, false, false, false},
        {"null parameter", 0x90, 0x40, 0x80, 1, 1, 78, true, false, false},
        {"null data", 0x90, 0x40, 0x80, 1, 1, 78, false, true, false},
        {"unit below range", 0x90, 0x40, 0x7F, 1, 1, 78, false, false, false},
        {"unit above range", 0x90, 0x40, 0x90, 1, 1, 78, false, false, false},
        {"unknown function", 0x90, 0x43, 0x80, 1, 1, 512, false, false, false},
        {"unknown category", 0x81, 0x23, 0x80, 1, 1, 4, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Must stay larger than the largest dataMax in the table, now 512, because the last check
        // of the loop reads the byte at that index.
        uint8_t buf[600];
        std::memset(buf, 0xEE, sizeof buf);
        uint8_t parm = c.unit;
        ULONG plen = c.parmIn, dlen = c.dataMax;
        APIRET rc = DosDevIOCtl(h, c.category, c.function, c.nullParm ? nullptr : &parm, c.parmMax, &plen,
                                c.nullData ? nullptr : buf, c.dataMax, &dlen);
        if (c.expectOk) {
            EXPECT_EQ(rc, NO_ERROR);
            EXPECT_EQ(dlen, c.dataMax);
        } else {
            EXPECT_NE(rc, NO_ERROR);
            EXPECT_EQ(dlen, c.dataMax);
            // ASSERT ends the whole test at the first changed byte, so the rows after it are not
            // run.
            for (size_t i = 0; i < sizeof buf; i++) ASSERT_EQ(buf[i], 0xEE) << "byte " << i;
        }
        EXPECT_EQ(buf[c.dataMax], 0xEE);  // never past the buffer
    }
}

TEST(Device, BadDriverSettingStopsTheProgram) {
    setenv("OS2_IBMS506", "simulated", 1);
    HFILE h = 0;
    // EXPECT_EXIT runs the open in a child process, which inherits the setting made above, and
    // matches the pattern against its stderr. The message must name the variable and quote its
    // value.
    EXPECT_EXIT(OpenDriver(h), ::testing::ExitedWithCode(1), "OS2_IBMS506.*\"simulated\"");
    // The right prefix with no path after it is refused as well.
    setenv("OS2_IBMS506", "sim:", 1);
    EXPECT_EXIT(OpenDriver(h), ::testing::ExitedWithCode(1), "OS2_IBMS506.*\"sim:\"");
    setenv("OS2_IBMS506", "linux", 1);
    // Here the back-end setting is valid and the tree is missing, so the message must name
    // OS2_SYSFS instead. Both variables stay set in this process, so a later test that opens the
    // driver has to set its own.
    setenv("OS2_SYSFS", "/nonexistent/sysfs", 1);
    EXPECT_EXIT(OpenDriver(h), ::testing::ExitedWithCode(1), "OS2_SYSFS.*\"/nonexistent/sysfs\"");
}

}  // namespace
