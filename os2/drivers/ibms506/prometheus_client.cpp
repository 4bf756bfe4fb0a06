// The prometheus setting, the query client over libcurl and the choice of
// the fleet's disks: what the driver and the temperature tool both need.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <curl/curl.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "os2/base/cp850.h"
#include "os2/drivers/ibms506/prometheus.h"

namespace os2::ibms506::prometheus {

using nlohmann::json;

namespace {

// Turns the setting's text into a server URL and label matchers, then asks that server's query API
// over HTTP and picks the disks that get units. Text flows from ParseSetting to Client, whose
// Query posts an expression, collects the body and has Reader check it before a sink gets a
// sample. Discover uses this once to fix the disk list; DiskSelector and TargetSelector turn the
// list back into matchers for later queries. Label text goes through RegexLiteral and then Quote
// on its way into those matchers. A Client keeps its buffers and connection between requests, so
// one thread at a time may query, while Cancel may come from another.
const char kPrefix[] = "prometheus:";
// Whole disks, as the usual node_exporter dashboards pick them.
const char kWholeDisks[] = "device=~\"[a-z]+|nvme[0-9]+n[0-9]+|mmcblk[0-9]+\"";

[[noreturn]] void Refuse(const std::string& value, const std::string& why) {
    throw Error("OS2_IBMS506: value \"" + value + "\" is not understood: " + why);
}

// Inside the braces: quoted strings may hold anything, but a brace
// outside them would end the selector the matchers go into.
bool BalancedMatchers(const std::string& m) {
    // Holds the quote character that is open, or 0 outside a string. Only the same character
    // closes it, so a brace in "a{2}" passes, and so does a ' inside double quotes.
    char quote = 0;
    for (size_t i = 0; i < m.size(); i++) {
        char c = m[i];
        if (quote) {
            // A backslash hides the next character, so \" does not close the string. Backquoted
            // strings in PromQL know no escapes, hence the exception.
            if (c == '\\' && quote != '`') i++;
            else if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'' || c == '`') {
            quote = c;
        } else if (c == '{' || c == '}') {
            return false;
        }
    }
    return quote == 0;
}

// Whether one of the matchers is on the label name.
bool NamesLabel(const std::string& m, const std::string& name) {
    char quote = 0;
    // True where a label name may begin: at the start and after a comma outside quotes. Without
    // it, the text device inside a value or after an operator could pass for a label name.
    bool atStart = true;
    for (size_t i = 0; i < m.size(); i++) {
        char c = m[i];
        if (quote) {
            if (c == '\\' && quote != '`') i++;
            else if (c == quote) quote = 0;
            continue;
        }
        if (c == '"' || c == '\'' || c == '`') {
            quote = c;
        } else if (c == ',') {
            atStart = true;
        } else if (atStart && !std::isspace(uint8_t(c))) {
            size_t j = i;
            while (j < m.size() && (std::isalnum(uint8_t(m[j])) || m[j] == '_')) j++;
            // Both the text and the length must agree, so device_id does not count as device. The
            // operator is not looked at: device!="sda" names the label as well.
            if (m.compare(i, j - i, name) == 0 && j - i == name.size()) return true;
            atStart = false;
        }
    }
    return false;
}

// The user's own matcher on device replaces the whole-disk filter. With job="node" the filter is
// appended after a comma; with device="sda1" the matchers stay as given, so a partition can be
// chosen on purpose.
std::string WithWholeDisks(const Setting& s) {
    if (s.matchers.empty()) return kWholeDisks;
    if (NamesLabel(s.matchers, "device")) return s.matchers;
    return s.matchers + "," + kWholeDisks;
}

// Takes the host as libcurl's URL parser gives it, where an IPv6 address keeps its brackets:
// "[::1]" has 5 characters, and substr(1, 3) leaves "::1".
bool IsLoopbackHost(std::string host) {
    if (!host.empty() && host.front() == '[') host = host.substr(1, host.size() - 2);
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// libcurl's write callback, called for each piece of the body. A return value other than the
// piece's size makes libcurl end the transfer with CURLE_WRITE_ERROR, which Query reports as an
// answer too large. The pieces arrive decompressed, so the limit holds for the unpacked size.
size_t Collect(char* data, size_t size, size_t n, void* user) {
    auto* out = static_cast<std::string*>(user);
    if (out->size() + size * n > kMaxAnswer) return 0;  // ends the transfer: refused whole
    out->append(data, size * n);
    return size * n;
}

std::string Trim(std::string s) {
    while (!s.empty() && std::isspace(uint8_t(s.back()))) s.pop_back();
    return s;
}

// The query API's answer, read as it is lexed (no tree): the parts that
// decide whether it is one, and the vector's samples in slots kept from one
// answer to the next. The checks are made once the whole text is read, as
// the members of an object may come in any order.
class Reader final : public nlohmann::json_sax<json> {
public:
    using Label = std::pair<std::string, std::string>;

    // false with error set, as ParseAnswer's callers expect; else time
    // and each sample go out.
    bool Read(const std::string& body, long status, double& time, SampleSink& sink, std::string& error) {
        // The reader is used again for each answer; what the last one left must not count for this
        // one.
        Reset();
        bool parsed = json::sax_parse(body.data(), body.data() + body.size(), this);
        // A proxy's or web server's HTML error page ends here, so the HTTP status is the more
        // useful thing to name unless it is 200.
        if (!parsed || !rootObject_ || status_ != Kind::String) {
            if (status != 200) {
                error = "the server answered HTTP " + std::to_string(status) + " and no query API answer";
                return false;
            }
            error = "the answer is not Prometheus's JSON";
            return false;
        }
        if (statusText_ != "success") {
            // Discover looks for the beginning of this sentence to add the query's text; the two
            // wordings must stay in step.
            error = "the server refused the query (HTTP " + std::to_string(status) + "): " +
                    (errorType_.empty() ? "" : errorType_ + ": ") + Trim(errorText_);
            return false;
        }
        if (!dataObject_ || !vector_ || !resultArray_) {
            error = "the answer is not Prometheus's JSON (no instant vector in it)";
            return false;
        }
        double t = 0;
        // Every item is checked and its number converted before the first one goes out. The sink
        // therefore sees either the whole vector or nothing, and needs no way to undo a half-read
        // answer.
        for (size_t i = 0; i < nItems_; i++) {
            Item& it = items_[i];
            if (!it.object || !it.metricObject || !it.valueArray || it.valueCount != 2 || !it.timeNumber ||
                !it.valueString) {
                error = "the answer is not Prometheus's JSON (a sample without labels or value)";
                return false;
            }
            if (it.badLabel) {
                error = "the answer is not Prometheus's JSON (label " + it.bad + " is no text)";
                return false;
            }
            if (!Number(it.value, it.number)) {
                error = "the answer is not Prometheus's JSON (value \"" + it.value + "\")";
                return false;
            }
            // An instant query stamps its samples with the one evaluation time, so the last one's
            // will do. An empty vector leaves the time at 0.
            t = it.time;
        }
        time = t;
        for (size_t i = 0; i < nItems_; i++) {
            const Item& it = items_[i];
            SampleView v;
            // The pointer is taken only now, as labels_ may have moved its elements while it grew
            // during the parse. An item without labels gets null, since its first may lie just
            // past the end.
            v.labels = it.count ? &labels_[it.first] : nullptr;
            v.count = it.count;
            v.value = it.number;
            sink.Take(v);
        }
        return true;
    }

    // A sample's value as strtod reads it: the plain decimal forms of a
    // counter take the quicker way, the rest ("+Inf", "NaN") strtod's own.
    static bool Number(const std::string& text, double& out) {
        const char* first = text.data();
        const char* last = first + text.size();
        auto [at, ec] = std::from_chars(first, last, out);
        // The whole text must be used up: "12abc" stops at 'a' and falls through to strtod, which
        // stops there too and gives false. A leading '+' is unknown to from_chars, so "+Inf" needs
        // the second way.
        if (ec == std::errc() && at == last && !text.empty()) return true;
        char* end = nullptr;
        out = std::strtod(text.c_str(), &end);
        return !text.empty() && !*end;
    }

    // These callbacks only sort values by kind. Integers and fractions both become Number, because
    // the evaluation time may be written either way; null, true and false become Other, which no
    // checked field accepts.
    bool null() override { return Scalar(Kind::Other, nullptr, 0); }
    bool boolean(bool) override { return Scalar(Kind::Other, nullptr, 0); }
    bool number_integer(number_integer_t v) override { return Scalar(Kind::Number, nullptr, double(v)); }
    bool number_unsigned(number_unsigned_t v) override { return Scalar(Kind::Number, nullptr, double(v)); }
    bool number_float(number_float_t v, const string_t&) override { return Scalar(Kind::Number, nullptr, v); }
    bool string(string_t& v) override { return Scalar(Kind::String, &v, 0); }
    bool binary(binary_t&) override { return Scalar(Kind::Other, nullptr, 0); }
    bool start_object(std::size_t) override { return Open(false); }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(true); }
    bool end_array() override { return Close(); }
    // Returning false ends the parse and makes sax_parse give false, so broken JSON becomes an
    // ordinary error in Read and no exception leaves it.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    // The key decides slot_, which the value that follows reads through Next. The same word means
    // different things at different depths: "value" counts only directly in an item, and inside
    // "metric" every key is a label name.
    bool key(string_t& k) override {
        switch (frames_.back()) {
        case Frame::Top:
            slot_ = k == "status"      ? Slot::Status
                    : k == "errorType" ? Slot::ErrorType
                    : k == "error"     ? Slot::Error
                    : k == "data"      ? Slot::Data
                                       : Slot::Skip;
            break;
        case Frame::Data:
            slot_ = k == "resultType" ? Slot::ResultType : k == "result" ? Slot::Result : Slot::Skip;
            break;
        case Frame::Item:
            slot_ = k == "metric" ? Slot::Metric : k == "value" ? Slot::Value : Slot::Skip;
            break;
        case Frame::Metric:
            slot_ = Slot::Label;
            labelName_.assign(k);
            break;
        default:
            slot_ = Slot::Skip;
        }
        return true;
    }

private:
    enum class Kind { None, String, Number, Other };
    // what an open object or array is
    enum class Frame { Top, Data, Result, Item, Metric, Value, Skip };
    // what the next value is, by its key or the array it is in
    enum class Slot { Root, Status, ErrorType, Error, Data, ResultType, Result, Item, Metric, Value, Label, ValueElem, Skip };

    // One element of the result array. The flags record the shape that was seen, so that Read can
    // judge it after the parse. Labels are kept as a range of indexes into labels_, which stays
    // right when that vector grows.
    struct Item {
        bool object = false, metricObject = false, valueArray = false;
        bool timeNumber = false, valueString = false, badLabel = false;
        size_t valueCount = 0;
        double time = 0, number = 0;
        std::string value;  // the sample's value, as text
        std::string bad;    // the first label (by name) whose value is no text
        size_t first = 0, count = 0;  // the labels in labels_
    };

    // Only the counts go back to 0; items_ and labels_ keep their elements with their string
    // buffers, so a repeated query of the same size needs few new allocations.
    void Reset() {
        frames_.clear();
        slot_ = Slot::Root;
        rootObject_ = dataObject_ = vector_ = resultArray_ = false;
        status_ = Kind::None;
        statusText_.clear();
        errorType_.clear();
        errorText_.clear();
        nItems_ = nLabels_ = 0;
    }

    // An array's elements have no key, so their slot follows from the enclosing frame. In an
    // object slot_ is still right, because a new key is read before each value, even after a
    // nested object has changed it.
    Slot Next() const {
        if (frames_.empty()) return Slot::Root;
        switch (frames_.back()) {
        case Frame::Result: return Slot::Item;
        case Frame::Value: return Slot::ValueElem;
        case Frame::Skip: return Slot::Skip;
        default: return slot_;  // an object's member: its key said
        }
    }

    // Takes the next slot, an old one if there is one. Assigning Item{} would drop the strings'
    // buffers, so they are moved out and back. The old text in bad may stay: it is read only when
    // badLabel is set, and BadLabel overwrites it first. The reference holds until items_ grows
    // again.
    Item& NewItem(bool object) {
        if (nItems_ == items_.size()) items_.emplace_back();
        Item& it = items_[nItems_++];
        std::string value = std::move(it.value), bad = std::move(it.bad);  // their buffers stay
        it = Item{};
        it.value = std::move(value);
        it.value.clear();
        it.bad = std::move(bad);
        it.object = object;
        it.first = nLabels_;
        return it;
    }
    Item& Last() { return items_[nItems_ - 1]; }

    void BadLabel(Item& it) {
        // Keeps the smallest name, so the message does not depend on the labels' order: with job
        // and then device both bad, it names device.
        if (!it.badLabel || labelName_ < it.bad) it.bad.assign(labelName_);
        it.badLabel = true;
    }

    // A value that is no object or array, or the start of one (kind Other).
    bool Scalar(Kind kind, const std::string* text, double number) {
        // Besides storing values, this undoes what an earlier member of the same name set. In
        // {"data":{...},"data":null} the last one counts, dataObject_ goes back to false, and Read
        // refuses the answer.
        switch (Next()) {
        case Slot::Root: rootObject_ = false; break;
        case Slot::Status:
            status_ = kind;
            if (text) statusText_.assign(*text);
            break;
        case Slot::ErrorType:
            if (text) errorType_.assign(*text);
            else errorType_.clear();
            break;
        case Slot::Error:
            if (text) errorText_.assign(*text);
            else errorText_.clear();
            break;
        case Slot::Data: dataObject_ = false; break;
        case Slot::ResultType: vector_ = text && *text == "vector"; break;
        case Slot::Result:
            resultArray_ = false;
            nItems_ = 0;
            break;
        // An element that is no object still takes an item, with object false, so Read refuses the
        // answer rather than passing over the element.
        case Slot::Item: NewItem(false); break;
        case Slot::Metric: Last().metricObject = false; break;
        case Slot::Value: Last().valueArray = false; break;
        case Slot::Label:
            if (!text) {
                BadLabel(Last());
                break;
            }
            if (nLabels_ == labels_.size()) labels_.emplace_back();
            labels_[nLabels_].first.assign(labelName_);
            labels_[nLabels_].second.assign(*text);
            nLabels_++;
            Last().count++;
            break;
        case Slot::ValueElem: {
            Item& it = Last();
            // Position 0 must be the time as a number and position 1 the value as text, as in
            // [1700000000.5,"42"]. Further elements are only counted, and a count other than 2
            // fails the check in Read.
            size_t at = it.valueCount++;
            if (at == 0) {
                it.timeNumber = kind == Kind::Number;
                it.time = number;
            } else if (at == 1) {
                it.valueString = text != nullptr;
                if (text) it.value.assign(*text);
            }
            break;
        }
        case Slot::Skip: break;
        }
        return true;
    }

    // Starts a frame only where the container is of the expected kind. Everything else becomes a
    // Skip frame, below which keys and values are ignored however deep they go.
    bool Open(bool array) {
        Slot s = Next();
        Frame f = Frame::Skip;
        if (s == Slot::Root && !array) {
            rootObject_ = true;
            f = Frame::Top;
        } else if (s == Slot::Data && !array) {
            dataObject_ = true;
            // A second "data" object starts afresh, so nothing from the first can complete it.
            vector_ = resultArray_ = false;
            nItems_ = 0;
            f = Frame::Data;
        } else if (s == Slot::Result && array) {
            resultArray_ = true;
            nItems_ = 0;
            f = Frame::Result;
        } else if (s == Slot::Item && !array) {
            NewItem(true);
            f = Frame::Item;
        } else if (s == Slot::Metric && !array) {
            Item& it = Last();
            it.metricObject = true;
            // Labels are appended to the end of labels_, so the item's range must begin at the
            // current end. A repeated "metric" leaves the earlier labels behind, outside any
            // range.
            it.first = nLabels_;
            it.count = 0;
            it.badLabel = false;
            f = Frame::Metric;
        } else if (s == Slot::Value && array) {
            Item& it = Last();
            it.valueArray = true;
            it.valueCount = 0;
            it.timeNumber = it.valueString = false;
            f = Frame::Value;
        } else {
            // Must run before the push: Scalar asks Next for the slot, which still has to see the
            // parent's frame. A list given as a label's value is marked as a bad label this way.
            Scalar(Kind::Other, nullptr, 0);  // not what belongs there
        }
        // Pushed in every case, Skip included, because Close pops once for every end without
        // looking.
        frames_.push_back(f);
        return true;
    }

    bool Close() {
        frames_.pop_back();
        return true;
    }

    // The open containers, outermost first. It is empty only before the root value opens and after
    // it closes.
    std::vector<Frame> frames_;
    Slot slot_ = Slot::Root;
    std::string labelName_;
    bool rootObject_ = false, dataObject_ = false, vector_ = false, resultArray_ = false;
    Kind status_ = Kind::None;
    std::string statusText_, errorType_, errorText_;
    std::vector<Item> items_;
    size_t nItems_ = 0;
    std::vector<Label> labels_;
    size_t nLabels_ = 0;
};

// Samples kept whole, for an Answer.
class Keep final : public SampleSink {
public:
    explicit Keep(std::vector<Sample>& out) : out_(out) {}
    // Copies the labels, as the view's do not outlive the call. For a name that comes twice the
    // later value wins, which SampleView::Label matches by searching from the end.
    void Take(const SampleView& v) override {
        Sample s;
        for (size_t i = 0; i < v.count; i++) s.labels[v.labels[i].first] = v.labels[i].second;
        s.value = v.value;
        out_.push_back(std::move(s));
    }

private:
    std::vector<Sample>& out_;
};

}  // namespace

// A missing label and an empty one look the same to the caller, as in PromQL. The reference is to
// the sample's own text or to a static empty string, so it must not outlive the sample.
const std::string& Sample::Label(const std::string& name) const {
    static const std::string none;
    auto it = labels.find(name);
    return it == labels.end() ? none : it->second;
}

const std::string& SampleView::Label(std::string_view name) const {
    static const std::string none;
    // as in a Sample, the last of a name that comes twice
    for (size_t i = count; i-- > 0;)
        if (labels[i].first == name) return labels[i].second;
    return none;
}

Setting ParseSetting(const std::string& value) {
    if (value.rfind(kPrefix, 0) != 0) Refuse(value, "it does not begin with \"prometheus:\"");
    Setting s;
    s.value = value;
    // sizeof counts the terminating zero, so this skips 11 characters.
    std::string rest = value.substr(sizeof kPrefix - 1);
    size_t brace = rest.find('{');
    s.url = rest.substr(0, brace);
    if (brace != std::string::npos) {
        if (rest.back() != '}') Refuse(value, "the matchers do not end with '}'");
        s.matchers = rest.substr(brace + 1, rest.size() - brace - 2);
        if (!BalancedMatchers(s.matchers)) Refuse(value, "the matchers hold a brace or an open quote");
    }
    while (!s.url.empty() && s.url.back() == '/') s.url.pop_back();
    // Tested after the slashes are gone, so a value of slashes alone, or one that goes straight to
    // its braces, ends here too.
    if (s.url.empty()) Refuse(value, "there is no URL after \"prometheus:\"");

    CURLU* u = curl_url();
    // With flags 0 libcurl does not fill in a missing scheme, so the user has to write it.
    CURLUcode rc = curl_url_set(u, CURLUPART_URL, s.url.c_str(), 0);
    char* scheme = nullptr;
    char* host = nullptr;
    if (rc == CURLUE_OK) rc = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
    if (rc == CURLUE_OK) rc = curl_url_get(u, CURLUPART_HOST, &host, 0);
    std::string sch = scheme ? scheme : "", why = rc == CURLUE_OK ? "" : curl_url_strerror(rc);
    bool hasQuery = false;
    if (rc == CURLUE_OK) {
        char* q = nullptr;
        hasQuery = curl_url_get(u, CURLUPART_QUERY, &q, 0) == CURLUE_OK && q && *q;
        curl_free(q);
        char* f = nullptr;
        hasQuery = hasQuery || (curl_url_get(u, CURLUPART_FRAGMENT, &f, 0) == CURLUE_OK && f && *f);
        curl_free(f);
    }
    // Everything from libcurl is released before the checks below, because Refuse throws. The
    // scheme and the error text were copied into strings above for the same reason.
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(u);
    if (rc != CURLUE_OK) Refuse(value, "\"" + s.url + "\" is not a URL (" + why + ")");
    if (sch != "http" && sch != "https") Refuse(value, "\"" + s.url + "\" is not an http:// or https:// URL");
    // the URL is the server's base: the query API's path goes after it
    if (hasQuery) Refuse(value, "\"" + s.url + "\" has a query or fragment; give the server's base URL");
    return s;
}

// libcurl keeps plain pointers to error, body, form and headers, so they must stay at one address
// while the handle is in use; the struct lives on the heap and Client cannot be copied. cancelled
// is atomic because Cancel sets it from another thread, and nothing sets it back.
struct Client::Curl {
    CURL* h = nullptr;
    CURLM* multi = nullptr;  // a request waits in curl_multi_poll, which Cancel wakes
    std::atomic<bool> cancelled{false};
    char error[CURL_ERROR_SIZE] = {};
    // kept from one request to the next: a refresh asks the same again
    std::string expr, form, body;
    curl_slist* headers = nullptr;
    Reader reader;
};

Client::Client(const Setting& setting) : curl_(std::make_unique<Curl>()), url_(setting.url) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    curl_->h = curl_easy_init();
    curl_->multi = curl_multi_init();
    if (!curl_->h || !curl_->multi) throw Error("OS2_IBMS506: value \"" + setting.value + "\": libcurl could not start");
    CURLU* u = curl_url();
    char* host = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url_.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK)
        loopback_ = IsLoopbackHost(host);
    curl_free(host);
    curl_url_cleanup(u);
    // what every request has in common
    CURL* h = curl_->h;
    // the query goes in a form body: the URL stays the same, parsed once
    // per request as it is short, and long selectors need no URL room
    std::string endpoint = url_ + "/api/v1/query";
    // libcurl copies this string, so the local may go; the form body in Query is not copied and
    // has to be a member.
    curl_easy_setopt(h, CURLOPT_URL, endpoint.c_str());
    curl_->headers = curl_slist_append(nullptr, "Expect:");  // no extra round trip for a larger body
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, curl_->headers);
    // Keeps libcurl from using signals for its time-outs, which would not do in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // compressed answers save the network, not this machine's own time
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, loopback_ ? nullptr : "");
    // A redirect is not followed; its 3xx status comes back to Query, which fails it like any
    // status but 200.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &curl_->body);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, curl_->error);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "vantrel");
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    if (loopback_) curl_easy_setopt(h, CURLOPT_PROXY, "");  // no proxy between us and this machine
}

