#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/pdf/object.h"

namespace brisklet {

struct PdfDocument;

// The stream's data through its filter chain, within the stream and document limits; adds the
// result's length to the document's decoded bytes. Nothing when the document's budget is used
// up or a filter is not supported. `max_output` can lower the stream limit further.
std::optional<std::string> decode_pdf_stream(PdfDocument& doc, const PdfDict& dict, std::string_view raw,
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

}  // namespace brisklet
