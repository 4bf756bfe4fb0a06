// The prometheus back-end against a small HTTP server with canned answers:
// the setting, discovery and its model texts, counters across refreshes
// (restarts, stale and vanished disks), S.M.A.R.T. from the textfile
// series, and what bad answers and servers do at the open and later.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "tests/drivers/canned_server.h"
#include "os2/drivers/ibms506/disks.h"
#include "os2/drivers/ibms506/prometheus.h"
#include "tests/drivers/requests.h"
#include "tests/support/log.h"
#include "tests/support/files.h"

using namespace testing_ibms506;
namespace ib = os2::ibms506;
namespace prom = os2::ibms506::prometheus;
using nlohmann::json;

namespace {

// One disk as the server holds it.
struct FakeDisk {
    std::string instance, device, model;
    // Running totals since the exporter's start, the last two in bytes. Tests fill them by
    // position, so the order of the fields matters: in {"a:9100", "sda", "M", 100, 10, 512000,
    // 5120} the numbers are reads, writes, bytes read and bytes written.
    double reads = 0, writes = 0, readBytes = 0, writtenBytes = 0;
    // It goes out as the value of the "t" series, apart from the fleet's own time, so a test can
    // age one disk: a time of 1006 with a stamp of 1002 is a sample 4 s old.
    double stamp = 1000;  // the sample's time
    // When false the disk is left out of both the discovery and the refresh answer, as if its
    // series had ended.
    bool present = true;
    // It stands last with a default, so positional lists can stop before it; a test that needs
    // another job sets it afterwards.
    std::string job = "node";
};

// A fleet the canned server answers from, as Prometheus would: discovery
// (node_disk_info and the counters) and the refresh query.
struct FakeFleet {
    double time = 1000;  // the server's time
    std::vector<FakeDisk> disks;
    // Each element is an object with "labels" and "value", the shape that Textfile() builds;
    // Answer() turns it into a series at the fleet's time.
    json extra = json::array();  // further series of the refresh answer

