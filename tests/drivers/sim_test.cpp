// The sim back-end: what each fixture key makes the four requests answer,
// and the refusal of bad fixtures.
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "os2/dos/clock.h"
#include "os2/drivers/ibms506/ibms506.h"
#include "tests/drivers/requests.h"
#include "tests/support/files.h"

using namespace testing_ibms506;
using os2::ibms506::SimTemperature;

namespace {

// Each name gives one path per process, so a second call with the same name replaces the earlier
// fixture. Tests that need a fixture under another name pass their own.
std::string WriteFixture(const std::string& text, const char* name = "sim_fixture.json") {
    // in a folder of this process: ctest runs the tests side by side
    std::string path = support::OwnFile(name);
    // The stream is a temporary that ends with this statement, which flushes and closes the file.
    // The text is therefore complete on disk before the caller gets the path and hands it to a
    // reader.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Holds one open driver handle for a test. A test calls Open once with its fixture text, then
// sends requests through h, and TearDown gives the handle back.
class Sim : public ::testing::Test {
protected:
    // The variable must be set before OpenDriver, because the fixture is taken up at the open. A
    // failed ASSERT_EQ leaves only this function, not the test that called it, and opened then
    // stays false.
    void Open(const std::string& fixture) {
        setenv("OS2_IBMS506", ("sim:" + WriteFixture(fixture)).c_str(), 1);
        ASSERT_EQ(OpenDriver(h), NO_ERROR);
        opened = true;
    }
    // Runs after a failed assertion too, so the handle is closed on that path as well. The manual
    // clock is switched off for every test, whether or not it was switched on, so that it can't
    // carry over into the next test of the same process.
    void TearDown() override {
        if (opened) {
            EXPECT_EQ(DosClose(h), NO_ERROR);
        }
        os2::clock::SetManual(false);
    }
    HFILE h = 0;
    // Becomes true only once the open has succeeded, which keeps TearDown from closing a handle
    // that was never obtained.
    bool opened = false;
};

// The stop at 5 divides the answers: a unit below it that is not listed gives kNoDevice, while 5
// and above give kNotSupported even when the fixture lists them, as it does unit 6.
TEST_F(Sim, IdentifyAnswersByUnitAndProbeStop) {
    Open(R"({"probe_stop": 5, "units": [
        {"unit": 0},
        {"unit": 1, "model": "AB  CD"},
        {"unit": 2, "identify_rc": 31},
        {"unit": 3, "model_raw": "x\u0000yz                                    "},
        {"unit": 6}
    ]})");
    Identify u0 = DoIdentify(h, 0);
    EXPECT_EQ(u0.rc, NO_ERROR);
    EXPECT_EQ(u0.Model(), "Zentro ZD800A-01                        ");
    // Model() undoes this swap by reading id[54 + (i ^ 1)]: character 0 comes from byte 55 and
    // character 1 from byte 54.
    EXPECT_EQ(u0.id[55], 'Z');  // ATA order: the first character in the word's high byte
    EXPECT_EQ(u0.id[54], 'e');
    // Six characters are padded with 34 spaces to the 40 of the field, and the two spaces inside
    // the name are kept.
    EXPECT_EQ(DoIdentify(h, 1).Model(), "AB  CD" + std::string(34, ' '));

    uint8_t buf[512];
    // A known pattern rather than zeros, so that a refused request that cleared or partly filled
    // the buffer would show. DoIdentify zeroes its own buffer and could not tell.
    std::memset(buf, 0xAB, sizeof buf);
    EXPECT_EQ(Request(h, 0x90, 0x42, 2, buf, sizeof buf), 31u);
    for (uint8_t b : buf) ASSERT_EQ(b, 0xAB);

    std::string raw = DoIdentify(h, 3).Model();
    EXPECT_EQ(raw.size(), 40u);
    // The length is given because a plain literal would end at its zero byte and compare only "x".
    EXPECT_EQ(raw.substr(0, 4), std::string("x\0yz", 4));

    EXPECT_EQ(DoIdentify(h, 4).rc, kNoDevice);      // below probe_stop, not listed
    EXPECT_EQ(DoIdentify(h, 5).rc, kNotSupported);  // probe_stop
    EXPECT_EQ(DoIdentify(h, 6).rc, kNotSupported);  // listed, but above it
    EXPECT_EQ(DoIdentify(h, 15).rc, kNotSupported);
}

