// The sim back-end: disks described by a fixture file. The file is read and
// checked whole when the device is opened; every fault names the file, the
// place in it and what is wrong, and stops the program there. Keys the
// driver does not know are left alone, so a fixture can carry more.
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "os2/dos/clock.h"
#include "os2/base/cp850.h"
#include "os2/drivers/ibms506/disks.h"
#include "os2/base/utf8.h"

namespace os2::ibms506 {
namespace {

using nlohmann::json;

// Slot order is shared with kCounterKeys and ToCounters: slot k is read from key k and copied to a
// fixed field. Reordering one of the three without the others would put numbers under the wrong
// counter with no error.
struct CounterSet {
    std::array<uint32_t, 7> v{};  // reads, writes, sectors_read, sectors_written, read/write/seek errors
};
constexpr const char* kCounterKeys[7] = {"reads",        "writes",      "sectors_read", "sectors_written",
                                         "read_errors",  "write_errors", "seek_errors"};

// This is the only step from slots to named fields. ReadCounters does its arithmetic on slots, so
// one loop covers all seven.
Counters ToCounters(const CounterSet& s) {
    Counters c;
    c.reads = s.v[0];
    c.writes = s.v[1];
    c.sectorsRead = s.v[2];
    c.sectorsWritten = s.v[3];
    c.readErrors = s.v[4];
    c.writeErrors = s.v[5];
    c.seekErrors = s.v[6];
    return c;
}

// One scripted reply to SmartStatus. A nonzero rc is returned by itself and value is then not
// delivered.
struct SmartAnswer {
    uint32_t rc = 0, value = 0;
};

// The initial values here are what a fixture entry gets for keys it leaves out, so changing one
// changes the answers of fixtures that rely on it.
struct SimUnit {
    uint32_t identifyRc = 0;
    // Has no initial value; Unit always fills all kModelSize bytes before the record is used.
    uint8_t model[kModelSize];  // in reading order
    uint32_t unitInfoRc = 0;
    UnitInfo info{496, 14, 0};
    uint32_t countersRc = 0;
    CounterSet start;
    // Growth per earlier request, in CounterSet order. With start at zero, the third request (two
    // before it) reports 200 reads, 20 writes, 2002 sectors read and 40 sectors written.
    CounterSet perRequest{{100, 10, 1001, 20, 0, 0, 0}};
    // Optional because presence matters: a per_second object without any counter keys still turns
    // off perRequest, and the counters then stay at start.
    std::optional<CounterSet> perSecond;
    // Empty means that no sequence was given, which is how ReadCounters tells the modes apart.
    std::vector<CounterSet> sequence;
    // Starts with one all-zero answer, since SmartStatus takes size() - 1 and needs at least one
    // element.
    std::vector<SmartAnswer> smart{SmartAnswer{}};
    SimTemperature temperature;
};

// An empty slot is a unit that is not there. probeStop is separate from that: it limits Identify
// alone, whether or not the slot is filled.
struct Fixture {
    uint32_t probeStop = 16;
    std::array<std::optional<SimUnit>, kUnits> units;
};

// The names carry their article so that they can follow "must be ..., not " directly. Signed and
// unsigned integers both reach the default case.
const char* TypeName(const json& j) {
    switch (j.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "a list";
    case json::value_t::object: return "an object";
    case json::value_t::number_float: return "a fractional number";
    default: return "a number";
    }
}

constexpr size_t kMaxFixtureBytes = 64u << 20;

// Finds where the parser gave up, and on what.
struct NumberLocator : nlohmann::json_sax<json> {
    size_t byte = 0;
    std::string token;
    // The value and structure events return true to keep the parser going; only parse_error has
    // anything to record.
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    // The subtraction turns the end of the token into its first byte, counted from 1. A
    // five-character token ending at position 10 gives 10 + 1 - 5 = 6, so it covers bytes 6 to 10.
    // The comparison comes first because the unsigned subtraction would wrap if the token were
    // longer than the position.
    bool parse_error(std::size_t position, const std::string& last, const nlohmann::detail::exception&) override {
        // position counts the characters read, the number's end included
        byte = position + 1 > last.size() ? position + 1 - last.size() : 1;
        token = last;
        return false;
    }
};

class Reader {
public:
    explicit Reader(std::string file) : file_(std::move(file)) {}