    // The value travels as text, as Prometheus sends it. 17 digits keep a double exact: at the
    // stream's default of 6, 1024512 bytes would go out as 1.02451e+06, two bytes short, and no
    // longer make up 2001 sectors of 512.
    static json Series(const std::map<std::string, std::string>& labels, double time, double value) {
        std::ostringstream v;
        v.precision(17);
        v << value;
        return {{"metric", labels}, {"value", {time, v.str()}}};
    }
    static std::string Vector(const json& result) {
        return json{{"status", "success"}, {"data", {{"resultType", "vector"}, {"result", result}}}}.dump();
    }
    // Imitates the two kinds of query by looking for marks in their text. The matchers and the
    // device filter are not applied, so a test has to check those in the query text itself.
    std::string Answer(const std::string& query) const {
        json r = json::array();
        // A query without node_disk_info in it is answered as a refresh.
        bool discovery = query.find("node_disk_info") != std::string::npos;
        // The refresh query groups by job when two disks share instance and device; its answer
        // must then carry the job, or the two could not be told apart.
        bool byJob = query.find("max by(d,k,job)(") != std::string::npos;
        for (const FakeDisk& d : disks) {
            if (!d.present) continue;
            std::map<std::string, std::string> l = {{"instance", d.instance}, {"job", d.job}, {"device", d.device}};
            // Works on a copy of the labels, so the name given to one series does not leak into
            // the next.
            auto named = [&](const char* n) {
                auto m = l;
                m["__name__"] = n;
                return m;
            };
            if (discovery) {
                auto info = named("node_disk_info");
                info["model"] = d.model;
                info["major"] = "8";
                // Discovery yields two series for each disk: the info series with the model, whose
                // value is just 1, and the read counter. Both carry the same instance, job and
                // device, so 13 disks arrive as 26 samples and must still count as 13.
                r.push_back(Series(info, time, 1));
                r.push_back(Series(named("node_disk_reads_completed_total"), time, d.reads));
                continue;
            }
            // the refresh's counters carry only the disk and which total they are
            std::map<std::string, std::string> c = {{"d", d.instance + " " + d.device}};
            if (byJob) c["job"] = d.job;
            // The k label tells the five series of one disk apart; d holds instance and device
            // joined by a blank.
            auto kind = [&](const char* k) {
                auto m = c;
                m["k"] = k;
                return m;
            };
            r.push_back(Series(kind("rc"), time, d.reads));
            r.push_back(Series(kind("wc"), time, d.writes));
            r.push_back(Series(kind("rb"), time, d.readBytes));
            r.push_back(Series(kind("wb"), time, d.writtenBytes));
            // Here the time of the disk's sample is the value, while the series itself is dated
            // with the server's time. The distance between the two is the sample's age.
            r.push_back(Series(kind("t"), time, d.stamp));
        }
        // The extra series go with each refresh answer, whether or not the query asked for the
        // textfile series.
        if (!discovery)
            for (const json& e : extra) r.push_back(Series(e["labels"], time, e["value"]));
        return Vector(r);
    }
};

// Takes the labels by value and completes them. The job "node" is the default of FakeDisk, so the
// series and the disks belong to the same job.
json Textfile(const std::string& name, const std::string& instance, std::map<std::string, std::string> labels,
              double value) {
    labels["__name__"] = name;
    labels["instance"] = instance;
    labels["job"] = "node";
    return {{"labels", labels}, {"value", value}};
}


// The search goes on one character after each hit, so overlapping occurrences count too.
int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Joins a canned server, a fleet and the driver opened on them. A test changes the fleet or the
// replies, makes requests through IOCtl as a program would, and checks the results, the queries
// the server saw and the log.
class Prometheus : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(dir_, "");
        ASSERT_EQ(chdir(dir_.c_str()), 0);  // the driver's log lines go to ./vantrel.log
        // The handler looks at reply_ and fleet_ afresh for each request, so a test can change
        // either while the driver is open. It holds lock_ throughout, because requests may arrive
        // while the test's own thread is changing them.
        server_.OnRequest([this](const std::string&, const std::string& q) {
            std::lock_guard<std::mutex> g(lock_);
            // A set reply_ takes precedence over the fleet. It runs with lock_ held, so a reply
            // function must not call Fleet() or Replies(): the mutex is not recursive and the call
            // would block.
            if (reply_) return reply_(q);
            return canned::Reply{200, fleet_.Answer(q)};
        });
    }
    void TearDown() override {
        // Ends the driver, and with it the thread that asks ahead, while the server and the state
        // its handler uses still exist.
        device_.reset();
    }

    // The whole change is made under the lock, so an answer shows the fleet either before or after
    // it, not half changed.
    void Fleet(std::function<void(FakeFleet&)> change) {
        std::lock_guard<std::mutex> g(lock_);
        change(fleet_);
    }
    // An empty function, as in Replies(nullptr), hands the answers back to the fleet.
    void Replies(std::function<canned::Reply(const std::string&)> r) {
        std::lock_guard<std::mutex> g(lock_);
        reply_ = std::move(r);
    }
    // The matchers come with their braces, as in {job="x"}, and follow the URL directly.
    std::string Setting(const std::string& matchers = "") { return "prometheus:" + server_.Url() + matchers; }

    // Opens the back-end behind the driver's request dispatch.
    void Open(const std::string& matchers = "", ib::PrometheusOptions opt = Patient()) {
        // A failed open throws ib::Error before device_ is assigned. To open a second time a test
        // resets device_ first, as the assignment alone would build the new driver while the old
        // one still runs.
        device_ = ib::MakeDriver(ib::OpenPrometheusDisks(Setting(matchers), opt));
    }
    // Waits as long as a fresh answer takes here: a walk then always has its own.
    static ib::PrometheusOptions Patient() {
        ib::PrometheusOptions o;
        o.boundMs = 10000;
        return o;
    }

    // The unit goes in as a one-byte parameter packet counted from 0x80, so unit 1 is 0x81. The
    // returned lengths are dropped; callers judge by the return code.
    APIRET Ioctl(ULONG cat, ULONG fn, int u, void* data, ULONG len) {
        uint8_t unit = uint8_t(0x80 + u);
        ULONG plen = 1, dlen = len;
        return device_->IOCtl(cat, fn, &unit, 1, &plen, data, len, &dlen);
    }
    std::string ModelOf(int u) {
        uint8_t id[512] = {};
        if (Ioctl(0x90, 0x42, u, id, sizeof id) != NO_ERROR) return "<none>";
        std::string m;
        // The text is 40 characters from offset 54 with the two bytes of each word swapped. i ^ 1
        // swaps them back: i = 0 reads byte 55, i = 1 reads byte 54. The blanks that pad the field
        // are cut off afterwards.
        for (int i = 0; i < 40; i++) m += char(id[54 + (i ^ 1)]);
        while (!m.empty() && m.back() == ' ') m.pop_back();
        return m;
    }
    Counters CountersOf(int u) {
        uint8_t rec[78] = {};
        // The code is passed on with the record, so a failed request shows in the rc of the result
        // rather than ending the test.
        const APIRET rc = Ioctl(0x90, 0x40, u, rec, sizeof rec);
        return CountersFrom(rc, rec);
    }
    // One refresh of the program: a counters request for units 0..n-1.
    std::vector<Counters> Refresh(int n) {
        // The units are asked in order from 0. The tests hold such a walk to one query at the
        // server, however many units it covers.
        std::vector<Counters> out;
        for (int u = 0; u < n; u++) out.push_back(CountersOf(u));
        return out;
    }
    std::pair<APIRET, uint32_t> SmartOf(int u) {
        // A value that is neither 0 nor 1, so a request that succeeds without writing its result
        // cannot pass for a status. Callers compare the value only after NO_ERROR.
        uint32_t v = 0xDEADBEEF;
        APIRET rc = Ioctl(0x80, 0x23, u, &v, sizeof v);
        return {rc, v};
    }
    std::string Log() { return support::ReadLog(dir_); }

    support::TempDir tmp_{"vantrel-prom"};  // removed with all in it at the end
    // Initialised from tmp_, so it has to stay declared after it.
    std::string dir_ = tmp_.path();
    canned::Server server_;
    // Guards fleet_ and reply_, which the test and the server's handler share.
    std::mutex lock_;
    FakeFleet fleet_;
    std::function<canned::Reply(const std::string&)> reply_;
    // Declared last and so destroyed first, ahead of the server it talks to, even where TearDown
    // has not reset it.
    std::unique_ptr<os2::Device> device_;
};