TEST_F(Sim, ModelTextIsCodePage850) {
    Open(R"({"units": [{"unit": 0, "model": "Zentro \u00e9\u00b0 \u2591"}]})");
    std::string m = DoIdentify(h, 0).TrimmedModel();
    EXPECT_EQ(m, "Zentro \x82\xF8 \xB0");
}

// Unit 0 has no unitinfo and shows the defaults, unit 1 overrides all three fields, unit 2 is
// listed but refuses, and unit 3 is not listed at all.
TEST_F(Sim, UnitInformation) {
    Open(R"({"units": [
        {"unit": 0},
        {"unit": 1, "unitinfo": {"flags": 1, "port": 368, "irq": 15}},
        {"unit": 2, "unitinfo": {"rc": 65282}}
    ]})");
    UnitInfo u0 = DoUnitInfo(h, 0);
    EXPECT_EQ(u0.rc, NO_ERROR);
    EXPECT_EQ(u0.port, 496);
    EXPECT_EQ(u0.irq, 14);
    EXPECT_EQ(u0.flags, 0);
    UnitInfo u1 = DoUnitInfo(h, 1);
    EXPECT_EQ(u1.port, 368);
    EXPECT_EQ(u1.irq, 15);
    EXPECT_EQ(u1.flags, 1);
    // JSON has no hexadecimal numbers, so the fixture writes this code as 65282. It equals
    // kNoDevice, the answer an unlisted unit gives.
    EXPECT_EQ(DoUnitInfo(h, 2).rc, 0xFF02u);
    EXPECT_EQ(DoUnitInfo(h, 3).rc, kNoDevice);
}

TEST_F(Sim, CountersPerRequestWrapAndDefaults) {
    Open(R"({"units": [
        {"unit": 0},
        {"unit": 1, "counters": {
            "start": {"reads": 4294967290, "sectors_written": 7, "seek_errors": 1},
            "per_request": {"reads": 10, "writes": 0, "sectors_read": 3, "sectors_written": 1,
                            "read_errors": 1, "write_errors": 2, "seek_errors": 3}}},
        {"unit": 2, "counters": {"rc": 31}}
    ]})");
    // Defaults: start at zero, then the per_request of the fixture format.
    EXPECT_EQ(DoCounters(h, 0), (Counters{0, 0, 0, 0, 0, 0, 0, 0}));
    // The step is added after each answer, so the first request shows the bare start and the n-th
    // shows n - 1 steps: here one step, on the next line two.
    EXPECT_EQ(DoCounters(h, 0), (Counters{0, 100, 10, 0, 0, 0, 1001, 20}));
    EXPECT_EQ(DoCounters(h, 0), (Counters{0, 200, 20, 0, 0, 0, 2002, 40}));

    Counters first = DoCounters(h, 1);
    // The initializers follow the order of Counters: result, reads, writes, write errors, read
    // errors, seek errors, sectors read, sectors written. Write errors come before read errors,
    // unlike the order in the fixture text.
    EXPECT_EQ(first, (Counters{0, 4294967290u, 0, 0, 0, 1, 0, 7}));
    Counters second = DoCounters(h, 1);
    // 4294967290 + 10 is 4294967300, which less 2^32 leaves 4. The differing error steps of 2, 1
    // and 3 would reveal two fields being swapped.
    EXPECT_EQ(second, (Counters{0, 4, 0, 2, 1, 4, 3, 8}));  // reads wrapped past 0xFFFFFFFF

    uint8_t rec[78];
    std::memset(rec, 0x11, sizeof rec);
    EXPECT_EQ(Request(h, 0x90, 0x40, 2, rec, sizeof rec), 31u);
    for (uint8_t b : rec) ASSERT_EQ(b, 0x11);
}

TEST_F(Sim, CountersSequenceWinsAndItsLastRepeats) {
    Open(R"({"units": [{"unit": 0, "counters": {
        "start": {"reads": 1000}, "per_second": {"reads": 5},
        "sequence": [{"reads": 1}, {"reads": 2, "writes": 9}]}}]})");
    // The answer is the record itself: neither the start of 1000 nor the rate per second is added
    // to it.
    EXPECT_EQ(DoCounters(h, 0).reads, 1u);
    Counters c = DoCounters(h, 0);
    EXPECT_EQ(c.reads, 2u);
    EXPECT_EQ(c.writes, 9u);
    // Compares whole records, result code included, so no field may move once the sequence has run
    // out.
    EXPECT_EQ(DoCounters(h, 0), c);
    EXPECT_EQ(DoCounters(h, 0), c);
}