    // Throws, so callers need no return after it, but anything not released by a destructor must
    // be released before the call.
    [[noreturn]] void Fail(const std::string& place, const std::string& fault) const {
        throw Error(file_ + ": " + place + ": " + fault);
    }

    // The file whole. Only a regular file of sensible size is a fixture: a
    // FIFO would hang the start and a device could be read without end.
    std::string Text() const {
        // With O_NONBLOCK, opening a FIFO that has no writer returns at once, so the type check
        // below gets its turn.
        int fd = open(file_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) Fail("(file)", std::string("cannot be read: ") + std::strerror(errno));
        struct stat st;
        // Checks the open descriptor and not the path, so the file tested is the very one read
        // below.
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            Fail("(file)", "is not a regular file");
        }
        std::string text;
        char buf[65536];
        for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // Saved first because close may overwrite errno, and the message needs the reason
                // read failed.
                int e = errno;
                close(fd);
                Fail("(file)", std::string("cannot be read: ") + std::strerror(e));
            }
            if (n == 0) break;
            // Tested before appending, so text never grows past the limit. A file of exactly 64
            // MiB still passes.
            if (text.size() + size_t(n) > kMaxFixtureBytes) {
                close(fd);
                Fail("(file)", "is larger than 64 MiB");
            }
            text.append(buf, size_t(n));
        }
        close(fd);
        return text;
    }

    // "line L, column C" of the byte at offset byte (counted from 1).
    static std::string Where(const std::string& text, size_t byte) {
        size_t line = 1, col = 1;
        for (size_t i = 0; i + 1 < byte && i < text.size(); i++) {
            if (text[i] == '\n') {
                line++;
                col = 1;
            } else {
                col++;
            }
        }
        return "line " + std::to_string(line) + ", column " + std::to_string(col);
    }

    json Parse() const {
        std::string text = Text();
        try {
            return json::parse(text);
        } catch (const json::parse_error& e) {
            std::string what = e.what();
            // Keeps only the reason after the library's own position, since Where supplies the
            // place. The search for "parse error" with a space skips the bracketed "parse_error"
            // tag. If either search finds nothing, the whole message is used.
            auto p = what.find(": ", what.find("parse error"));
            std::string why = p == std::string::npos ? what : what.substr(p + 2);
            Fail(Where(text, e.byte), "not valid JSON: " + why);
        } catch (const json::exception&) {
            // A number too large for any type: the parser tells where only
            // through its event interface.
            NumberLocator where;
            // A second pass over the same text, made only for the position; the result is ignored
            // because the locator has stored what is needed.
            json::sax_parse(text, &where);
            Fail(Where(text, where.byte), "the number " + where.token + " is too large");
        }
    }

    // Must come before contains is asked: on a value that is not an object, contains just answers
    // false, and a wrongly typed entry would pass as one with no keys.
    void NeedObject(const json& j, const std::string& place) const {
        if (!j.is_object()) Fail(place, std::string("must be an object, not ") + TypeName(j));
    }

    // Fractional numbers are refused even when whole, such as 1.0. A value of the wrong type is
    // reported by type, one out of range by its own text. lo and hi are both allowed.
    int64_t Integer(const json& j, const std::string& place, int64_t lo, int64_t hi, const char* what) const {
        bool ok = j.is_number_integer();
        int64_t v = 0;
        if (ok && j.is_number_unsigned()) {
            uint64_t u = j.get<uint64_t>();
            // The parser stores non-negative integers as unsigned, so a value above INT64_MAX has
            // to be caught before the signed conversion could turn it negative.
            ok = u <= uint64_t(INT64_MAX);
            v = int64_t(u);
        } else if (ok) {
            v = j.get<int64_t>();
        }
        if (!ok) Fail(place, std::string("must be ") + what + ", not " + TypeName(j));
        if (v < lo || v > hi) Fail(place, std::string("must be ") + what + ", not " + j.dump());
        return v;
    }

    // The range passed to Integer is exactly that of the result type, so the cast loses nothing;
    // U16 and I32 work the same way.
    uint32_t U32(const json& j, const std::string& place) const {
        return uint32_t(Integer(j, place, 0, 0xFFFFFFFFLL, "an unsigned 32-bit integer"));
    }
    uint16_t U16(const json& j, const std::string& place) const {
        return uint16_t(Integer(j, place, 0, 0xFFFF, "an unsigned 16-bit integer"));
    }
    int32_t I32(const json& j, const std::string& place) const {
        return int32_t(Integer(j, place, INT32_MIN, INT32_MAX, "a 32-bit integer"));
    }

    // A text in UTF-8 as code page 850 bytes.
    std::string Cp850(const json& j, const std::string& place) const {
        if (!j.is_string()) Fail(place, std::string("must be a string, not ") + TypeName(j));
        const std::string& s = j.get_ref<const std::string&>();
        std::string out;
        for (size_t i = 0; i < s.size();) {
            char32_t cp = 0;
            const size_t n = utf8::Decode(s, i, cp);
            if (n == 0) Fail(place, "is not UTF-8");  // the parser lets none through; never guess at one
            i += n;
            const int b = cp850::FromUnicode(cp);
            if (b < 0) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "U+%04X", unsigned(cp));
                Fail(place, std::string("holds the character ") + buf + ", which code page 850 does not have");
            }
            // One byte per character, which lets Unit use size() as the length in characters.
            out += char(b);
        }
        return out;
    }

    // Takes the defaults by value and overwrites only the keys present. A per_request of {"reads":
    // 5} keeps 10 writes and 1001 sectors read, while start, per_second and sequence records pass
    // zeros and so get zero for a missing key.
    CounterSet Counts(const json& j, const std::string& place, CounterSet defaults) const {
        NeedObject(j, place);
        for (int k = 0; k < 7; k++)
            if (j.contains(kCounterKeys[k])) defaults.v[k] = U32(j[kCounterKeys[k]], place + "." + kCounterKeys[k]);
        return defaults;
    }

    SimTemperature Temperature(const json& j, const std::string& place) const {
        SimTemperature t;
        if (j.is_string()) {
            if (j.get_ref<const std::string&>() != "N/A") Fail(place, "must be \"N/A\" or an object, not " + j.dump());
            t.kind = SimTemperature::Kind::NotAvailable;
            return t;
        }
        if (!j.is_object()) Fail(place, std::string("must be \"N/A\" or an object, not ") + TypeName(j));
        if (j.contains("value")) t.celsius = I32(j["value"], place + ".value");
        if (j.contains("reallocated")) t.reallocated = U32(j["reallocated"], place + ".reallocated");
        // An exit code decides the kind even when a value is given too; both are stored. Without
        // it the kind stays as SimTemperature sets it.
        if (j.contains("exit")) {
            t.exitCode = I32(j["exit"], place + ".exit");
            t.kind = SimTemperature::Kind::Exit;
        }
        return t;
    }

    SimUnit Unit(const json& j, const std::string& place) const {
        SimUnit u;
        // Each lookup is guarded by contains, because operator[] on a const json must not be given
        // a missing key.
        if (j.contains("identify_rc")) u.identifyRc = U32(j["identify_rc"], place + ".identify_rc");

        std::string model = "Zentro ZD800A-01";
        if (j.contains("model")) {
            model = Cp850(j["model"], place + ".model");
            // Must precede the resize, which would cut a long name short without a word.
            if (model.size() > kModelSize)
                Fail(place + ".model", "is " + std::to_string(model.size()) + " characters long; at most 40 fit");
        }
        model.resize(kModelSize, ' ');
        // Replaces model entirely and is never padded, so a fixture controls all the bytes. A
        // model given beside it is still checked.
        if (j.contains("model_raw")) {
            model = Cp850(j["model_raw"], place + ".model_raw");
            if (model.size() != kModelSize)
                Fail(place + ".model_raw", "is " + std::to_string(model.size()) + " characters long; it must be 40");
        }
        // Both paths leave exactly kModelSize bytes in model, which this copy depends on.
        std::memcpy(u.model, model.data(), kModelSize);

        if (j.contains("unitinfo")) {
            const json& ui = j["unitinfo"];
            std::string p = place + ".unitinfo";
            NeedObject(ui, p);
            if (ui.contains("rc")) u.unitInfoRc = U32(ui["rc"], p + ".rc");
            if (ui.contains("flags")) u.info.flags = U16(ui["flags"], p + ".flags");
            if (ui.contains("port")) u.info.port = U16(ui["port"], p + ".port");
            if (ui.contains("irq")) u.info.irq = U16(ui["irq"], p + ".irq");
        }

        if (j.contains("counters")) {
            const json& c = j["counters"];
            std::string p = place + ".counters";
            NeedObject(c, p);
            if (c.contains("rc")) u.countersRc = U32(c["rc"], p + ".rc");
            if (c.contains("start")) u.start = Counts(c["start"], p + ".start", CounterSet{});
            if (c.contains("per_request")) u.perRequest = Counts(c["per_request"], p + ".per_request", u.perRequest);
            if (c.contains("per_second")) u.perSecond = Counts(c["per_second"], p + ".per_second", CounterSet{});
            if (c.contains("sequence")) {
                const json& s = c["sequence"];
                if (!s.is_array()) Fail(p + ".sequence", std::string("must be a list, not ") + TypeName(s));
                // An empty list is refused because ReadCounters would take it for no sequence at
                // all.
                if (s.empty()) Fail(p + ".sequence", "must hold at least one record");
                for (size_t i = 0; i < s.size(); i++)
                    u.sequence.push_back(Counts(s[i], p + ".sequence[" + std::to_string(i) + "]", CounterSet{}));
            }
        }

        if (j.contains("smart")) {
            const json& s = j["smart"];
            std::string p = place + ".smart";
            if (!s.is_array()) Fail(p, std::string("must be a list, not ") + TypeName(s));
            if (s.empty()) Fail(p, "must hold at least one answer");
            // Drops the default answer, which would otherwise be given ahead of the fixture's
            // first one.
            u.smart.clear();
            for (size_t i = 0; i < s.size(); i++) {
                std::string q = p + "[" + std::to_string(i) + "]";
                NeedObject(s[i], q);
                SmartAnswer a;
                if (s[i].contains("rc")) a.rc = U32(s[i]["rc"], q + ".rc");
                if (s[i].contains("value")) a.value = U32(s[i]["value"], q + ".value");
                u.smart.push_back(a);
            }
        }

        if (j.contains("temperature")) u.temperature = Temperature(j["temperature"], place + ".temperature");
        return u;
    }

    Fixture Read() const {
        json root = Parse();
        NeedObject(root, "top level");
        Fixture f;
        if (root.contains("probe_stop"))
            f.probeStop = uint32_t(Integer(root["probe_stop"], "probe_stop", 0, 0xFFFFFFFFLL, "an unsigned integer"));
        if (!root.contains("units")) Fail("top level", "has no \"units\" list");
        const json& units = root["units"];
        if (!units.is_array()) Fail("units", std::string("must be a list, not ") + TypeName(units));
        for (size_t i = 0; i < units.size(); i++) {
            std::string place = "units[" + std::to_string(i) + "]";
            NeedObject(units[i], place);
            // An entry without "unit" is unit 0, so a second such entry is reported as listed
            // twice.
            int64_t index = 0;
            if (units[i].contains("unit")) {
                const json& n = units[i]["unit"];
                // Accepts the full 64-bit range so that a bad index gets the message about 0 to 15
                // below. That test must stay ahead of the array access.
                index = Integer(n, place + ".unit", INT64_MIN, INT64_MAX, "a unit index");
                if (index < 0 || index >= kUnits)
                    Fail(place + ".unit", "unit index " + std::to_string(index) + " is outside 0 to 15");
            }
            if (f.units[index])
                Fail(place + ".unit", "unit index " + std::to_string(index) + " is listed twice");
            f.units[index] = Unit(units[i], place);
        }
        return f;
    }