// The slash before the matchers or at the end is dropped, but a path inside the URL stays. Braces
// within quotes are part of a matcher: {device="}{"} gives device="}{", and the brackets of an
// IPv6 address belong to the URL.
TEST(PrometheusSetting, UrlAndMatchers) {
    struct Case {
        const char* value;
        const char* url;
        const char* matchers;
    } cases[] = {
        {"prometheus:http://127.0.0.1:9090", "http://127.0.0.1:9090", ""},
        {"prometheus:http://prom:9090/{job=\"node\",instance=~\"db.*\"}", "http://prom:9090", "job=\"node\",instance=~\"db.*\""},
        {"prometheus:https://prom.example/base/path/", "https://prom.example/base/path", ""},
        {"prometheus:http://[::1]:9090{device=\"}{\"}", "http://[::1]:9090", "device=\"}{\""},
    };
    for (const Case& c : cases) {
        prom::Setting s = prom::ParseSetting(c.value);
        EXPECT_EQ(s.url, c.url) << c.value;
        EXPECT_EQ(s.matchers, c.matchers) << c.value;
        EXPECT_EQ(ib::ParseDriverSetting(c.value).kind, ib::DriverSetting::Kind::Prometheus);
    }
    // Each pair is a value and a piece of the message it must give. In the last one the quote is
    // still open at the end, so the closing brace counts as quoted text and the matchers have no
    // end.
    const char* bad[][2] = {
        {"prometheus:", "no URL"},
        {"prometheus:{job=\"x\"}", "no URL"},
        {"prometheus:ftp://host", "not an http:// or https:// URL"},
        {"prometheus:http://exa mple:9090", "is not a URL"},
        {"prometheus:http://host:99999", "is not a URL"},
        {"prometheus:http://host?query=up", "has a query"},
        {"prometheus:http://host{job=\"node\"", "do not end with '}'"},
        {"prometheus:http://host{job=\"node\"}}", "brace"},
        {"prometheus:http://host{job=\"no}", "brace or an open quote"},
    };
    for (auto& b : bad) {
        try {
            // Goes through the general parser of the setting, so the check covers the start of the
            // message, which names the variable and repeats the value.
            ib::ParseDriverSetting(b[0]);
            ADD_FAILURE() << b[0] << " was taken";
        } catch (const ib::Error& e) {
            std::string m = e.what();
            // rfind from position 0 can match only at the start, so this is a test for a prefix.
            EXPECT_EQ(m.rfind(std::string("OS2_IBMS506: value \"") + b[0] + "\"", 0), 0u) << m;
            EXPECT_NE(m.find(b[1]), std::string::npos) << m;
        }
    }
}