TEST_F(Sim, CountersPerSecondFollowTheClockSinceOpen) {
    // The clock is made manual before the open so that the moment of opening is fixed too. With
    // real time running, the exact counts below could drift.
    os2::clock::SetManual(true);
    os2::clock::Advance(12345);  // time before the open does not count
    Open(R"({"units": [{"unit": 0, "counters": {
        "start": {"reads": 10}, "per_second": {"reads": 4, "sectors_read": 1000}}}]})");
    EXPECT_EQ(DoCounters(h, 0).reads, 10u);
    EXPECT_EQ(DoCounters(h, 0).reads, 10u);  // per_request does not apply
    os2::clock::Advance(1500);
    Counters c = DoCounters(h, 0);
    // The clock advances in milliseconds: 1.5 seconds at 4 reads a second add 6 to the start of
    // 10, and 1000 sectors a second add 1500.
    EXPECT_EQ(c.reads, 16u);
    EXPECT_EQ(c.sectorsRead, 1500u);
    EXPECT_EQ(c.writes, 0u);
}

// Unit 0 has no smart list and keeps answering zero. The second answer of unit 1 leaves out rc,
// which then counts as success, and 65283 in the third is kNotSupported.
TEST_F(Sim, SmartAnswersInOrderAndTheLastRepeats) {
    Open(R"({"units": [
        {"unit": 0},
        {"unit": 1, "smart": [{"rc": 0, "value": 0}, {"value": 7}, {"rc": 65283}]}
    ]})");
    EXPECT_EQ(DoSmart(h, 0), std::make_pair(APIRET(0), 0u));
    EXPECT_EQ(DoSmart(h, 0), std::make_pair(APIRET(0), 0u));
    EXPECT_EQ(DoSmart(h, 1), std::make_pair(APIRET(0), 0u));
    EXPECT_EQ(DoSmart(h, 1), std::make_pair(APIRET(0), 7u));
    EXPECT_EQ(DoSmart(h, 1), std::make_pair(kNotSupported, 0xDEADBEEFu));  // refusal: value untouched
    EXPECT_EQ(DoSmart(h, 1), std::make_pair(kNotSupported, 0xDEADBEEFu));
    EXPECT_EQ(DoSmart(h, 2).first, kNoDevice);
}

// Reads the fixture directly, with no driver opened. The result is indexed by unit number, not by
// position in the list, so the fifth entry lands at t[15].
TEST(SimTemperatures, EntriesAndDefaults) {
    auto t = os2::ibms506::ReadSimTemperatures(WriteFixture(R"({"units": [
        {"unit": 0},
        {"unit": 1, "temperature": {"value": 55, "reallocated": 0}},
        {"unit": 2, "temperature": "N/A"},
        {"unit": 3, "temperature": {"exit": 3}},
        {"unit": 15, "temperature": {"value": -5}}
    ]})",
                                                              "temps.json"));
    // Fatal on purpose, since the lines below reach into the entry and an empty one has nothing to
    // read.
    ASSERT_TRUE(t[0]);
    EXPECT_EQ(t[0]->kind, SimTemperature::Kind::Reading);
    EXPECT_EQ(t[0]->celsius, 41);
    EXPECT_EQ(t[0]->reallocated, 2u);
    EXPECT_EQ(t[1]->celsius, 55);
    // A zero given in the fixture is kept and not taken for a missing value, which would have
    // become the default of 2.
    EXPECT_EQ(t[1]->reallocated, 0u);
    EXPECT_EQ(t[2]->kind, SimTemperature::Kind::NotAvailable);
    EXPECT_EQ(t[3]->kind, SimTemperature::Kind::Exit);
    EXPECT_EQ(t[3]->exitCode, 3);
    EXPECT_FALSE(t[4]);
    EXPECT_EQ(t[15]->celsius, -5);
    // Defaults are filled in field by field: this entry gives only its value, so the count still
    // comes from the default.
    EXPECT_EQ(t[15]->reallocated, 2u);
}

