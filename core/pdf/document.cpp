/*
 * Indexes a PDF by scanning the whole file for "obj" keywords, then looks up, resolves and decodes
 * objects through that index. scan_pdf_objects reads each header backwards from its keyword,
 * parses the value and records where the body and any stream data lie. Along the way it collects
 * object streams and applies each trailer or XRef dictionary it meets, so later ones override
 * earlier ones. Lookups charge doc.lookup_bytes and decoding charges doc.budget, and each refuses
 * further work once exhausted. Every lookup goes through doc.objects, so the scan must come first.
 */
#include "core/pdf/document.h"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_set>

#include "core/pdf/filters.h"
#include "core/saturating.h"

namespace brisklet::pdf {

namespace {

// Values left open to the end of the file are given up on after this many, counted apart for
// objects and for trailers.
constexpr int kMaxEndOfFileFailures = 8;
// The cancel test is asked once per this many keyword hits, so it is not called for every object.
constexpr uint64_t kCancelEveryHits = 4096;
// After this many lookups the value is returned as reached, possibly still a reference, so a
// reference cycle cannot loop forever.
constexpr int kMaxReferenceLookups = 8;
// Nine decimal digits always fit the uint32_t object number; a header with more is rejected.
constexpr size_t kMaxObjectNumberDigits = 9;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_white(char c) { return pdf_is_white(static_cast<unsigned char>(c)); }

struct Header {
    uint32_t number = 0;
    uint16_t generation = 0;
};

// Reads "<number> <generation> " backwards from an "obj" at `hit`.
std::optional<Header> header_before(std::string_view file, size_t hit) {
    // Requires white space, digits, white space and digits, in that order, before the keyword. The
    // generation is summed from its last digit up modulo 65536, so a long digit run cannot
    // overflow: "12 65537 obj" gives number 12 and generation 1.
    size_t i = hit;
    size_t white = 0;
    while (i > 0 && is_white(file[i - 1])) --i, ++white;
    if (white == 0) return std::nullopt;
    uint64_t generation = 0;
    uint64_t scale = 1;
    size_t digits = 0;
    while (i > 0 && is_digit(file[i - 1])) {
        generation = (generation + uint64_t(file[i - 1] - '0') * scale) % 65536;
        scale = scale * 10 % 65536;
        --i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    white = 0;
    while (i > 0 && is_white(file[i - 1])) --i, ++white;
    if (white == 0) return std::nullopt;
    size_t end = i;
    while (i > 0 && is_digit(file[i - 1])) --i;
    if (end == i || end - i > kMaxObjectNumberDigits) return std::nullopt;
    uint32_t number = 0;
    for (size_t k = i; k < end; ++k) number = number * 10 + uint32_t(file[k] - '0');
    return Header{number, static_cast<uint16_t>(generation)};
}

// The ends of long runs of white space already skipped, by where the skip started: many stream
// lengths pointing into one long run must not walk it again each time.
class WhiteSpaceRuns {
public:
    // A pos inside a remembered run that starts at or before it gets that run's end at once.
    // Otherwise the scan stops at the next remembered run's start and, on reaching it, takes that
    // run's end. Runs of 64 bytes or more are remembered under their starting pos.
    size_t skip(std::string_view file, size_t pos) {
        auto next = runs_.upper_bound(pos);
        if (next != runs_.begin() && pos < std::prev(next)->second) return std::prev(next)->second;
        size_t stop = next == runs_.end() ? file.size() : next->first;
        size_t end = pos;
        while (end < stop && is_white(file[end])) ++end;
        if (end == stop && next != runs_.end()) end = next->second;
        if (end - pos >= kRememberedRun) runs_[pos] = end;
        return end;
    }

private:
    static constexpr size_t kRememberedRun = 64;
    std::map<size_t, size_t> runs_;
};

// Used to confirm a stream Length: true only when, after white space, the text goes on with
// endstream or endobj.
bool followed_by_end_keyword(std::string_view file, size_t pos, WhiteSpaceRuns& white) {
    std::string_view rest = file.substr(white.skip(file, pos));
    return rest.starts_with("endstream") || rest.starts_with("endobj");
}

// The data range of a stream whose keyword "stream" ends at `after_keyword`.
std::pair<size_t, size_t> stream_range(std::string_view file, const PdfDict& dict, size_t after_keyword,
                                       WhiteSpaceRuns& white) {
    // Skips the end of line after "stream": CR LF, a lone CR or a lone LF.
    size_t start = after_keyword;
    if (start < file.size() && file[start] == '\r') {
        ++start;
        if (start < file.size() && file[start] == '\n') ++start;
    } else if (start < file.size() && file[start] == '\n') {
        ++start;
    }
    // Length is used only when it stays inside the file and lands before an end keyword; the
    // saturating add keeps a huge Length from wrapping round.
    if (const PdfObject* length = pdf_dict_get(dict, "Length"); length && length->number()) {
        uint64_t end = saturating_add(start, pdf_to_unsigned(*length->number()));
        if (end <= file.size() && followed_by_end_keyword(file, end, white)) return {start, size_t(end)};
    }
    // Otherwise the data runs to the next "endstream", minus one line ending before it, or to the
    // end of the file when there is none.
    size_t end = file.find("endstream", start);
    if (end == std::string_view::npos) return {start, file.size()};
    if (end > start && file[end - 1] == '\n') --end;
    if (end > start && file[end - 1] == '\r') --end;
    return {start, end};
}

}  // namespace

// Each entry present overwrites what an earlier trailer set. first_id changes only when ID is a
// non-empty array whose first element is a string.
void apply_pdf_trailer(PdfDocument& doc, const PdfDict& dict) {
    if (const PdfObject* root = pdf_dict_get(dict, "Root")) doc.root = *root;
    if (const PdfObject* encrypt = pdf_dict_get(dict, "Encrypt")) doc.encrypt = *encrypt;
    const PdfObject* id = pdf_dict_get(dict, "ID");
    if (!id || !id->array() || id->array()->empty()) return;
    if (const PdfString* first = id->array()->front().string()) doc.first_id = first->bytes;
}

void read_pdf_trailer(PdfDocument& doc, size_t start, size_t end) {
    std::string_view file = doc.file;
    end = std::min(end, file.size());
    // A keyword inside the value of an earlier trailer belongs to that value; skipping those, and
    // giving up after a few values that run to the end of the file, keeps this linear however
    // trailers are nested or left open.
    start = std::max<size_t>(start, doc.trailers_read_to);
    // The keyword must start inside the range; searching only there keeps the scan linear.
    std::string_view range = file.substr(0, std::min(end + 6, file.size()));
    while (start < end && doc.unclosed_trailers < kMaxEndOfFileFailures) {
        // A keyword starting at or past end is left for a later call.
        size_t hit = range.find("trailer", start);
        if (hit == std::string_view::npos || hit >= end) return;
        size_t pos = hit + 7;
        bool at_end = false;
        auto value = parse_pdf_value(file, pos, kPdfParseDepth, &at_end);
        // An unparsable value is skipped past its keyword; one that ran to the end of the file
        // counts toward the limit of unclosed trailers.
        if (!value) {
            if (at_end) ++doc.unclosed_trailers;
            start = hit + 7;
            continue;
        }
        if (const PdfDict* dict = value->dict()) apply_pdf_trailer(doc, *dict);
        // trailers_read_to moves past the parsed value, so later calls never search inside it.
        start = pos;
        doc.trailers_read_to = pos;
    }
}

PdfScanResult scan_pdf_objects(PdfDocument& doc, const PdfCancelTest& cancel) {
    PdfScanResult result;
    std::unordered_set<uint32_t> object_stream_seen;
    WhiteSpaceRuns white;
    std::string_view file = doc.file;
    size_t pos = 0;
    int end_failures = 0;
    uint64_t hits = 0;
    while (true) {
        size_t hit = file.find("obj", pos);
        if (hit == std::string_view::npos) break;
        // Trailers between the previous position and this keyword are read first, so their entries
        // apply in file order.
        read_pdf_trailer(doc, pos, hit);
        if (++hits % kCancelEveryHits == 0 && cancel && cancel()) {
            result.cancelled = true;
            return result;
        }
        // Moving past the keyword before checking the header keeps a rejected hit from being found
        // again.
        pos = hit + 3;
        auto header = header_before(file, hit);
        if (!header) continue;
        size_t after = hit + 3;
        bool at_end = false;
        auto value = parse_pdf_value(file, after, kPdfParseDepth, &at_end);
        if (!value) {
            if (at_end && ++end_failures >= kMaxEndOfFileFailures) break;
            continue;
        }
        // The body starts just past "obj"; the data offsets stay 0 for an object without a stream.
        PdfInFile location{header->generation, hit + 3, 0, 0};
        pos = after;
        if (const PdfDict* dict = value->dict()) {
            size_t look = after;
            PdfToken t;
            if (next_pdf_token_into(file, look, t) && t.is_keyword("stream")) {
                auto [start, end] = stream_range(file, *dict, look, white);
                location.data_start = start;
                location.data_end = end;
                // Resuming after the stream data keeps "obj" bytes inside binary data from being
                // taken for objects.
                pos = end;
            }
            const PdfObject* type = pdf_dict_get(*dict, "Type");
            // A cross-reference stream's dictionary carries the trailer entries, so it is applied
            // like a trailer.
            if (type && type->is_name("XRef")) apply_pdf_trailer(doc, *dict);
            // Each object stream number is listed once, and only when its data range is not empty.
            if (type && type->is_name("ObjStm") && location.data_end > location.data_start &&
                object_stream_seen.insert(header->number).second)
                result.object_streams.push_back(header->number);
        }
        // A later object with the same number replaces the earlier entry, so the last one in the
        // file wins.
        doc.objects[header->number] = location;
    }
    // Trailers after the last object keyword are read once the scan ends.
    read_pdf_trailer(doc, pos, file.size());
    return result;
}

namespace {

// Every byte the parser consumed is charged to doc.lookup_bytes, whether or not a value came out.
std::optional<PdfObject> parse_counted(PdfDocument& doc, std::string_view data, size_t offset) {
    if (offset > data.size()) return std::nullopt;
    size_t pos = offset;
    auto value = parse_pdf_value(data, pos, kPdfParseDepth);
    doc.lookup_bytes += pos - offset;
    return value;
}

}  // namespace

// Each call parses the object again, from the file or from its decoded object stream, and pays for
// the bytes parsed.
std::optional<PdfObject> lookup_pdf_object(PdfDocument& doc, uint32_t number) {
    if (doc.lookups_exhausted()) return std::nullopt;
    auto it = doc.objects.find(number);
    if (it == doc.objects.end()) return std::nullopt;
    if (const auto* in_file = std::get_if<PdfInFile>(&it->second)) return parse_counted(doc, doc.file, in_file->body_offset);
    const auto& in_stream = std::get<PdfInObjectStream>(it->second);
    const std::string* data = object_stream_data(doc, in_stream.stream_index);
    if (!data) return std::nullopt;
    return parse_counted(doc, *data, in_stream.offset);
}

// A value that is not a reference is wrapped as it is; only a reference goes through the lookup
// loop.
PdfValue resolve_pdf_reference(PdfDocument& doc, const PdfObject& value) {
    const PdfReference* ref = value.reference();
    if (!ref) return PdfValue(&value);
    return resolve_pdf_reference(doc, PdfObject(*ref));
}

// A reference to a missing object becomes null.
PdfValue resolve_pdf_reference(PdfDocument& doc, PdfObject&& value) {
    PdfObject current = std::move(value);
    for (int i = 0; i < kMaxReferenceLookups; ++i) {
        const PdfReference* ref = current.reference();
        if (!ref) break;
        auto next = lookup_pdf_object(doc, ref->number);
        current = next ? std::move(*next) : PdfObject(PdfNull{});
    }
    return PdfValue(std::move(current));
}

std::optional<PdfValue> resolve_pdf_dict(PdfDocument& doc, const PdfObject& value) {
    PdfValue v = resolve_pdf_reference(doc, value);
    if (!v->dict()) return std::nullopt;
    return v;
}

std::optional<PdfValue> pdf_dict_resolve(PdfDocument& doc, const PdfObject& dict, std::string_view key) {
    const PdfObject* entry = pdf_dict_get(dict, key);
    if (!entry) return std::nullopt;
    return resolve_pdf_reference(doc, *entry);
}

namespace {

// A stream's filters with their names and parameters resolved. The steps point into the held
// parameters, so a chain stays where it was built.
struct FilterChain {
    FilterChain() = default;
    FilterChain(const FilterChain&) = delete;
    FilterChain& operator=(const FilterChain&) = delete;