// Query takes the easy handle out of the multi handle before it returns, so neither holds the
// other here. The header list goes last, as the easy handle points to it. No request may still be
// running.
Client::~Client() {
    if (curl_->multi) curl_multi_cleanup(curl_->multi);
    if (curl_->h) curl_easy_cleanup(curl_->h);
    curl_slist_free_all(curl_->headers);
}

void Client::Cancel() {
    // The flag is set before the wake-up, so a poll that returns finds it. A wake-up sent while
    // nobody polls is kept for the next poll, so one that falls between the check and the poll is
    // not lost.
    curl_->cancelled = true;
    curl_multi_wakeup(curl_->multi);
}

bool Client::Query(const std::string& expr, long timeoutMs, Answer& out, std::string& error) {
    // Filled apart from out, so the caller's answer stays untouched when the query fails.
    Answer a;
    Keep keep(a.samples);
    if (!Query(expr, timeoutMs, a.time, keep, error)) return false;
    out = std::move(a);
    return true;
}

bool Client::Query(const std::string& expr, long timeoutMs, double& time, SampleSink& sink, std::string& error) {
    CURL* h = curl_->h;
    // Escaping and handing over the form is done only for a new expression. The size and pointer
    // given to libcurl stay valid because form changes nowhere else.
    if (curl_->form.empty() || expr != curl_->expr) {
        char* q = curl_easy_escape(h, expr.c_str(), int(expr.size()));
        curl_->form = std::string("query=") + (q ? q : "");
        curl_free(q);
        curl_->expr = expr;
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, long(curl_->form.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, curl_->form.c_str());  // not copied: form outlives the request
    }
    std::string& body = curl_->body;
    body.clear();
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    curl_->error[0] = 0;
    CURLcode rc = CURLE_OK;
    CURLM* m = curl_->multi;
    curl_multi_add_handle(m, h);
    for (bool done = false; !done;) {
        // Looked at before each step, so a request begun after Cancel ends before anything is
        // sent.
        if (curl_->cancelled) {
            // No callback here aborts a transfer, so this code can stand for a cancelled request
            // and be told apart below.
            rc = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        int running = 0;
        if (curl_multi_perform(m, &running) != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
        int left = 0;
        // The result arrives as a message, not as a return value of curl_multi_perform; with one
        // handle added there is one to wait for.
        while (CURLMsg* msg = curl_multi_info_read(m, &left))
            if (msg->msg == CURLMSG_DONE) {
                rc = msg->data.result;
                done = true;
            }
        if (!done) curl_multi_poll(m, nullptr, 0, 1000, nullptr);  // the easy handle's time-out ends it
    }
    // Done on every way out of the loop, since a handle still added could not be added for the
    // next request. The connection stays with the multi handle for reuse.
    curl_multi_remove_handle(m, h);
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
        error = "the request was given up";
        return false;
    }
    if (rc != CURLE_OK) {
        // The driver's FailureKind compares the beginnings of the time-out and not-reached
        // sentences to log a repeated failure once. The detail differs from one attempt to the
        // next, so it must stay behind them.
        std::string detail = curl_->error[0] ? curl_->error : curl_easy_strerror(rc);
        if (rc == CURLE_WRITE_ERROR)
            error = "the answer is larger than " + std::to_string(kMaxAnswer >> 20) + " MiB";
        else if (rc == CURLE_OPERATION_TIMEDOUT)
            error = "the server gave no answer in time (" + detail + ")";
        else
            error = "the server cannot be reached (" + detail + ")";
        return false;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        // an error status fails the query whatever its answer holds
        class Drop final : public SampleSink {
            void Take(const SampleView&) override {}
        } drop;
        double ignored = 0;
        // Read is called for its error text: a refused query comes with the server's explanation
        // in JSON. Only if the body claims success is the plain status used instead.
        if (!curl_->reader.Read(body, status, ignored, drop, error)) return false;
        error = "the server answered HTTP " + std::to_string(status);
        return false;
    }
    return curl_->reader.Read(body, status, time, sink, error);
}

bool NaturalLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(uint8_t(a[i])) && std::isdigit(uint8_t(b[j]))) {
            size_t ie = i, je = j;
            while (ie < a.size() && std::isdigit(uint8_t(a[ie]))) ie++;
            while (je < b.size() && std::isdigit(uint8_t(b[je]))) je++;
            // The last digit is never skipped, so "000" is compared as "0". With the zeros gone,
            // more digits mean a larger number and equal lengths compare as text, so no run is too
            // long. For "host2" and "host10" that is 1 digit against 2.
            size_t is = i, js = j;  // leading zeros do not make a number larger
            while (is + 1 < ie && a[is] == '0') is++;
            while (js + 1 < je && b[js] == '0') js++;
            if (ie - is != je - js) return ie - is < je - js;
            int c = a.compare(is, ie - is, b, js, je - js);
            if (c != 0) return c < 0;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j]) return uint8_t(a[i]) < uint8_t(b[j]);
            i++;
            j++;
        }
    }
    // One string is used up here, and the one with less left comes first: "sd" before "sda". If
    // both are used up, they differ at most in leading zeros, and plain comparison settles "a01"
    // before "a1", so different names never tie.
    if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
    return a < b;
}