TEST(PrometheusText, NaturalOrderHostsAndQuoting) {
    std::vector<std::string> v = {"host10", "host2", "sdb", "sda", "host02x", "host2a", "nvme10n1", "nvme2n1", "a"};
    std::sort(v.begin(), v.end(), prom::NaturalLess);
    // Runs of digits compare as numbers: host2 comes before host10, and nvme2n1 before nvme10n1.
    // host02x counts as a 2 and so still precedes host10.
    EXPECT_EQ(v, (std::vector<std::string>{"a", "host2", "host2a", "host02x", "host10", "nvme2n1", "nvme10n1", "sda",
                                           "sdb"}));
    EXPECT_EQ(prom::Host("db1:9100"), "db1");
    EXPECT_EQ(prom::Host("[::1]:9100"), "::1");
    EXPECT_EQ(prom::Host("db1"), "db1");
    // An address without brackets has several colons, so the last part is not taken for a port;
    // cutting it would leave "fe80:".
    EXPECT_EQ(prom::Host("fe80::1"), "fe80::1");
    EXPECT_EQ(prom::Quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
    // The dot must be escaped, as it would match any character in the query's regular expression;
    // the colon needs no escape.
    EXPECT_EQ(prom::RegexLiteral("db1.x:9100"), "db1\\.x:9100");
    prom::FleetDisk d{"a-very-long-host-name.example.com:9100", "node", "nvme0n1", "Fastra NV1 2TB"};
    // The text is cut at 40 characters, the size of the field ModelOf() reads. The host takes 33
    // and a blank one, which leaves six for "nvme0n"; the model has no room at all.
    EXPECT_EQ(d.ModelText(), "a-very-long-host-name.example.com nvme0n");
}

TEST_F(Prometheus, DiscoveryOrdersDisksNaturallyAndKeepsTheFirstSixteen) {
    Fleet([](FakeFleet& f) {
        // The hosts and devices are added out of order, so the order of the units must come from
        // the driver. With the four disks below these nine make 13, which stays under the limit of
        // 16.
        for (int h : {10, 2, 1})
            for (const char* dev : {"sdb", "sda", "nvme0n1"})
                f.disks.push_back({"host" + std::to_string(h) + ":9100", dev, std::string("Zentro ") + dev});
        // With an empty model the text ends after the device: "host3 sda", with no blank behind
        // it.
        for (int h = 3; h <= 5; h++) f.disks.push_back({"host" + std::to_string(h) + ":9100", "sda", ""});
        f.disks.push_back({"host9:9100", "sda", "X"});
    });
    Open();
    const char* want[] = {"host1 nvme0n1 Zentro nvme0n1", "host1 sda Zentro sda", "host1 sdb Zentro sdb",
                          "host2 nvme0n1 Zentro nvme0n1", "host2 sda Zentro sda", "host2 sdb Zentro sdb",
                          "host3 sda", "host4 sda", "host5 sda", "host9 sda X",
                          "host10 nvme0n1 Zentro nvme0n1", "host10 sda Zentro sda", "host10 sdb Zentro sdb"};
    for (int u = 0; u < 13; u++) EXPECT_EQ(ModelOf(u), want[u]) << u;
    EXPECT_EQ(ModelOf(13), "<none>");
    // the same as the tool sees it
    prom::Setting s = prom::ParseSetting(Setting());
    // A client of its own, separate from the driver's, asks the server again; its queries join the
    // same list, behind those of the open.
    prom::Client c(s);
    EXPECT_EQ(prom::Discover(c, s).disks[12].ModelText(), "host10 sdb Zentro sdb");
    EXPECT_NE(Log().find("Prometheus " + server_.Url() + ": 13 disks matched, 13 shown, 0 left out\r\n"),
              std::string::npos)
        << Log();

    // the whole-disk filter goes with every disk query unless the matchers name a device
    std::vector<std::string> q = server_.Queries();
    ASSERT_GE(q.size(), 2u);
    // Prometheus anchors its regular expressions at both ends, so this takes whole disks and
    // leaves out partitions: sda and nvme0n1 match, sda1 and nvme0n1p1 do not.
    const std::string filter = "device=~\"[a-z]+|nvme[0-9]+n[0-9]+|mmcblk[0-9]+\"";
    EXPECT_NE(q[0].find("{__name__=~\"node_disk_info|node_disk_reads_completed_total\"," + filter + "}"),
              std::string::npos)
        << q[0];
    // The query after discovery has to name the instances it wants figures for; the filter is
    // expected there as well.
    for (const char* host : {"host1:9100", "host10:9100", "host9:9100"})
        EXPECT_NE(q[1].find(host), std::string::npos) << q[1];
    EXPECT_NE(q[1].find(filter), std::string::npos) << q[1];
}

TEST_F(Prometheus, SeventeenDisksLeaveOneOutAndMatchersGoIntoTheQueries) {
    Fleet([](FakeFleet& f) {
        for (int h = 1; h <= 17; h++) f.disks.push_back({"db" + std::to_string(h) + ":9100", "sda", "M"});
    });
    Open("{job=\"node\",instance=~\"db.*\"}");
    // Natural order again: db16 is the sixteenth of db1 to db17, where plain text order would put
    // db8 in this place. The one left out is db17.
    EXPECT_EQ(ModelOf(15), "db16 sda M");
    EXPECT_EQ(ModelOf(16), "<none>");
    EXPECT_NE(Log().find(": 17 disks matched, 16 shown, 1 left out"), std::string::npos) << Log();
    std::string q = server_.Queries().at(0);
    EXPECT_NE(q.find("job=\"node\",instance=~\"db.*\",device=~\"[a-z]+|"), std::string::npos) << q;

    // The old driver has to be gone before the next open, or the last query on the server's list
    // might be one of its own.
    device_.reset();
    Open("{device=~\"sd.\"}");
    q = server_.Queries().back();
    // Matchers that choose devices themselves replace the whole-disk filter, which would otherwise
    // narrow the user's choice.
    EXPECT_EQ(q.find("[a-z]+|nvme"), std::string::npos) << q;
}

TEST_F(Prometheus, CountersAreTheTotalsOneQueryPerRefresh) {
    Fleet([](FakeFleet& f) {
        f.disks.push_back({"a:9100", "sda", "M", 100, 10, 512000, 5120});
        f.disks.push_back({"b:9100", "sda", "M", 7, 3, 1024, 2048});
    });
    Open();
    // The open has already asked the server, so the queries of the refreshes are counted from
    // here.
    size_t before = server_.Queries().size();
    std::vector<Counters> r = Refresh(2);
    // Bytes become sectors of 512: 512000 read gives 1000, and 5120 written gives 10. The three
    // fields in the middle stay 0.
    EXPECT_EQ(r[0], (Counters{NO_ERROR, 100, 10, 0, 0, 0, 1000, 10}));
    EXPECT_EQ(r[1], (Counters{NO_ERROR, 7, 3, 0, 0, 0, 2, 4}));
    EXPECT_EQ(server_.Queries().size(), before + 1);

    Fleet([](FakeFleet& f) {
        f.time = 1005;
        f.disks[0].stamp = 1005;
        f.disks[0].reads += 250;
        // 512000 + 512 * 1001 is 1024512 bytes, or 2001 sectors.
        f.disks[0].readBytes += 512 * 1001;
        // Only the stamp moves on: an idle disk has fresh samples with unchanged totals, and must
        // go on answering.
        f.disks[1].stamp = 1005;
    });
    r = Refresh(2);
    EXPECT_EQ(r[0], (Counters{NO_ERROR, 350, 10, 0, 0, 0, 2001, 10}));
    EXPECT_EQ(r[1].reads, 7u);
    EXPECT_EQ(server_.Queries().size(), before + 2);
    // a walk that is only S.M.A.R.T. and counters of unit 0 is one refresh too
    SmartOf(0);
    CountersOf(0);
    EXPECT_EQ(server_.Queries().size(), before + 3);
}

// The refresh answer names a disk by instance and device alone unless two
// of the disks share both (two jobs scraping one exporter): then by job too.
TEST_F(Prometheus, TwoJobsOfOneInstanceAreTwoUnitsWithTheirOwnCounters) {
    Fleet([](FakeFleet& f) {
        f.disks.push_back({"a:9100", "sda", "M", 11, 1, 512, 512});
        f.disks.push_back({"a:9100", "sda", "M", 22, 2, 1024, 1024});
        f.disks.back().job = "node2";
        f.disks.push_back({"b:9100", "sda", "M", 33, 3, 1536, 1536});
    });
    Open();
    std::vector<Counters> r = Refresh(3);
    // Each job keeps its own figures. Grouped without the job, max would merge the first two
    // disks, and both would show the larger 22 reads.
    EXPECT_EQ(r[0], (Counters{NO_ERROR, 11, 1, 0, 0, 0, 1, 1}));
    EXPECT_EQ(r[1], (Counters{NO_ERROR, 22, 2, 0, 0, 0, 2, 2}));
    EXPECT_EQ(r[2], (Counters{NO_ERROR, 33, 3, 0, 0, 0, 3, 3}));
    EXPECT_NE(server_.Queries().back().find("max by(d,k,job)("), std::string::npos) << server_.Queries().back();

    device_.reset();
    // Takes out the disk of node2. Instance and device are then unique again, so the next open can
    // use the shorter grouping.
    Fleet([](FakeFleet& f) { f.disks.erase(f.disks.begin() + 1); });
    Open();
    r = Refresh(2);
    EXPECT_EQ(r[1], (Counters{NO_ERROR, 33, 3, 0, 0, 0, 3, 3}));
    EXPECT_NE(server_.Queries().back().find("max by(d,k)("), std::string::npos) << server_.Queries().back();
}

TEST_F(Prometheus, ARestartedExporterIsANewStartNeverAHugeFigure) {
    Fleet([](FakeFleet& f) { f.disks.push_back({"a:9100", "sda", "M", 5000, 4000, 512 * 9000, 512 * 8000}); });
    Open();
    Counters c0 = CountersOf(0);
    Fleet([](FakeFleet& f) {
        f.disks[0] = {"a:9100", "sda", "M", 30, 20, 512 * 40, 512 * 50};  // back to small numbers
        // The new value of the disk has put the stamp back to its default of 1000; this makes the
        // sample newer than the one before.
        f.disks[0].stamp = 1001;
    });
    Counters c1 = CountersOf(0);
    // A total that falls from 5000 to 30 means the exporter began again at zero, so the 30 are new
    // and are added to what was shown before. Handed on as it is, the drop would wrap round in an
    // unsigned difference.
    EXPECT_EQ(c1.reads - c0.reads, 30u);
    EXPECT_EQ(c1.writes - c0.writes, 20u);
    EXPECT_EQ(c1.sectorsRead - c0.sectorsRead, 40u);
    EXPECT_EQ(c1.sectorsWritten - c0.sectorsWritten, 50u);
    Fleet([](FakeFleet& f) { f.disks[0].reads = 45; });
    // After the restart, growth counts from the new base: 45 - 30 gives 15.
    EXPECT_EQ(CountersOf(0).reads - c1.reads, 15u);
}

TEST_F(Prometheus, StaleAndVanishedDisksFailUntilTheyReturn) {
    Fleet([](FakeFleet& f) {
        f.disks.push_back({"a:9100", "sda", "M", 1});
        f.disks.push_back({"b:9100", "sda", "M", 1});
    });
    Open();
    // samples a second apart: that is the scrape interval seen
    for (double t : {1001, 1002}) {
        // The stamps go from 1000 over 1001 to 1002 with the server's time in step, which is what
        // teaches the driver an interval of 1 s.
        Fleet([t](FakeFleet& f) {
            f.time = t;
            for (FakeDisk& d : f.disks) d.stamp = t;
        });
        for (Counters& c : Refresh(2)) EXPECT_EQ(c.rc, NO_ERROR);
    }
    // a's newest sample 2.5 s old: fine; b's 4 s: stale; then b's back
    Fleet([](FakeFleet& f) {
        // Ages are taken against the server's time, as these stamps would be hopelessly old by a
        // real clock. 1006 - 1003.5 must pass and 1006 - 1002 must not, so the limit for an
        // interval of 1 s lies between 2.5 s and 4 s.
        f.time = 1006;
        f.disks[0].stamp = 1003.5;
        f.disks[1].stamp = 1002;
    });
    std::vector<Counters> r = Refresh(2);
    EXPECT_EQ(r[0].rc, NO_ERROR);
    EXPECT_EQ(r[1].rc, kNoDevice);
    Fleet([](FakeFleet& f) {
        f.disks[0].stamp = 1006;
        f.disks[1].stamp = 1006;
        f.disks[1].reads = 9;
    });
    r = Refresh(2);
    EXPECT_EQ(r[1].rc, NO_ERROR);
    // The return from stale is no restart: the total has risen from 1 to 9 and is shown as it
    // stands.
    EXPECT_EQ(r[1].reads, 9u);

    // gone from the answer, and back
    Fleet([](FakeFleet& f) { f.disks[0].present = false; });
    r = Refresh(2);
    EXPECT_EQ(r[0].rc, kNoDevice);
    EXPECT_EQ(r[1].rc, NO_ERROR);
    EXPECT_EQ(ModelOf(0), "a sda M");  // the unit keeps its disk
    Fleet([](FakeFleet& f) {
        f.disks[0].present = true;
        f.disks[0].reads = 4;
    });
    r = Refresh(2);
    EXPECT_EQ(r[0].rc, NO_ERROR);
    EXPECT_EQ(r[0].reads, 4u);
}

TEST_F(Prometheus, SmartFromTheTextfileSeries) {
    // Large enough that a time three hours back, 100000 - 10800 = 89200, is still positive.
    const double now = 100000;
    struct Case {
        const char* device;
        json series;
        APIRET rc;
        // 0 is healthy and 1 is failing. The smartmon series counts the other way round, so its 1
        // must come out as 0; an NVMe warning of 4, like any nonzero one, must come out as 1. A
        // warning labelled with the controller nvme1 also serves the disk nvme1n1.
        uint32_t value;
        // The row with the old collector file has a host of its own, so its file time cannot bear
        // on the disks of h:9100.
        const char* instance = "h:9100";
    } cases[] = {
        {"sda", {Textfile("smartmon_device_smart_healthy", "h:9100", {{"disk", "/dev/sda"}, {"type", "sat"}}, 1)}, 0, 0},
        {"sdb", {Textfile("smartmon_device_smart_healthy", "h:9100", {{"disk", "/dev/sdb"}}, 0)}, 0, 1},
        {"sdc", json::array(), kNotSupported, 0},
        {"sdd",  // taken three hours ago
         {Textfile("smartmon_device_smart_healthy", "h:9100", {{"disk", "/dev/sdd"}}, 1),
          Textfile("smartmon_smartctl_run", "h:9100", {{"disk", "/dev/sdd"}}, now - 3 * 3600)},
         kNotSupported, 0},
        {"sde",  // another host's status is not this disk's
         {Textfile("smartmon_device_smart_healthy", "other:9100", {{"disk", "/dev/sde"}}, 0)}, kNotSupported, 0},
        {"nvme0n1", {Textfile("nvme_critical_warning_total", "h:9100", {{"device", "nvme0n1"}}, 0)}, 0, 0},
        {"nvme1n1", {Textfile("nvme_critical_warning_total", "h:9100", {{"device", "nvme1"}}, 4)}, 0, 1},
        {"nvme2n1",  // its host's collector last wrote its file three hours ago
         {Textfile("nvme_critical_warning_total", "old:9100", {{"device", "nvme2n1"}}, 0),
          Textfile("node_textfile_mtime_seconds", "old:9100", {{"file", "/var/lib/x/nvme.prom"}}, now - 3 * 3600)},
         kNotSupported, 0, "old:9100"},
        {"nvme3n1",
         {Textfile("nvme_critical_warning_total", "h:9100", {{"device", "nvme3n1"}}, 0),
          Textfile("node_textfile_mtime_seconds", "h:9100", {{"file", "/var/lib/x/nvme3.prom"}}, now - 600)},
         0, 0},
    };
    Fleet([&](FakeFleet& f) {
        f.time = now;
        for (const Case& c : cases) {
            f.disks.push_back({c.instance, c.device, ""});
            f.disks.back().stamp = now;
            // The series of all rows go out in one answer, so each disk has to pick its own by
            // host and device.
            for (const json& s : c.series) f.extra.push_back(s);
        }
    });
    Open();
    for (int u = 0; u < int(std::size(cases)); u++) {
        // units are in natural order, the cases are not
        const Case* c = nullptr;
        // The models are empty, so a unit's text is just host and device and identifies its row.
        for (const Case& k : cases)
            if (ModelOf(u) == prom::Host(k.instance) + " " + k.device) c = &k;
        // Has to stop the test here, as c is used below.
        ASSERT_NE(c, nullptr) << ModelOf(u);
        auto [rc, value] = SmartOf(u);
        EXPECT_EQ(rc, c->rc) << c->device;
        if (rc == NO_ERROR) {
            EXPECT_EQ(value, c->value) << c->device;
        }
    }
}

// What stops the program at the open: the message names the setting and says what is wrong.
TEST_F(Prometheus, BadServersAtTheOpen) {
    // Still valid JSON, because blanks are allowed inside an array. At 5 MiB against a limit of 4
    // MiB, the size alone is the reason to refuse it.
    std::string big = "{\"status\":\"success\",\"data\":{\"resultType\":\"vector\",\"result\":[" +
                      std::string(5 << 20, ' ') + "]}}";
    struct Case {
        const char* name;
        // An error body in Prometheus's JSON must have its type and text quoted in the message;
        // the plain 404 page yields just the status.
        canned::Reply reply;
        const char* says;
    } cases[] = {
        {"400", {400, R"({"status":"error","errorType":"bad_data","error":"1:67: parse error: unexpected \"}\""})"},
         "the server refused the query (HTTP 400): bad_data: 1:67: parse error: unexpected \"}\" (the query: "
         "{__name__=~\"node_disk_info|node_disk_reads_completed_total\",job=\"x\",device=~"},
        {"422", {422, R"({"status":"error","errorType":"execution","error":"query timed out"})"},
         "refused the query (HTTP 422): execution: query timed out"},
        {"not JSON", {200, "<html>hello</html>"}, "the answer is not Prometheus's JSON"},
        {"other JSON", {200, R"({"status":"success","data":{"resultType":"matrix","result":[]}})"},
         "not Prometheus's JSON (no instant vector"},
        {"bad sample", {200, R"({"status":"success","data":{"resultType":"vector","result":[{"metric":{}}]}})"},
         "not Prometheus's JSON (a sample"},
        {"404 page", {404, "404 page not found"}, "answered HTTP 404"},
        {"no disks", {200, FakeFleet::Vector(json::array())},
         "the server has no disk counters (node_disk_reads_completed_total) that match"},
        {"5 MB", {200, big}, "the answer is larger than 4 MiB"},
    };
    for (const Case& c : cases) {
        Replies([&](const std::string&) { return c.reply; });
        try {
            ib::OpenPrometheusDisks(Setting("{job=\"x\"}"));
            ADD_FAILURE() << c.name << ": opened";
        } catch (const ib::Error& e) {
            std::string m = e.what();
            EXPECT_EQ(m.rfind("OS2_IBMS506: value \"" + Setting("{job=\"x\"}") + "\": ", 0), 0u) << m;
            EXPECT_NE(m.find(c.says), std::string::npos) << c.name << ": " << m;
        }
    }
    // a server that takes the request and never answers: the open ends at its bound
    server_.Hang(true);
    ib::PrometheusOptions quick;
    // Keeps the wait for the silent server short.
    quick.startTimeoutMs = 300;
    try {
        ib::OpenPrometheusDisks(Setting(), quick);
        ADD_FAILURE() << "opened a server that never answers";
    } catch (const ib::Error& e) {
        EXPECT_NE(std::string(e.what()).find("the server gave no answer in time"), std::string::npos) << e.what();
    }
    // Ended before the next step, so that the failure there comes from the refused connection and
    // not from the wait.
    server_.Hang(false);
    server_.Refuse(true);
    try {
        ib::OpenPrometheusDisks(Setting());
        ADD_FAILURE() << "opened a refused connection";
    } catch (const ib::Error& e) {
        EXPECT_NE(std::string(e.what()).find("the server cannot be reached (Failed to connect"), std::string::npos)
            << e.what();
    }
}