private:
    std::string file_;
};

// Plays back a checked fixture. The fixture itself does not change; answers vary only through the
// request counts and the time since opening.
class SimDisks : public Disks {
public:
    explicit SimDisks(Fixture f) : f_(std::move(f)), openedMs_(clock::NowMs()) {}

    // Tests probeStop first, then whether the unit exists, then its scripted rc. On success only
    // the model bytes of id are written; the caller's other bytes stay as they were.
    APIRET Identify(int u, uint8_t (&id)[kIdentifySize]) override {
        if (uint32_t(u) >= f_.probeStop) return kRcNotSupported;
        if (!f_.units[u]) return kRcNoDevice;
        const SimUnit& s = *f_.units[u];
        if (s.identifyRc != 0) return s.identifyRc;
        // Swaps the two characters of each 16-bit word, the order ATA identify data uses:
        // character 0 goes to offset 1, character 1 to offset 0, character 2 to offset 3.
        for (size_t i = 0; i < kModelSize; i++) id[kModelOffset + (i ^ 1)] = s.model[i];
        return NO_ERROR;
    }

    // Does not look at probeStop, so a unit that Identify refuses for that reason can still answer
    // here. out is left alone on failure.
    APIRET UnitInformation(int u, UnitInfo& out) override {
        if (!f_.units[u]) return kRcNoDevice;
        const SimUnit& s = *f_.units[u];
        if (s.unitInfoRc != 0) return s.unitInfoRc;
        out = s.info;
        return NO_ERROR;
    }

