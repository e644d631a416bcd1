#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/pdf/cancel.h"

namespace brisklet::pdf {

// The text of a whole PDF file for content search: one line of words, possibly empty. Nothing
// when the file holds no recognisable object or is encrypted with a user password or an
// unsupported security handler.
std::optional<std::string> read_pdf_text(std::string_view file_bytes, const PdfCancelTest& cancel = {});

// Lower limits a reader may set for one document.
struct PdfReadLimits {
    uint64_t content_stream = UINT64_MAX;  // decoded bytes of one content stream (a page's or a form's)
    uint64_t decoded = UINT64_MAX;       // decoded bytes of the whole document
    uint64_t held_content = UINT64_MAX;  // decoded content held at once by a page and its forms
    uint64_t text = UINT64_MAX;          // bytes of text
};

struct PdfTextReading {
    std::optional<std::string> text;  // as read_pdf_text
    bool cut_short = false;           // some of the document was left unread by a limit
};

// As read_pdf_text within the limits (the reader's own still apply), saying whether a limit
// left some of the document unread.
PdfTextReading read_pdf_text_within(std::string_view file_bytes, const PdfReadLimits& limits,
                                    const PdfCancelTest& cancel = {});

}  // namespace brisklet::pdf
