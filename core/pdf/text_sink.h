#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/pdf/document.h"
#include "platform/code_page.h"

namespace brisklet::pdf {

struct PdfFont;
struct ToUnicodeMap;

inline constexpr uint64_t kPdfTextLimit = 67108863;  // text stops growing beyond 64 MiB
// Fonts and ToUnicode maps alive for one document; beyond it further ones are not built.
inline constexpr uint64_t kPdfFontDataLimit = 64 * 1024 * 1024;

// Lower limits for one document's text and the content it holds while reading.
struct PdfSinkLimits {
    uint64_t text = kPdfTextLimit;
    uint64_t held_content = UINT64_MAX;
    uint64_t content_stream = UINT64_MAX;
};

enum class PdfPending : uint8_t { None, Space, Line };

// The text of one document, shared by all its pages, with the caches that span them.
struct PdfTextSink {
    PdfTextSink(PdfDocument& document, const PdfCancelTest& cancel_test) : doc(document), cancel(cancel_test) {}

    PdfDocument& doc;
    const PdfCancelTest& cancel;
    // Bytes of the fonts and maps alive; shared with their deleters, which may run later.
    std::shared_ptr<uint64_t> font_data = std::make_shared<uint64_t>(0);
    std::string text;
    PdfPending pending = PdfPending::None;
    uint64_t page_count = 0;
    std::unordered_map<uint32_t, std::shared_ptr<const PdfFont>> fonts;  // by font object number
    std::unordered_map<uint32_t, std::shared_ptr<const ToUnicodeMap>> tounicode_maps;  // by stream number
    std::unordered_set<uint32_t> drawn_forms;
    platform::CodePageDecoder code_pages;
    uint64_t held_content_bytes = 0;  // decoded content of the page and forms being interpreted
    uint64_t text_limit = kPdfTextLimit;        // a reader may lower it
    uint64_t held_content_limit = UINT64_MAX;   // lowered the same way; the page reader's own applies too
    uint64_t content_stream_limit = UINT64_MAX;
    bool cut_short = false;                     // content was left out or cut for want of room

    bool text_full() const { return text.size() > text_limit; }
    bool font_data_full() const { return *font_data >= kPdfFontDataLimit; }

    // Hands out a value whose bytes count as font data while it is alive.
    template <class T>
    std::shared_ptr<const T> accounted(T value, uint64_t bytes) {
        *font_data += bytes;
        return std::shared_ptr<const T>(new T(std::move(value)), [counter = font_data, bytes](const T* p) {
            *counter -= bytes;
            delete p;
        });
    }
    bool cancelled() const { return cancel && cancel(); }
    // The checks made before every page and form: text limit, decoding budget, cancel test.
    bool should_stop() const { return text_full() || doc.budget_used() || doc.lookups_exhausted() || cancelled(); }

    // Pending becomes a space unless something is already pending.
    void word_break() {
        if (pending == PdfPending::None) pending = PdfPending::Space;
    }
    void line_break() { pending = PdfPending::Line; }

    char32_t last_char = 0;       // the text's last character
    char32_t char_before_last = 0;
};

// The single entry for every decoded character: spacing, hyphen joins, CJK, ligatures, radicals.
void push_text_char(PdfTextSink& sink, char32_t c);

// A PDF text string: UTF-16BE or UTF-8 after their byte-order marks, else one byte per character.
void push_pdf_text_string(PdfTextSink& sink, std::string_view bytes);

bool is_pdf_text_cjk(char32_t c);

}  // namespace brisklet::pdf