    APIRET ReadCounters(int u, Counters& out) override {
        if (!f_.units[u]) return kRcNoDevice;
        const SimUnit& s = *f_.units[u];
        // n is the number of earlier requests, 0 for the first. It advances before the rc test, so
        // failed requests count too.
        uint32_t n = counterRequests_[u]++;
        if (s.countersRc != 0) return s.countersRc;
        CounterSet r = s.start;
        if (!s.sequence.empty()) {
            // A sequence overrides both growth modes and replaces start. Once used up it repeats
            // its last record: three records answer requests 0, 1, 2, 3 with records 0, 1, 2, 2.
            r = s.sequence[std::min<size_t>(n, s.sequence.size() - 1)];
        } else if (s.perSecond) {
            uint64_t ms = clock::NowMs() - openedMs_;
            // Worked out from the total time on each call, so rounding down never adds up: 10 per
            // second after 250 ms gives 2, after 1000 ms exactly 10. The product is taken in 64
            // bits, and the sum wraps at 32 bits.
            for (int k = 0; k < 7; k++) r.v[k] += uint32_t(uint64_t(s.perSecond->v[k]) * ms / 1000);
        } else {
            // The first request returns start unchanged, as n is 0. Large totals wrap modulo 2^32.
            for (int k = 0; k < 7; k++) r.v[k] += uint32_t(s.perRequest.v[k] * uint64_t(n));
        }
        out = ToCounters(r);
        return NO_ERROR;
    }

