#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/pdf/cancel.h"

namespace brisklet::pdf {

// The text of a whole PDF file for content search: one line of words, possibly empty. Nothing
// when the file holds no recognisable object or is encrypted with a user password or an
// unsupported security handler.
std::optional<std::string> read_pdf_text(std::string_view file_bytes, const PdfCancelTest& cancel = {});

}  // namespace brisklet::pdf
