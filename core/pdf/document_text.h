#pragma once

#include <optional>
#include <string>

#include "core/pdf/document.h"
#include "core/pdf/text_sink.h"

namespace brisklet::pdf {

// As read_pdf_text, on a document the caller holds and can look at afterwards (its budgets).
std::optional<std::string> read_pdf_document_text(PdfDocument& doc, const PdfCancelTest& cancel = {});
// The same with the sink's limits set; `cut_short` tells whether the text or content stopped at them.
std::optional<std::string> read_pdf_document_text(PdfDocument& doc, const PdfCancelTest& cancel,
                                                  const PdfSinkLimits& limits, bool& cut_short);

}  // namespace brisklet::pdf
