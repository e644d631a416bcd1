#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <span>

#include "core/pdf/object.h"

namespace brisklet::pdf {

inline constexpr uint64_t kPdfDocumentBudget = 1073741824;  // decoded bytes per document
inline constexpr uint64_t kPdfStreamLimit = 67108864;       // decoded bytes per stream

// The decoded bytes one document has made so far, against its budget. A reader may lower the
// limit; `cut_short` records that a stream stopped at a limit.
struct PdfDecodeBudget {
    uint64_t decoded_bytes = 0;
    uint64_t document_limit = kPdfDocumentBudget;
    bool cut_short = false;
    bool used_up() const { return decoded_bytes >= document_limit; }
};

enum class PdfFilter { Flate, Lzw, Ascii85, AsciiHex, RunLength, Crypt };

// A filter by its full or abbreviated name; nothing for one that is not supported.
std::optional<PdfFilter> pdf_filter_named(std::string_view name);

struct PdfFilterStep {
    PdfFilter filter;
    const PdfObject* params;  // a dictionary, or nullptr
};

// The data through the steps in order, within the stream limit and what is left of the budget;
// every step's output counts against the budget, the intermediate ones too. Without steps the
// raw data is taken as it is. `max_output` can lower the stream limit further.
std::string decode_pdf_filters(std::span<const PdfFilterStep> steps, std::string_view raw, PdfDecodeBudget& budget,
                               uint64_t max_output = UINT64_MAX);

// The single filters; each keeps what it decoded up to any damage and stops at `limit` bytes.
std::string flate_decode(std::string_view data, uint64_t limit);
std::string lzw_decode(std::string_view data, uint64_t limit, bool early_change);
std::string ascii85_decode(std::string_view data, uint64_t limit);
std::string ascii_hex_decode(std::string_view data, uint64_t limit);
std::string run_length_decode(std::string_view data, uint64_t limit);

struct PdfPredictorParams {
    uint64_t predictor = 0;  // 0: none
    uint64_t colors = 1;
    uint64_t bits_per_component = 8;
    uint64_t columns = 1;
};
// PNG predictors (10 to 15); other values leave the data unchanged.
std::string apply_pdf_predictor(std::string data, const PdfPredictorParams& params);

}  // namespace brisklet::pdf
