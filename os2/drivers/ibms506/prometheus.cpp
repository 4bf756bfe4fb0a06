// The prometheus back-end: the disks of many machines from the server
// that scrapes their node_exporters. Discovery runs once, at the open; from
// then on a thread of the driver asks the server, one query for all units,
// whenever the program begins a walk over its units, and the requests answer
// from the newest answer there is. The window thread waits for a fresh
// answer only a short while; a late one serves the next walk.
//
// The program takes differences of running totals, so the driver gives it
// totals that only go forward: an exporter's counters that go back (it
// restarted) start again from where the disk's totals were.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "os2/drivers/ibms506/disks.h"
#include "os2/base/ownfile.h"
#include "os2/drivers/ibms506/prometheus.h"

namespace os2::ibms506 {
namespace prom = prometheus;
namespace {

// A failure as logged once: the transport's account of an attempt names the
// time it took, so the same failure repeated reads differently each time.
std::string FailureKind(const std::string& error) {
    for (const char* kind : {"the server cannot be reached", "the server gave no answer in time"})
        if (error.rfind(kind, 0) == 0) return kind;
    return error;
}

void FleetLog(const std::string& text) {
    // the program's diagnostic log: one whole line per append
    char stamp[32] = "";
    time_t now = time(nullptr);
    struct tm tm;
    if (localtime_r(&now, &tm)) strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::string line = std::string(stamp) + " " + text + "\r\n";
    int fd = os2::OpenOwnFile("vantrel.log", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    ssize_t n = write(fd, line.data(), line.size());
    (void)n;
    close(fd);
}

using Clock = std::chrono::steady_clock;

const char* const kCounterNames[4] = {"node_disk_reads_completed_total", "node_disk_writes_completed_total",
                                      "node_disk_read_bytes_total", "node_disk_written_bytes_total"};

// One unit in one answer.
struct UnitSample {
    bool counters = false;  // all four totals are there
    double total[4] = {};
    double stamp = 0;   // the sample's own time (timestamp()), 0 when unknown
    int smart = -1;     // -1 no status series, 0 healthy, 1 failing
    double smartTime = 0;  // when the status was taken, 0 when unknown
};

struct Snapshot {
    uint64_t seq = 0;
    bool ok = false;  // the query was answered
    bool smart = false;  // with the textfile series
    double time = 0;  // the server's time of the answer
    Clock::time_point received;
    std::array<UnitSample, kUnits> units;
};

class PrometheusDisks : public Disks {
    // The program's view of a unit's totals.
    struct Totals {
        uint64_t seq = 0;  // the snapshot they were last moved on by
        bool have = false;
        double last[4] = {};
        uint32_t reads = 0, writes = 0;
        uint64_t bytesRead = 0, bytesWritten = 0;
        double lastStamp = 0;
        double steps[4] = {};  // the last few distinct gaps between samples
        int nSteps = 0;
    };

public:
    PrometheusDisks(const prom::Setting& setting, const PrometheusOptions& opt)
        : setting_(setting), opt_(opt), client_(setting) {
        prom::Fleet fleet = prom::Discover(client_, setting_, opt_.startTimeoutMs);
        // a fleet of no disks is a selector that selects nothing: say so
        if (fleet.matched == 0)
            throw Error("OS2_IBMS506: value \"" + setting_.value +
                        "\": the server has no disk counters (node_disk_reads_completed_total) that match");
        disks_ = fleet.disks;
        size_t left = fleet.matched - disks_.size();
        FleetLog("Prometheus " + setting_.url + ": " + std::to_string(fleet.matched) + " disk" +
                 (fleet.matched == 1 ? "" : "s") + " matched, " + std::to_string(disks_.size()) + " shown, " +
                 std::to_string(left) + " left out");
        {
            query_ = BuildQuery(false);
            smartQuery_ = BuildQuery(true);
            Snapshot first;
            std::string error;
            if (!Fetch(opt_.startTimeoutMs, true, first, error))
                throw Error("OS2_IBMS506: value \"" + setting_.value + "\": " + error);
            first.seq = seq_;
            newest_ = first;
            thread_ = std::thread([this] { Run(); });
        }
    }

    ~PrometheusDisks() override {
        {
            std::lock_guard<std::mutex> g(lock_);
            stop_ = true;
        }
        client_.Cancel();
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    APIRET Identify(int u, uint8_t (&id)[kIdentifySize]) override {
        if (!Has(u)) return kRcNoDevice;
        std::memset(id, 0, kIdentifySize);
        Put16(id + 0, 0x0040);  // a fixed disk
        PutAtaString(id + kModelOffset, kModelSize, disks_[u].ModelText());
        return NO_ERROR;
    }

    APIRET UnitInformation(int u, UnitInfo& out) override {
        if (!Has(u)) return kRcNoDevice;
        out = UnitInfo{};
        return NO_ERROR;
    }

    APIRET ReadCounters(int u, Counters& out) override {
        if (!Has(u)) return kRcNoDevice;
        const Snapshot& s = Walk(2 * u + 1);
        if (!s.ok) return kRcGeneralFailure;
        const UnitSample& us = s.units[u];
        if (!us.counters) return kRcNoDevice;
        Totals& t = totals_[u];
        Advance(t, s, us);
        if (Stale(t, s, us)) return kRcNoDevice;
        out = Counters{};
        out.reads = t.reads;
        out.writes = t.writes;
        out.sectorsRead = uint32_t(t.bytesRead / 512);
        out.sectorsWritten = uint32_t(t.bytesWritten / 512);
        return NO_ERROR;
    }

    APIRET SmartStatus(int u, uint32_t& value) override {
        if (!Has(u)) return kRcNoDevice;
        const Snapshot& s = Walk(2 * u);
        if (!s.ok) return kRcGeneralFailure;
        const UnitSample& us = s.units[u];
        if (us.smart < 0) return kRcNotSupported;
        double now = s.time + Seconds(Clock::now() - s.received);
        if (us.smartTime > 0 && now - us.smartTime > prom::kTextfileMaxAge) return kRcNotSupported;
        value = uint32_t(us.smart);
        return NO_ERROR;
    }

private:
    static double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

    bool Has(int u) const { return u >= 0 && size_t(u) < disks_.size(); }

    // The counters with their samples' times and, on a walk that polls
    // S.M.A.R.T., the textfile series. "or" keeps a series of its right
    // side only when no series on its left has the same labels but for the
    // name: the NVMe collector's series have the very labels of the disk's
    // counters, so each part gets a label of its own.
    std::string BuildQuery(bool smart) const {
        std::string disks = prom::DiskSelector(setting_, disks_);
        std::string names;
        for (const char* n : kCounterNames) names += (names.empty() ? "" : "|") + std::string(n);
        std::string q = "{__name__=~\"" + names + "\"," + disks + "} or label_replace(timestamp(" + kCounterNames[0] +
                        "{" + disks + "}),\"vantrel\",\"timestamp\",\"\",\"\")";
        if (smart)
            q += " or label_replace({__name__=~\"smartmon_device_smart_healthy|smartmon_smartctl_run|"
                 "nvme_critical_warning_total|node_textfile_mtime_seconds\"," +
                 prom::TargetSelector(disks_) + "},\"vantrel\",\"textfile\",\"\",\"\")";
        return q;
    }

    // The unit of a disk's series, -1 for none.
    int UnitOf(const std::string& instance, const std::string& job, const std::string& device) const {
        for (size_t u = 0; u < disks_.size(); u++)
            if (disks_[u].device == device && disks_[u].instance == instance && disks_[u].job == job) return int(u);
        return -1;
    }

    // Sorts an answer's samples out by unit as they are read; on a walk
    // that polls S.M.A.R.T., it keeps the textfile series for the end.
    class Sorter final : public prom::SampleSink {
    public:
        Sorter(const PrometheusDisks& d, Snapshot& out, bool smart) : d_(d), out_(out), smart_(smart) {
            nvme.fill(-1);
        }
        void Take(const prom::SampleView& s) override {
            const std::string& name = s.Label("__name__");
            int u = d_.UnitOf(s.Label("instance"), s.Label("job"), s.Label("device"));
            if (u >= 0 && name.rfind("node_disk_", 0) == 0) {
                for (int k = 0; k < 4; k++)
                    if (name == kCounterNames[k] && std::isfinite(s.value) && s.value >= 0) {
                        out_.units[u].total[k] = s.value;
                        have[u] |= 1 << k;
                    }
                return;
            }
            if (u >= 0 && name.empty() && s.Label("vantrel") == "timestamp") {
                out_.units[u].stamp = s.value;
                return;
            }
            if (!smart_) return;
            prom::Sample whole;
            for (size_t i = 0; i < s.count; i++) whole.labels[s.labels[i].first] = s.labels[i].second;
            whole.value = s.value;
            for (size_t v = 0; v < d_.disks_.size(); v++) {
                if (!prom::SeriesOfDisk(whole, d_.disks_[v])) continue;
                if (name == "smartmon_device_smart_healthy") out_.units[v].smart = s.value == 1 ? 0 : 1;
                else if (name == "nvme_critical_warning_total") nvme[v] = s.value == 0 ? 0 : 1;
            }
            textfile.push_back(std::move(whole));
        }

        std::array<int, kUnits> have{};
        std::array<int, kUnits> nvme;
        std::vector<prom::Sample> textfile;

    private:
        const PrometheusDisks& d_;
        Snapshot& out_;
        bool smart_;
    };

    // One query, sorted out by unit in one pass over the answer.
    bool Fetch(long timeoutMs, bool smart, Snapshot& out, std::string& error) {
        Snapshot s;
        s.ok = true;
        s.smart = smart;
        Sorter sorter(*this, s, smart);
        if (!client_.Query(smart ? smartQuery_ : query_, timeoutMs, s.time, sorter, error)) return false;
        s.received = Clock::now();
        for (size_t u = 0; u < disks_.size(); u++) {
            UnitSample& us = s.units[u];
            us.counters = sorter.have[u] == 0xF;
            if (us.smart >= 0) {
                us.smartTime = prom::TextfileTime(sorter.textfile, disks_[u], false);
            } else if (sorter.nvme[u] >= 0) {
                us.smart = sorter.nvme[u];
                us.smartTime = prom::TextfileTime(sorter.textfile, disks_[u], true);
            }
        }
        out = s;
        return true;
    }

    // The first request of a walk over the units asks for a new answer and
    // waits a short while for it; the walk's other requests take the same.
    // Each side wakes the other with the lock let go, so that the woken
    // thread does not wake only to wait for the lock.
    const Snapshot& Walk(int key) {
        if (key <= lastKey_) {
            uint64_t want;
            {
                std::lock_guard<std::mutex> g(lock_);
                want = ++wanted_;
                wantSmart_ = wantSmart_ || key % 2 == 0;  // a walk that begins with a status request polls
            }
            wake_.notify_all();
            std::unique_lock<std::mutex> g(lock_);
            wake_.wait_for(g, std::chrono::milliseconds(opt_.boundMs), [&] { return answered_ >= want || stop_; });
            current_ = newest_;
        }
        lastKey_ = key;
        return current_;
    }

    void Advance(Totals& t, const Snapshot& s, const UnitSample& us) {
        if (t.seq == s.seq && t.have) return;
        t.seq = s.seq;
        if (!t.have) {
            t.have = true;
            t.reads = uint32_t(std::fmod(us.total[0], 4294967296.0));
            t.writes = uint32_t(std::fmod(us.total[1], 4294967296.0));
            t.bytesRead = uint64_t(us.total[2]);
            t.bytesWritten = uint64_t(us.total[3]);
        } else {
            // a total that went back is a new start: all it counts is new
            double d[4];
            for (int k = 0; k < 4; k++) d[k] = us.total[k] >= t.last[k] ? us.total[k] - t.last[k] : us.total[k];
            t.reads += uint32_t(std::fmod(d[0], 4294967296.0));
            t.writes += uint32_t(std::fmod(d[1], 4294967296.0));
            t.bytesRead += uint64_t(d[2]);
            t.bytesWritten += uint64_t(d[3]);
        }
        std::copy(us.total, us.total + 4, t.last);
        if (us.stamp > 0 && t.lastStamp > 0 && us.stamp > t.lastStamp) {
            t.steps[t.nSteps % 4] = us.stamp - t.lastStamp;
            t.nSteps++;
        }
        if (us.stamp > 0) t.lastStamp = std::max(t.lastStamp, us.stamp);
    }

    // Older than three scrape intervals of its target. The interval is the
    // shortest gap seen lately between two of its samples; until one is
    // seen, only the server's own staleness (the series vanishes) counts.
    bool Stale(const Totals& t, const Snapshot& s, const UnitSample& us) const {
        if (t.nSteps == 0 || us.stamp <= 0) return false;
        double interval = *std::min_element(t.steps, t.steps + std::min(t.nSteps, 4));
        double age = s.time - us.stamp + Seconds(Clock::now() - s.received);
        return age > 3 * interval;
    }

    void Run() {
        std::unique_lock<std::mutex> g(lock_);
        bool failing = false;
        std::string lastError;
        for (;;) {
            wake_.wait(g, [&] { return stop_ || wanted_ > answered_; });
            if (stop_) return;
            uint64_t want = wanted_;
            bool smart = wantSmart_;
            wantSmart_ = false;
            g.unlock();
            Snapshot s;
            std::string error;
            bool ok = Fetch(opt_.timeoutMs, smart, s, error);
            if (ok && failing) {
                FleetLog("Prometheus " + setting_.url + " answers again");
                failing = false;
            } else if (!ok && (!failing || FailureKind(error) != FailureKind(lastError))) {
                FleetLog("Prometheus " + setting_.url + ": " + error);
                failing = true;
                lastError = error;
            }
            g.lock();
            s.seq = ++seq_;
            if (ok) {
                if (!smart)  // the status stays what the last poll found
                    for (int u = 0; u < kUnits; u++) {
                        s.units[u].smart = newest_.units[u].smart;
                        s.units[u].smartTime = newest_.units[u].smartTime;
                    }
                newest_ = std::move(s);
            } else {
                // a failed query fails the requests; what came before stays
                // for the totals
                newest_.ok = false;
                newest_.seq = s.seq;
            }
            answered_ = want;
            g.unlock();
            wake_.notify_all();
            g.lock();
        }
    }

    prom::Setting setting_;
    PrometheusOptions opt_;
    prom::Client client_;  // the fetch thread's once the open is done
    std::vector<prom::FleetDisk> disks_;
    std::string query_, smartQuery_;

    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false, wantSmart_ = false;
    uint64_t wanted_ = 0, answered_ = 0, seq_ = 1;
    Snapshot newest_;
    std::thread thread_;

    // the window thread's own
    int lastKey_ = 1 << 30;
    Snapshot current_;
    std::array<Totals, kUnits> totals_;
};

}  // namespace

std::unique_ptr<Disks> OpenPrometheusDisks(const std::string& value, const PrometheusOptions& options) {
    return std::make_unique<PrometheusDisks>(prom::ParseSetting(value), options);
}

}  // namespace os2::ibms506