std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        // A PromQL string in double quotes may not hold a raw line break, so it is written as
        // backslash and n.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

std::string RegexLiteral(const std::string& s) {
    std::string out;
    for (char c : s) {
        // strchr also finds the terminating zero of its list, hence the test of c. "a.b" becomes
        // a\.b here, and Quote then doubles the backslash for the string literal.
        if (std::strchr("\\.+*?()|[]{}^$", c) && c) out += '\\';
        out += c;
    }
    return out;
}

std::string Host(const std::string& instance) {
    if (!instance.empty() && instance.front() == '[') {
        size_t close = instance.find(']');
        if (close != std::string::npos) return instance.substr(1, close - 1);
    }
    size_t colon = instance.rfind(':');
    // Cuts only after a single colon followed by digits alone. A bare "::1" has more than one
    // colon and stays whole, as do "db1:" and "db1:http".
    if (colon != std::string::npos && instance.find(':') == colon && colon + 1 < instance.size() &&
        std::all_of(instance.begin() + colon + 1, instance.end(), [](char c) { return std::isdigit(uint8_t(c)); }))
        return instance.substr(0, colon);
    return instance;
}

std::string FleetDisk::ModelText() const {
    std::string text = Host(instance) + " " + device;
    if (!model.empty()) text += " " + model;
    // Converted before the cut: code page 850 has one byte per character, so 40 bytes are 40
    // characters and none is split.
    text = cp850::FromUtf8(text);
    if (text.size() > 40) text.resize(40);
    return text;
}