    APIRET SmartStatus(int u, uint32_t& value) override {
        if (!f_.units[u]) return kRcNoDevice;
        const SimUnit& s = *f_.units[u];
        // Each call uses up one answer, failing ones included, and the last answer repeats for
        // good.
        const SmartAnswer& a = s.smart[std::min<size_t>(smartRequests_[u]++, s.smart.size() - 1)];
        if (a.rc != 0) return a.rc;
        value = a.value;
        return NO_ERROR;
    }

private:
    Fixture f_;
    uint64_t openedMs_;
    // Kept per unit and apart from smartRequests_, so asking one unit, or asking for SMART status,
    // does not move another script forward.
    std::array<uint32_t, kUnits> counterRequests_{};
    std::array<uint32_t, kUnits> smartRequests_{};
};

}  // namespace

// The fixture is read and checked before the object is built, so a fault throws from here and
// later calls never touch the file.
std::unique_ptr<Disks> OpenSimDisks(const std::string& fixturePath) {
    return std::make_unique<SimDisks>(Reader(fixturePath).Read());
}

// Reads the file anew and checks all of it, so a fault in an unrelated key such as counters fails
// here as well. Units not listed keep the default entry of SimTemperatures.
SimTemperatures ReadSimTemperatures(const std::string& fixturePath) {
    Fixture f = Reader(fixturePath).Read();
    SimTemperatures t;
    for (int u = 0; u < kUnits; u++)
        if (f.units[u]) t[u] = f.units[u]->temperature;
    return t;
}

}  // namespace os2::ibms506