// The query API's answers as a server may write them: members in any
// order, members of its own, the value forms Prometheus writes, and what
// is no sample; one client throughout, so each answer stands on its own.
TEST_F(Prometheus, AnswersAreReadWhateverTheOrderOfTheirMembers) {
    struct Case {
        const char* name;
        std::string body;
        // For success the samples are written out as text, so one comparison covers labels,
        // values, order and time. A sample without labels begins with "=", and an answer without
        // samples has the time 0.
        std::string samples;  // labels=value ... @time, or the error
    } cases[] = {
        {"usual",
         R"({"status":"success","data":{"resultType":"vector","result":[)"
         R"({"metric":{"__name__":"a","device":"sda","job":"node"},"value":[1000.5,"12"]},)"
         R"({"metric":{"__name__":"b"},"value":[1000.5,"13"]}]}})",
         "__name__:a,device:sda,job:node=12 __name__:b=13 @1000.5"},
        {"other order and members",
         R"({"data":{"result":[{"value":[7,"1e3"],"x":{"metric":{"no":"no"}},"metric":{"k":"v"}}],)"
         R"("stats":{"a":[1,{"b":[2]}]},"resultType":"vector"},"warnings":["w"],"status":"success"})",
         "k:v=1000 @7"},
        {"fewer than before", R"({"status":"success","data":{"resultType":"vector","result":[{"metric":{},"value":[1,"-0.5"]}]}})",
         "=-0.5 @1"},
        {"none", R"({"status":"success","data":{"resultType":"vector","result":[]}})", "@0"},
        {"value forms",
         R"({"status":"success","data":{"resultType":"vector","result":[{"metric":{"v":"inf"},"value":[2,"+Inf"]},)"
         R"({"metric":{"v":"nan"},"value":[2,"NaN"]},{"metric":{"v":"big"},"value":[2,"18446744073709551616"]}]}})",
         "v:inf=inf v:nan=nan v:big=1.8446744073709552e+19 @2"},
        {"label no text",
         R"({"status":"success","data":{"resultType":"vector","result":[{"metric":{"c":[1],"a":"x","b":2},"value":[1,"1"]}]}})",
         "the answer is not Prometheus's JSON (label b is no text)"},
        {"value a number",
         R"({"status":"success","data":{"resultType":"vector","result":[{"metric":{},"value":[1,2]}]}})",
         "the answer is not Prometheus's JSON (a sample without labels or value)"},
        {"sample a number", R"({"status":"success","data":{"resultType":"vector","result":[3]}})",
         "the answer is not Prometheus's JSON (a sample without labels or value)"},
        {"value no number",
         R"({"status":"success","data":{"resultType":"vector","result":[{"metric":{},"value":[1,"12abc"]}]}})",
         "the answer is not Prometheus's JSON (value \"12abc\")"},
        {"refused, status last", R"({"error":"boom ","errorType":"bad_data","status":"error"})",
         "the server refused the query (HTTP 200): bad_data: boom"},
        // members of the wrong kind are no text, never an exception
        {"error type no text", R"({"status":"error","errorType":7,"error":"boom"})",
         "the server refused the query (HTTP 200): boom"},
        {"result type no text", R"({"status":"success","data":{"resultType":["vector"],"result":[]}})",
         "the answer is not Prometheus's JSON (no instant vector in it)"},
        {"no object", R"([{"status":"success"}])", "the answer is not Prometheus's JSON"},
        {"status no text", R"({"status":1,"data":{"resultType":"vector","result":[]}})",
         "the answer is not Prometheus's JSON"},
        {"trailing text", R"({"status":"success","data":{"resultType":"vector","result":[]}} x)",
         "the answer is not Prometheus's JSON"},
    };
    prom::Setting s = prom::ParseSetting(Setting());
    // Anything the client kept from an earlier answer would show in a later row: "fewer than
    // before" has one sample where the first row had two.
    prom::Client client(s);
    for (const Case& c : cases) {
        Replies([&](const std::string&) { return canned::Reply{200, c.body}; });
        prom::Answer a;
        std::string error, got;
        // The query text does not matter here, as the reply ignores it. Bad answers come back as
        // false with the reason in error, not as an exception.
        if (client.Query("up", 1000, a, error)) {
            std::ostringstream o;
            // 17 digits show the double in full: 18446744073709551616 prints as
            // 1.8446744073709552e+19, and 1000.5 stays as it is.
            o.precision(17);
            for (const prom::Sample& x : a.samples) {
                std::string labels;
                for (auto& [k, v] : x.labels) labels += (labels.empty() ? "" : ",") + k + ":" + v;
                o << labels << "=" << x.value << " ";
            }
            o << "@" << a.time;
            got = o.str();
        } else {
            got = error;
        }
        EXPECT_EQ(got, c.samples) << c.name;
    }
}