bool SameTarget(const Sample& s, const FleetDisk& d) {
    return s.Label("instance") == d.instance && s.Label("job") == d.job;
}

bool SeriesOfDisk(const Sample& s, const FleetDisk& d) {
    if (!SameTarget(s, d)) return false;
    const std::string& disk = s.Label("disk");
    // A disk label decides alone; the device label is looked at only when there is none.
    if (!disk.empty()) return disk == "/dev/" + d.device;
    const std::string& dev = s.Label("device");
    if (dev.empty()) return false;
    if (dev == d.device) return true;
    // an NVMe controller's series stands for its namespaces: nvme0 for nvme0n1
    return d.device.rfind(dev + "n", 0) == 0 && dev.rfind("nvme", 0) == 0 && d.device.size() > dev.size() + 1 &&
           std::all_of(d.device.begin() + dev.size() + 1, d.device.end(),
                       [](char c) { return std::isdigit(uint8_t(c)); });
}

// Run times come only from smartmon's series and only when nvme is false. File times are per
// target, not per disk, so they are the fallback; the newest of several matching files counts.
double TextfileTime(const std::vector<Sample>& samples, const FleetDisk& d, bool nvme) {
    double run = 0, file = 0;
    for (const Sample& s : samples) {
        if (!SameTarget(s, d)) continue;
        const std::string& name = s.Label("__name__");
        if (name == "node_textfile_mtime_seconds") {
            const std::string& f = s.Label("file");
            // The name after the last slash, or all of it without one: "/x/smartmon.prom" gives
            // "smartmon.prom".
            std::string base = f.substr(f.rfind('/') == std::string::npos ? 0 : f.rfind('/') + 1);
            if (base.rfind(nvme ? "nvme" : "smartmon", 0) == 0) file = std::max(file, s.value);
        } else if (!nvme && name == "smartmon_smartctl_run" && SeriesOfDisk(s, d)) {
            run = s.value;
        }
    }
    return run > 0 ? run : file;
}

