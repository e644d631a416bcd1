// Reads any bytes as a whole PDF file: nothing may crash, and the budgets hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/pdf/document_text.h"
#include "core/pdf/reader.h"
#include "core/pdf/text_sink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    brisklet::pdf::PdfDocument doc(bytes);
    auto text = brisklet::pdf::read_pdf_document_text(doc);
    if (doc.budget.decoded_bytes > brisklet::pdf::kPdfDocumentBudget) std::abort();
    if (text && text->size() > brisklet::pdf::kPdfTextLimit + 8) std::abort();
    return 0;
}