    std::optional<PdfValue> parms;
    std::vector<PdfValue> params_held;
    std::vector<PdfFilterStep> steps;
};

// False when a filter is no name or is not supported: a chain that fails does no decoding work.
bool resolve_filter_chain(PdfDocument& doc, const PdfDict& dict, FilterChain& chain) {
    PdfArray filters;
    if (const PdfObject* f = pdf_dict_get(dict, "Filter")) {
        PdfValue v = resolve_pdf_reference(doc, *f);
        if (v->name())
            filters.push_back(*v);
        else if (v->array())
            filters = *v->array();
    }
    if (const PdfObject* p = pdf_dict_get(dict, "DecodeParms")) chain.parms.emplace(resolve_pdf_reference(doc, *p));

    const std::optional<PdfValue>& parms = chain.parms;
    chain.params_held.reserve(filters.size());
    for (size_t i = 0; i < filters.size(); ++i) {
        PdfValue name = resolve_pdf_reference(doc, filters[i]);
        if (!name->name()) return false;
        auto filter = pdf_filter_named(name->name()->bytes);
        if (!filter) return false;
        const PdfObject* params = nullptr;
        if (parms && (*parms)->array()) {
            const PdfArray& list = *(*parms)->array();
            if (i < list.size()) {
                chain.params_held.push_back(resolve_pdf_reference(doc, list[i]));
                if (chain.params_held.back()->dict()) params = &*chain.params_held.back();
            }
        } else if (parms && (*parms)->dict() && filters.size() == 1) {
            params = &**parms;
        }
        chain.steps.push_back({*filter, params});
    }
    return true;
}

}  // namespace

std::optional<std::string> decode_pdf_stream(PdfDocument& doc, const PdfDict& dict, std::string_view raw,
                                             uint64_t max_output) {
    // Refused once the decoding budget is used. The chain lives in this frame, since its steps
    // point into it.
    if (doc.budget_used()) return std::nullopt;
    FilterChain chain;
    if (!resolve_filter_chain(doc, dict, chain)) return std::nullopt;
    return decode_pdf_filters(chain.steps, raw, doc.budget, max_output);
}

std::optional<std::string> decode_stream_at(PdfDocument& doc, uint32_t number, const PdfInFile& location,
                                            PdfDict* dict_out, uint64_t max_output) {
    // An empty data range or one ending past the file is refused before any parsing is paid for.
    if (location.data_start >= location.data_end || location.data_end > doc.file.size()) return std::nullopt;
    if (doc.lookups_exhausted()) return std::nullopt;
    auto object = parse_counted(doc, doc.file, location.body_offset);
    if (!object || !object->dict()) return std::nullopt;
    std::string_view raw = doc.file.substr(location.data_start, location.data_end - location.data_start);
    const uint64_t decoded_before = doc.budget.decoded_bytes;
    std::optional<std::string> decoded;
    // With a file key set, the raw data is decrypted first, keyed by the number and generation the
    // object was stored under.
    if (doc.file_key) {
        std::string plain = decrypt_pdf_data(doc.crypt_method, *doc.file_key, number, location.generation, raw);
        decoded = decode_pdf_stream(doc, *object->dict(), plain, max_output);
    } else {
        decoded = decode_pdf_stream(doc, *object->dict(), raw, max_output);
    }
    // Raw data beyond what its decoding made counts as read: the decoding budget pays for the
    // rest. So a stream that decodes to little or nothing, used again and again (by many pages,
    // or by many entries of one content array), cannot keep a reader decoding without end.
    const uint64_t made = doc.budget.decoded_bytes - decoded_before;
    // For example, 1000 raw bytes that decode to 200 add 800 to lookup_bytes.
    doc.lookup_bytes += raw.size() - std::min<uint64_t>(raw.size(), made);
    // The stream dictionary is handed out only when decoding succeeded.
    if (decoded && dict_out) *dict_out = std::move(*object->dict());
    return decoded;
}

// Only a reference to an object stored directly in the file gives a stream; a direct value and an
// object kept inside an object stream give none.
std::optional<PdfStream> stream_data(PdfDocument& doc, const PdfObject& value, uint64_t max_output) {
    const PdfReference* ref = value.reference();
    if (!ref) return std::nullopt;
    auto it = doc.objects.find(ref->number);
    if (it == doc.objects.end()) return std::nullopt;
    const auto* location = std::get_if<PdfInFile>(&it->second);
    if (!location) return std::nullopt;
    PdfStream stream;
    auto data = decode_stream_at(doc, ref->number, *location, &stream.dict, max_output);
    if (!data) return std::nullopt;
    stream.data = std::move(*data);
    return stream;
}

}  // namespace brisklet::pdf