Fleet Discover(Client& client, const Setting& setting, long timeoutMs) {
    std::string expr = "{__name__=~\"node_disk_info|node_disk_reads_completed_total\"," + WithWholeDisks(setting) + "}";
    Answer a;
    std::string error;
    if (!client.Query(expr, timeoutMs, a, error)) {
        // the server's position counts in the query, which the user never saw
        if (error.rfind("the server refused the query", 0) == 0) error += " (the query: " + expr + ")";
        throw Error("OS2_IBMS506: value \"" + setting.value + "\": " + error);
    }
    using Key = std::tuple<std::string, std::string, std::string>;  // instance, device, job
    std::map<Key, std::string> models;
    // Only the reads counter makes a disk. node_disk_info merely adds a model under the same key,
    // so a disk known from that series alone gets no unit and is not counted.
    std::set<Key> found;
    for (const Sample& s : a.samples) {
        Key k{s.Label("instance"), s.Label("device"), s.Label("job")};
        if (std::get<1>(k).empty()) continue;
        if (s.Label("__name__") == "node_disk_info")
            models[k] = s.Label("model");
        else
            found.insert(k);
    }
    Fleet fleet;
    // Counted before the cut to kUnits, so the caller can tell how many disks were left out.
    fleet.matched = found.size();
    std::vector<Key> keys(found.begin(), found.end());
    // The order decides the unit numbers. The set's own order would put "host10" before "host2".
    // NaturalLess is asked only about the first part that differs; equal parts pass on to the
    // next.
    std::sort(keys.begin(), keys.end(), [](const Key& x, const Key& y) {
        for (int f = 0; f < 3; f++) {
            const std::string& p = f == 0 ? std::get<0>(x) : f == 1 ? std::get<1>(x) : std::get<2>(x);
            const std::string& q = f == 0 ? std::get<0>(y) : f == 1 ? std::get<1>(y) : std::get<2>(y);
            if (p != q) return NaturalLess(p, q);
        }
        return false;
    });
    for (const Key& k : keys) {
        if (fleet.disks.size() == size_t(kUnits)) break;
        // FleetDisk has job before device, while the key has device before job, so the indexes run
        // 0, 2, 1.
        FleetDisk d{std::get<0>(k), std::get<2>(k), std::get<1>(k), models.count(k) ? models[k] : ""};
        fleet.disks.push_back(d);
    }
    return fleet;
}