TEST_F(Prometheus, AnUnreachableServerStopsTheProgramAtItsStart) {
    server_.Refuse(true);
    std::string value = Setting();
    // Set before the death test, so that the child process it starts inherits the value.
    setenv("OS2_IBMS506", value.c_str(), 1);
    HFILE h;
    // The open ends the process, so it runs in a child; the test checks the child's exit code and
    // what it wrote to stderr.
    EXPECT_EXIT(OpenDriver(h), ::testing::ExitedWithCode(1),
                "OS2_IBMS506: value \"prometheus:http://127\\.0\\.0\\.1:[0-9]+\": the server cannot be reached");
    // Later tests in this process must not find the setting.
    unsetenv("OS2_IBMS506");
}

TEST_F(Prometheus, ALateAnswerLeavesTheWindowThreadWithinItsBound) {
    Fleet([](FakeFleet& f) { f.disks.push_back({"a:9100", "sda", "M", 42}); });
    ib::PrometheusOptions opt;
    // The bound is how long a request may wait, the timeout how long the network may take. Far
    // apart as they are, 150 ms and 20 s, the 2 s checked below show which of the two held the
    // request.
    opt.boundMs = 150;
    opt.timeoutMs = 20000;
    Open("", opt);
    // Leaves an answer with 42 reads for the late refresh to fall back on.
    EXPECT_EQ(CountersOf(0).rc, NO_ERROR);
    server_.Hang(true);
    // The hanging server does not deliver this figure, so 42 below proves that the older answer
    // was used.
    Fleet([](FakeFleet& f) { f.disks[0].reads = 50; });
    auto t0 = std::chrono::steady_clock::now();
    Counters c = CountersOf(0);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 2000) << "the request waited for the network";
    EXPECT_EQ(c.rc, NO_ERROR);  // the newest answer there is
    EXPECT_EQ(c.reads, 42u);
    server_.Hang(false);
    device_.reset();  // ends the driver's thread, whose request still hangs
}

