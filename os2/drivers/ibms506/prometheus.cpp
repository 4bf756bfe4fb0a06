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
#include <optional>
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
// Walks at least this far apart are a pace worth asking ahead of.
constexpr Clock::duration kSteadyPeriod = std::chrono::milliseconds(250);

const char* const kCounterNames[4] = {"node_disk_reads_completed_total", "node_disk_writes_completed_total",
                                      "node_disk_read_bytes_total", "node_disk_written_bytes_total"};
// Each one's "k" label in the refresh answer: the first letters of its two words.
const char* const kKinds[4] = {"rc", "wc", "rb", "wb"};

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
        for (const prom::FleetDisk& d : disks_) {
            std::string label = DiskLabel(d);
            withJob_ = withJob_ || std::count(diskLabels_.begin(), diskLabels_.end(), label) > 0;
            diskLabels_.push_back(label);
        }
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
    // S.M.A.R.T., the textfile series. The counters come back with two
    // short labels and nothing else, which keeps the answer small: "k" says
    // which total ("rc" reads, "wc" writes, "rb" and "wb" bytes, "t" the
    // sample's time) and "d" which disk (its instance and device; with its
    // job too when two of the disks have the same instance and device).
    // "or" keeps a series of its right side only when no series on its left
    // has the same labels but for the name, so each part gets a label of
    // its own.
    std::string BuildQuery(bool smart) const {
        std::string disks = prom::DiskSelector(setting_, disks_);
        std::string names;
        for (const char* n : kCounterNames) names += (names.empty() ? "" : "|") + std::string(n);
        std::string q = std::string("max by(d,k") + (withJob_ ? ",job" : "") + ")(label_join(label_replace({__name__=~\"" +
                        names + "\"," + disks + "},\"k\",\"$1$2\",\"__name__\",\"node_disk_(.)[a-z]*_(.).*\") or " +
                        "label_replace(timestamp(" + kCounterNames[0] + "{" + disks + "}),\"k\",\"t\",\"\",\"\")," +
                        "\"d\",\" \",\"instance\",\"device\"))";
        if (smart)
            q += " or label_replace({__name__=~\"smartmon_device_smart_healthy|smartmon_smartctl_run|"
                 "nvme_critical_warning_total|node_textfile_mtime_seconds\"," +
                 prom::TargetSelector(disks_) + "},\"vantrel\",\"textfile\",\"\",\"\")";
        return q;
    }

    // The "d" label of a disk's counters.
    static std::string DiskLabel(const prom::FleetDisk& d) { return d.instance + " " + d.device; }

    // The unit of a counters series, -1 for none.
    int UnitOf(const std::string& disk, const std::string& job) const {
        for (size_t u = 0; u < disks_.size(); u++)
            if (diskLabels_[u] == disk && (!withJob_ || disks_[u].job == job)) return int(u);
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
            const std::string& kind = s.Label("k");
            if (!kind.empty() && s.Label("vantrel").empty()) {
                int u = d_.UnitOf(s.Label("d"), s.Label("job"));
                if (u < 0) return;
                if (kind == "t") {
                    out_.units[u].stamp = s.value;
                    return;
                }
                for (int k = 0; k < 4; k++)
                    if (kind == kKinds[k] && std::isfinite(s.value) && s.value >= 0) {
                        out_.units[u].total[k] = s.value;
                        have[u] |= 1 << k;
                    }
                return;
            }
            const std::string& name = s.Label("__name__");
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
    // thread does not wake only to wait for the lock. When the walks come at
    // a steady pace, the driver's thread asks a little before the next one
    // is due, and that walk takes the answer without waiting or waking it.
    const Snapshot& Walk(int key) {
        if (key <= lastKey_) {
            Clock::time_point now = Clock::now();
            bool smart = key % 2 == 0;  // a walk that begins with a status request polls
            std::unique_lock<std::mutex> g(lock_);
            if (lastWalk_ != Clock::time_point{}) period_ = now - lastWalk_;
            lastWalk_ = now;
            if (aheadReady_ && (newest_.smart || !smart) && now - newest_.received <= period_ / 2) {
                aheadReady_ = false;
            } else {
                uint64_t want = ++wanted_;
                wantSmart_ = wantSmart_ || smart;
                g.unlock();
                wake_.notify_all();
                g.lock();
                wake_.wait_for(g, std::chrono::milliseconds(opt_.boundMs),
                               [&] { return answered_ >= want || stop_; });
            }
            current_ = newest_;
        }
        lastKey_ = key;
        return current_;
    }

    // When the next walk is due and when to ask ahead of it, if the walks
    // keep a pace (lock held): a few round trips before it, once per walk.
    struct Ahead {
        Clock::time_point due, ask;
    };
    std::optional<Ahead> AheadOfNextWalk(Clock::time_point now) const {
        if (lastWalk_ == Clock::time_point{} || period_ < kSteadyPeriod || now - lastWalk_ > 2 * period_)
            return std::nullopt;  // no pace, or the walks have stopped
        Clock::time_point due = lastWalk_ + period_;
        if (aheadFor_ >= due - period_ / 2) due = aheadFor_ + period_;  // that one is asked for already
        Clock::duration lead = std::min<Clock::duration>(period_ / 4, 3 * lastTrip_ + std::chrono::milliseconds(10));
        return Ahead{due, due - lead};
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
            auto asked = [&] { return stop_ || wanted_ > answered_; };
            std::optional<Ahead> ahead = AheadOfNextWalk(Clock::now());
            if (ahead)
                wake_.wait_until(g, ahead->ask, asked);
            else
                wake_.wait(g, asked);
            if (stop_) return;
            bool forWalk = wanted_ > answered_;
            Clock::time_point start = Clock::now();
            if (!forWalk) {
                // the pace as it is now: a walk may have come meanwhile
                ahead = AheadOfNextWalk(start);
                if (!ahead || start < ahead->ask) continue;
            }
            uint64_t want = wanted_;
            bool smart = forWalk && wantSmart_;
            if (smart) wantSmart_ = false;
            g.unlock();
            Snapshot s;
            std::string error;
            bool ok = Fetch(opt_.timeoutMs, smart, s, error);
            Clock::duration trip = Clock::now() - start;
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
                lastTrip_ = trip;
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
            if (forWalk) {
                answered_ = want;
                aheadReady_ = false;
            } else {
                aheadFor_ = ahead->due;
                // asked a moment before it, the answer serves a walk that
                // began meanwhile too, unless that one polls S.M.A.R.T.
                aheadReady_ = ok && wanted_ == answered_;
                if (!wantSmart_) answered_ = wanted_;
            }
            g.unlock();
            wake_.notify_all();
            g.lock();
        }
    }

    prom::Setting setting_;
    PrometheusOptions opt_;
    prom::Client client_;  // the fetch thread's once the open is done
    std::vector<prom::FleetDisk> disks_;
    std::vector<std::string> diskLabels_;  // DiskLabel of each
    bool withJob_ = false;                 // the counters carry their job, to tell two disks apart
    std::string query_, smartQuery_;

    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false, wantSmart_ = false;
    uint64_t wanted_ = 0, answered_ = 0, seq_ = 1;
    Snapshot newest_;
    // the pace of the walks, and the answer asked for ahead of one
    Clock::time_point lastWalk_{}, aheadFor_{};
    Clock::duration period_{}, lastTrip_{};
    bool aheadReady_ = false;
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
