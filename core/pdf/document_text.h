#pragma once

#include <optional>
#include <string>

#include "core/pdf/document.h"

namespace brisklet::pdf {

// As read_pdf_text, on a document the caller holds and can look at afterwards (its budgets).
std::optional<std::string> read_pdf_document_text(PdfDocument& doc, const PdfCancelTest& cancel = {});

}  // namespace brisklet::pdf