// Refreshes at a steady pace, as the program's timer makes them: the
// driver asks a little before each is due, and the refresh takes that
// answer without a request of its own, unless it polls S.M.A.R.T.
TEST_F(Prometheus, ASteadyPaceIsAskedForAheadOfEachRefresh) {
    Fleet([](FakeFleet& f) { f.disks.push_back({"a:9100", "sda", "M", 42}); });
    Open();
    const auto pace = std::chrono::milliseconds(300);
    // Each refresh is due at a fixed distance from the last due time, not from the end of the last
    // call, so the time the calls take does not shift the pace.
    auto due = std::chrono::steady_clock::now();
    EXPECT_EQ(CountersOf(0).reads, 42u);
    due += pace;
    std::this_thread::sleep_until(due);
    EXPECT_EQ(CountersOf(0).reads, 42u);  // the pace is known from here on
    size_t asked = server_.Queries().size();
    // Nothing here makes a request, so a further query can only come from the driver itself, ahead
    // of the refresh that is due.
    ASSERT_TRUE(server_.WaitForQueries(asked + 1, std::chrono::seconds(10))) << "nothing was asked ahead";
    // the server now holds figures of after the answer: the refresh shows
    // the answer it finds, and asks nothing
    Fleet([](FakeFleet& f) { f.disks[0].reads = 50; });
    due += pace;
    std::this_thread::sleep_until(due);
    // 42 although the server has moved on to 50: the figures are from the answer fetched ahead,
    // and the unchanged count of queries confirms it.
    EXPECT_EQ(CountersOf(0).reads, 42u);
    EXPECT_EQ(server_.Queries().size(), asked + 1);

    // a refresh that polls S.M.A.R.T. asks for the textfile series itself
    ASSERT_TRUE(server_.WaitForQueries(asked + 2, std::chrono::seconds(10))) << "nothing was asked ahead";
    due += pace;
    std::this_thread::sleep_until(due);
    // S.M.A.R.T. comes first in the walk, so the driver has to ask again in spite of the answer it
    // already fetched.
    SmartOf(0);
    EXPECT_EQ(CountersOf(0).reads, 50u);
    std::vector<std::string> q = server_.Queries();
    ASSERT_EQ(q.size(), asked + 3);
    // The list counts from 0, so asked + 1 is the second query made ahead, without the textfile
    // series, and asked + 2 is the refresh's own, with them.
    EXPECT_EQ(q[asked + 1].find("textfile"), std::string::npos) << q[asked + 1];
    EXPECT_NE(q[asked + 2].find("textfile"), std::string::npos) << q[asked + 2];
}

