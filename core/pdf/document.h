#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/pdf/cancel.h"
#include "core/pdf/crypt.h"
#include "core/pdf/filters.h"
#include "core/pdf/object.h"

namespace brisklet::pdf {

// Decoded object streams kept besides the one used last; the rest are decoded again on demand.
inline constexpr uint64_t kPdfRetainedObjectStreams = 32 * 1024 * 1024;
inline constexpr uint64_t kPdfLookupAllowance = 64 * 1024 * 1024;
inline constexpr uint64_t kPdfLookupFactor = 16;
inline constexpr uint64_t kPdfLookupDecodedShare = 4;  // decoded bytes counted, per byte of the file

struct PdfInFile {
    uint16_t generation = 0;
    uint64_t body_offset = 0;  // just after "obj"
    uint64_t data_start = 0;   // stream data range; both 0 when the object is no stream
    uint64_t data_end = 0;
};

struct PdfInObjectStream {
    uint32_t stream_index = 0;  // into PdfDocument::object_streams
    uint64_t offset = 0;        // inside the decoded data
};

using PdfObjectLocation = std::variant<PdfInFile, PdfInObjectStream>;

// A decoded object stream, held by a small least-recently-used cache so that one document
// never keeps more than a bounded amount of decoded object-stream data.
struct PdfObjectStreamSlot {
    uint32_t number = 0;
    PdfInFile location;
    std::string data;
    bool loaded = false;
    bool decodable = true;
    std::list<uint32_t>::iterator recent;
    bool decoding = false;  // being decoded again: a lookup made by its own decoding finds nothing
};

struct PdfDocument {
    explicit PdfDocument(std::string_view bytes) : file(bytes) {}

    std::string_view file;  // the caller keeps the bytes alive
    std::unordered_map<uint32_t, PdfObjectLocation> objects;
    std::vector<PdfObjectStreamSlot> object_streams;
    std::list<uint32_t> recent_object_streams;  // loaded slots, most recent first
    uint64_t retained_object_stream_bytes = 0;
    uint32_t object_streams_decoding = 0;  // object streams being decoded again, one inside another

    std::optional<PdfObject> root;
    std::optional<PdfObject> encrypt;
    std::string first_id;
    std::optional<std::string> file_key;
    PdfCryptMethod crypt_method = PdfCryptMethod::None;
    PdfDecodeBudget budget;
    bool undecryptable = false;
    uint64_t trailers_read_to = 0;  // the end of the last trailer value read
    int unclosed_trailers = 0;      // trailer values that ran to the end of the file
    // Bytes read by object lookups (which parse objects afresh) and by stream decoding (the
    // dictionary, and the raw data beyond what it decoded to).
    uint64_t lookup_bytes = 0;

    bool budget_used() const { return budget.used_up(); }
    // Lookups and stream decoding stop after reading many times the document's own bytes, so that
    // a file whose large objects or streams are used again and again cannot keep a reader busy
    // for ever.
    // Decoded bytes widen the allowance (objects in object streams are parsed from them), but
    // only up to a few times the file's own size: a few kilobytes of a file can inflate to a
    // gigabyte, which must not buy a reader hours of parsing.
    bool lookups_exhausted() const {
        uint64_t decoded = std::min<uint64_t>(budget.decoded_bytes, kPdfLookupDecodedShare * file.size());
        return lookup_bytes > kPdfLookupAllowance + kPdfLookupFactor * (file.size() + decoded);
    }
};

// A value that is either borrowed from a longer-lived object or owned.
class PdfValue {
public:
    explicit PdfValue(const PdfObject* borrowed) : borrowed_(borrowed) {}
    explicit PdfValue(PdfObject owned) : owned_(std::move(owned)) {}
    const PdfObject& operator*() const { return owned_ ? *owned_ : *borrowed_; }
    const PdfObject* operator->() const { return &**this; }

private:
    const PdfObject* borrowed_ = nullptr;
    std::optional<PdfObject> owned_;
};

struct PdfStream {
    PdfDict dict;
    std::string data;
};

struct PdfScanResult {
    bool cancelled = false;
    std::vector<uint32_t> object_streams;  // numbers of object streams, in scan order
};

// Records every object header of the file in the object map and applies every trailer and
// cross-reference stream dictionary.
PdfScanResult scan_pdf_objects(PdfDocument& doc, const PdfCancelTest& cancel);
void read_pdf_trailer(PdfDocument& doc, size_t start, size_t end);
void apply_pdf_trailer(PdfDocument& doc, const PdfDict& dict);

// Derives the file key for the empty user password; sets undecryptable when it cannot.
void open_pdf_encryption(PdfDocument& doc);
// Records the objects of every object stream found by the scan.
void expand_pdf_object_streams(PdfDocument& doc, const std::vector<uint32_t>& stream_numbers);

// The decoded data of an object stream, decoded again when the cache has dropped it; nullptr
// when it cannot be decoded. Valid until the next call.
const std::string* object_stream_data(PdfDocument& doc, uint32_t index);

std::optional<PdfObject> lookup_pdf_object(PdfDocument& doc, uint32_t number);
PdfValue resolve_pdf_reference(PdfDocument& doc, const PdfObject& value);
PdfValue resolve_pdf_reference(PdfDocument& doc, PdfObject&& value);
std::optional<PdfValue> resolve_pdf_dict(PdfDocument& doc, const PdfObject& value);
// A dictionary entry with references followed; nullopt when the key is absent.
std::optional<PdfValue> pdf_dict_resolve(PdfDocument& doc, const PdfObject& dict, std::string_view key);
// The stream's data through its filter chain (see decode_pdf_filters). Nothing when the document's
// budget is used up or a filter is not supported.
std::optional<std::string> decode_pdf_stream(PdfDocument& doc, const PdfDict& dict, std::string_view raw,
                                             uint64_t max_output = UINT64_MAX);
// `max_output` can lower the stream's output limit (see decode_pdf_filters).
std::optional<PdfStream> stream_data(PdfDocument& doc, const PdfObject& value, uint64_t max_output = UINT64_MAX);
// The decoded data of the stream object stored at a location in the file.
std::optional<std::string> decode_stream_at(PdfDocument& doc, uint32_t number, const PdfInFile& location,
                                            PdfDict* dict_out = nullptr, uint64_t max_output = UINT64_MAX);

}  // namespace brisklet::pdf
