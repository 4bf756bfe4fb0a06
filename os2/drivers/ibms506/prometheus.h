// The prometheus back-end's pieces that the temperature tool shares with
// the driver: the setting, a client of the server's query API, and the
// choice of the fleet disks that sit on units 0..15. The driver and the
// tool run the same discovery, so a unit names the same disk in both.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os2/drivers/ibms506/ibms506.h"

namespace os2::ibms506::prometheus {

// OS2_IBMS506=prometheus:URL{MATCHERS}: the server's base URL and the
// label matchers inside the braces ("" when there are none). Throws Error
// for a value that cannot be one.
struct Setting {
    std::string value;     // the whole setting, for messages
    std::string url;       // without a trailing '/'
    std::string matchers;  // between the braces, as given
};
Setting ParseSetting(const std::string& value);

// Answers above this size are refused, whole.
inline constexpr size_t kMaxAnswer = 4u << 20;
// Requests made while the program starts (discovery) end after this long.
inline constexpr long kStartTimeoutMs = 5000;

struct Sample {
    std::map<std::string, std::string> labels;  // __name__ included
    double value = 0;
    const std::string& Label(const std::string& name) const;
};

// A sample as the answer is read, for a reader that keeps none of it: its
// labels, in the answer's order, last only for the call it is handed to.
struct SampleView {
    const std::pair<std::string, std::string>* labels = nullptr;
    size_t count = 0;
    double value = 0;
    const std::string& Label(std::string_view name) const;  // "" when it has none
};

class SampleSink {
public:
    virtual void Take(const SampleView& s) = 0;

protected:
    ~SampleSink() = default;
};

// One instant query's answer: the server's evaluation time and the vector.
struct Answer {
    double time = 0;
    std::vector<Sample> samples;
};

// One server, one connection kept alive between requests. Not shared
// between threads.
class Client {
public:
    // Throws Error (the setting's message) when the URL does not parse.
    explicit Client(const Setting& setting);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // An instant query. false with error set (a sentence, no setting name)
    // when there is no answer: no connection, no answer in time, an error
    // status with the server's own text, an answer that is not the query
    // API's JSON or one larger than kMaxAnswer.
    bool Query(const std::string& expr, long timeoutMs, Answer& out, std::string& error);
    // The same, each sample handed to sink (none when the query fails) and
    // time set to the server's evaluation time. A refresh that asks the
    // same query again reuses the last request's buffers.
    bool Query(const std::string& expr, long timeoutMs, double& time, SampleSink& sink, std::string& error);

    const std::string& Url() const { return url_; }
    // From any thread: the request under way, and every later one, ends
    // at once without an answer.
    void Cancel();

private:
    struct Curl;
    std::unique_ptr<Curl> curl_;
    std::string url_;
    bool loopback_ = false;
};

// Natural order: digit runs compare by their numbers ("host2" < "host10").
bool NaturalLess(const std::string& a, const std::string& b);

// A string in a PromQL double-quoted literal, and a regular expression
// that matches text exactly.
std::string Quote(const std::string& s);
std::string RegexLiteral(const std::string& s);

// The instance without its port: "db1:9100" -> "db1", "[::1]:9100" -> "::1".
std::string Host(const std::string& instance);

struct FleetDisk {
    std::string instance, job, device, model;
    std::string ModelText() const;  // instance host, device and model, at most 40 characters
};

struct Fleet {
    std::vector<FleetDisk> disks;  // at most 16, in (instance, device, job) natural order
    size_t matched = 0;            // how many disks the matchers selected in all
};

// Disks whose counters the server has, selected by the setting's
// matchers (with the whole-disk device filter when they name no device).
// Throws Error naming the setting when the server gives no usable answer.
Fleet Discover(Client& client, const Setting& setting, long timeoutMs = kStartTimeoutMs);

// The matchers every query of these disks uses, and the parts that pick
// out just the fleet's targets (for the textfile series, which carry no
// device label).
std::string DiskSelector(const Setting& setting, const std::vector<FleetDisk>& disks);
std::string TargetSelector(const std::vector<FleetDisk>& disks);

// The series of one target: whose labels instance and job are the disk's.
bool SameTarget(const Sample& s, const FleetDisk& d);
// A textfile series of the disk: smartmon's disk="/dev/sda" or the NVMe
// collector's device="nvme0n1" (or its controller, "nvme0").
bool SeriesOfDisk(const Sample& s, const FleetDisk& d);

// When the textfile collector's series of the disk were taken: smartmon's
// own run time of the disk, else the time its collector's file (smartmon*
// or nvme*) was written; 0 when the answer does not tell.
double TextfileTime(const std::vector<Sample>& samples, const FleetDisk& d, bool nvme);
// Textfile series older than this are no longer the disk's state.
inline constexpr double kTextfileMaxAge = 2 * 3600 + 600;

}  // namespace os2::ibms506::prometheus