TEST_F(Prometheus, AServerGoingAwayFailsTheRequestsAndIsLoggedOnceEachWay) {
    Fleet([](FakeFleet& f) { f.disks.push_back({"a:9100", "sda", "M", 42}); });
    Open();
    EXPECT_EQ(CountersOf(0).rc, NO_ERROR);
    // A refused connection is a definite failure, unlike a late answer: the requests have to fail
    // at once rather than show the old 42 reads.
    server_.Refuse(true);
    for (int i = 0; i < 3; i++) {  // three refreshes, S.M.A.R.T. polled in each
        EXPECT_EQ(SmartOf(0).first, 0xFF0Cu);  // no answer, so no status either
        EXPECT_EQ(CountersOf(0).rc, 0xFF0Cu);
    }
    // Set while connections are still refused, so no good answer can slip in between the two kinds
    // of failure.
    Replies([](const std::string&) { return canned::Reply{503, "Service Unavailable"}; });
    server_.Refuse(false);
    EXPECT_EQ(CountersOf(0).rc, 0xFF0Cu) << Log();
    // The fleet answers again, and the next refresh has to recover without a new open.
    Replies(nullptr);
    Counters c = CountersOf(0);
    EXPECT_EQ(c.rc, NO_ERROR);
    EXPECT_EQ(c.reads, 42u);
    std::string log = Log();
    // Four requests for counters failed, three on the connection and one on the 503. The log has
    // one line for each cause, not one for each failure, and one for the recovery.
    EXPECT_EQ(Count(log, "the server cannot be reached"), 1) << log;
    EXPECT_EQ(Count(log, "answered HTTP 503"), 1) << log;
    EXPECT_EQ(Count(log, "Prometheus " + server_.Url() + " answers again\r\n"), 1) << log;
}

}  // namespace