namespace {
// Sorted and without repeats, so many disks on few machines give a short pattern: sdb, sda, sda
// becomes "sda|sdb". PromQL anchors =~ at both ends, so sda does not match sdaa.
std::string Alternatives(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    std::string re;
    for (const std::string& s : v) re += (re.empty() ? "" : "|") + RegexLiteral(s);
    return Quote(re);
}
}  // namespace

std::string DiskSelector(const Setting& setting, const std::vector<FleetDisk>& disks) {
    std::vector<std::string> devices;
    for (const FleetDisk& d : disks) devices.push_back(d.device);
    // The parts are matched independently, so this can select more than the list: with sda on one
    // machine and sdb on another, it also takes the first one's sdb. Readers must still compare
    // each series with the disks, as the driver's UnitOf does.
    return WithWholeDisks(setting) + "," + TargetSelector(disks) + ",device=~" + Alternatives(devices);
}

// Instances and jobs combine freely here too, so SameTarget or SeriesOfDisk has to pick out the
// real pairs afterwards.
std::string TargetSelector(const std::vector<FleetDisk>& disks) {
    std::vector<std::string> instances, jobs;
    for (const FleetDisk& d : disks) {
        instances.push_back(d.instance);
        jobs.push_back(d.job);
    }
    return "instance=~" + Alternatives(instances) + ",job=~" + Alternatives(jobs);
}

}  // namespace os2::ibms506::prometheus
