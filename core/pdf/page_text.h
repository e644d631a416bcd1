#pragma once

#include <string_view>

#include "core/pdf/font.h"
#include "core/pdf/text_sink.h"

namespace brisklet::pdf {

inline constexpr int kPdfMaxFormDepth = 12;
// Decoded content held at once by a page and the forms it is drawing: a form's data is cut to
// what is left of it, and once it is used up forms are not drawn, so nested forms cannot hold
// the whole decoding budget in memory together.
inline constexpr uint64_t kPdfHeldContentLimit = 128 * 1024 * 1024;
// The parts of a page's contents are joined up to this size before they are interpreted.
inline constexpr uint64_t kPdfJoinedContentLimit = 64 * 1024 * 1024;

// Appends one page's text (its content streams, then annotation texts of unencrypted files).
void extract_page_text(PdfTextSink& sink, const PdfDict& page, const PdfObject* resources);

// Interprets one content stream for its text.
void run_content_stream(PdfTextSink& sink, std::string_view content, PageResources& resources, int form_depth);

}  // namespace brisklet::pdf