TEST(SimFixtureErrors, EachFaultNamesFileAndPlace) {
    struct Case {
        const char* fixture;
        const char* message;  // after "FILE: "
    };
    const Case cases[] = {
        {"{\"units\": [\n  {\"unit\": 0,}\n]}", "line 2, column 14: not valid JSON"},
        {"", "line 1, column 1: not valid JSON"},
        {"[]", "top level: must be an object, not a list"},
        {"{}", "top level: has no \"units\" list"},
        {R"({"units": {}})", "units: must be a list, not an object"},
        {R"({"units": [3]})", "units[0]: must be an object, not a number"},
        {R"({"units": [{"unit": 16}]})", "units[0].unit: unit index 16 is outside 0 to 15"},
        {R"({"units": [{"unit": -1}]})", "units[0].unit: unit index -1 is outside 0 to 15"},
        {R"({"units": [{"unit": "0"}]})", "units[0].unit: must be a unit index, not a string"},
        {R"({"units": [{"unit": 1.5}]})", "units[0].unit: must be a unit index, not a fractional number"},
        {R"({"units": [{"unit": 2}, {"unit": 2}]})", "units[1].unit: unit index 2 is listed twice"},
        {R"({"units": [{}, {}]})", "units[1].unit: unit index 0 is listed twice"},
        {R"({"probe_stop": "16", "units": []})", "probe_stop: must be an unsigned integer, not a string"},
        {R"({"probe_stop": -1, "units": []})", "probe_stop: must be an unsigned integer, not -1"},
        {R"({"units": [{"identify_rc": true}]})", "units[0].identify_rc: must be an unsigned 32-bit integer, not a boolean"},
        {R"({"units": [{"identify_rc": 4294967296}]})", "units[0].identify_rc: must be an unsigned 32-bit integer, not 4294967296"},
        {R"({"units": [{"model": 5}]})", "units[0].model: must be a string, not a number"},
        {R"({"units": [{"model": "12345678901234567890123456789012345678901"}]})", "units[0].model: is 41 characters long; at most 40 fit"},
        {R"({"units": [{"model": "\u20ac"}]})", "units[0].model: holds the character U+20AC, which code page 850 does not have"},
        {R"({"units": [{"model_raw": "short"}]})", "units[0].model_raw: is 5 characters long; it must be 40"},
        {R"({"units": [{"unitinfo": []}]})", "units[0].unitinfo: must be an object, not a list"},
        {R"({"units": [{"unitinfo": {"port": 65536}}]})", "units[0].unitinfo.port: must be an unsigned 16-bit integer, not 65536"},
        {R"({"units": [{"unitinfo": {"flags": null}}]})", "units[0].unitinfo.flags: must be an unsigned 16-bit integer, not null"},
        {R"({"units": [{"counters": {"start": {"reads": -1}}}]})", "units[0].counters.start.reads: must be an unsigned 32-bit integer, not -1"},
        {R"({"units": [{"counters": {"per_request": {"sectors_written": "x"}}}]})", "units[0].counters.per_request.sectors_written: must be an unsigned 32-bit integer, not a string"},
        {R"({"units": [{"counters": {"per_second": 5}}]})", "units[0].counters.per_second: must be an object, not a number"},
        {R"({"units": [{"counters": {"sequence": {}}}]})", "units[0].counters.sequence: must be a list, not an object"},
        {R"({"units": [{"counters": {"sequence": []}}]})", "units[0].counters.sequence: must hold at least one record"},
        {R"({"units": [{"counters": {"sequence": [{}, {"seek_errors": 0.5}]}}]})", "units[0].counters.sequence[1].seek_errors: must be an unsigned 32-bit integer, not a fractional number"},
        {R"({"units": [{"smart": {"rc": 0}}]})", "units[0].smart: must be a list, not an object"},
        {R"({"units": [{"smart": []}]})", "units[0].smart: must hold at least one answer"},
        {R"({"units": [{"smart": [{"value": -2}]}]})", "units[0].smart[0].value: must be an unsigned 32-bit integer, not -2"},
        {R"({"units": [{"temperature": "hot"}]})", "units[0].temperature: must be \"N/A\" or an object, not \"hot\""},
        {R"({"units": [{"temperature": 41}]})", "units[0].temperature: must be \"N/A\" or an object, not a number"},
        {R"({"units": [{"temperature": {"exit": "1"}}]})", "units[0].temperature.exit: must be a 32-bit integer, not a string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        std::string path = WriteFixture(c.fixture, "bad.json");
        try {
            os2::ibms506::ReadSimTemperatures(path);
            // Not fatal, so the remaining rows still run, and the trace above tells which fixture
            // was accepted.
            ADD_FAILURE() << "accepted";
        } catch (const os2::ibms506::Error& e) {
            std::string what = e.what();
            // Searching backwards from position 0 can match only at the start, so this checks a
            // prefix. Further detail may follow the expected message.
            EXPECT_EQ(what.rfind(path + ": " + c.message, 0), 0u) << what;
        }
    }
    try {
        os2::ibms506::ReadSimTemperatures(support::OwnFile("no-such-fixture.json"));
        ADD_FAILURE() << "accepted a missing file";
    } catch (const os2::ibms506::Error& e) {
        EXPECT_NE(std::string(e.what()).find("no-such-fixture.json: (file): cannot be read"), std::string::npos);
    }
}

// Numbers too large for any type, and files that are no fixture: refused
// with the file, the place and the fault, never a hang or an abort.
TEST(SimFixtureErrors, OversizedNumbersAndFilesThatAreNoFixture) {
    // Turns each outcome into text, so one comparison covers them all. An exception of another
    // type gets the prefix "thrown: " and so fails the comparison instead of ending the test
    // early.
    auto refusal = [](const std::string& path) -> std::string {
        try {
            os2::ibms506::ReadSimTemperatures(path);
            return "accepted";
        } catch (const os2::ibms506::Error& e) {
            return e.what();
        } catch (const std::exception& e) {
            return std::string("thrown: ") + e.what();
        }
    };
    struct Case {
        const char* fixture;
        // Compared in full with the path in front, not as a prefix. The column is where the number
        // starts: in the first row the digit 1 is the 19th character.
        const char* message;
    } numbers[] = {
        {R"({"units":[{"unit":1e400}]})", "line 1, column 19: the number 1e400 is too large"},
        {"{\"units\": [\n {\"counters\": {\"rc\": 429496741e4005}}]}",
         "line 2, column 22: the number 429496741e4005 is too large"},
    };
    for (const Case& c : numbers) {
        std::string path = WriteFixture(c.fixture, "huge.json");
        EXPECT_EQ(refusal(path), path + ": " + c.message);
    }

    std::string fifo = support::OwnFile("fifo.json");
    // A pipe left under this name by an earlier run would make mkfifo fail.
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a pipe for reading normally waits for a writer, and none ever comes here, so the
    // kind of file has to be found out without such a wait.
    EXPECT_EQ(refusal(fifo), fifo + ": (file): is not a regular file");
    unlink(fifo.c_str());
    // This device never reaches an end, so reading it whole would not finish.
    EXPECT_EQ(refusal("/dev/zero"), "/dev/zero: (file): is not a regular file");
    EXPECT_EQ(refusal(::testing::TempDir()), ::testing::TempDir() + ": (file): is not a regular file");

    // Past 64 MiB, whatever it holds: a sparse file costs no disk.
    std::string big = WriteFixture(R"({"units": []})", "big.json");
    // 64 << 20 is 67108864 bytes, and the one added makes the smallest size over the limit. The
    // file still begins with a valid fixture, but the refusal must name the size.
    ASSERT_EQ(truncate(big.c_str(), (64 << 20) + 1), 0);
    EXPECT_EQ(refusal(big), big + ": (file): is larger than 64 MiB");
    unlink(big.c_str());
}

TEST(SimFixtureErrors, ABadFixtureStopsTheProgramAtOpen) {
    std::string path = WriteFixture(R"({"units": [{"unit": 16}]})", "stop.json");
    setenv("OS2_IBMS506", ("sim:" + path).c_str(), 1);
    HFILE h = 0;
    // The open runs in a child process, so the exit ends only that child and h stays 0 here, with
    // nothing to close. The pattern is a regular expression matched against the child's error
    // output, hence the escaped brackets and dot.
    EXPECT_EXIT(OpenDriver(h), ::testing::ExitedWithCode(1), "stop.json: units\\[0\\]\\.unit: unit index 16 is outside 0 to 15");
}

}  // namespace
