// Any bytes as an Office document: the three readers walk what the archive holds, within the
// preview's limits, and what they keep fits those limits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "core/office/office_preview.h"
#include "core/text.h"

using namespace brisklet;
using namespace brisklet::office;

namespace {

// A small allowance keeps each run short; the limits are the same code paths.
constexpr std::uint64_t kAllowance = 4ull << 20;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// The preview's text as the pages receive it.
std::string text_of(const DocumentPreview& preview) {
    return preview_json(preview).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto archive = zip::read_zip_central_directory(std::vector<std::uint8_t>(data, data + size));
    if (!archive) return 0;
    {
        PartReader parts(*archive, kAllowance);
        if (auto text = read_docx_text(parts)) check(is_valid_utf8(text_of(*text)));
    }
    {
        PartReader parts(*archive, kAllowance);
        if (auto sheets = read_xlsx_sheets(parts)) {
            check(sheets->sheets.size() <= kMaxSheets);
            for (const auto& sheet : sheets->sheets) {
                check(sheet.rows.size() <= kMaxSheetRows);
                for (const auto& row : sheet.rows) {
                    check(row.cells.size() <= kMaxSheetColumns);
                    check(row.cells.empty() || !row.cells.back().empty());
                }
            }
            check(is_valid_utf8(text_of(*sheets)));
        }
    }
    {
        PartReader parts(*archive, kAllowance);
        if (auto slides = read_pptx_slides(parts)) check(is_valid_utf8(text_of(*slides)));
    }
    return 0;
}
