/*
 * Turns a page's font resources into decoding rules and uses them to turn shown strings into
 * characters pushed to the sink. load_pdf_font finds a font by resource name, caching it per
 * resources set and, for indirect fonts, per object number on the sink. build_font_encoding picks
 * a CodeMode from Subtype, Encoding and ToUnicode, and fills codespace ranges or a single-byte
 * table. decode_shown_string then splits bytes by that mode and maps each code through ToUnicode,
 * then the simple table, else a word break.
 */
#include "core/pdf/font.h"

#include <algorithm>

#include "core/pdf/utf.h"

namespace brisklet::pdf {

namespace {

// Shares a ToUnicode map per object number, and a direct value yields null. A failed load is
// cached as null, so a bad stream is parsed once; a refusal because font data is full is not
// cached.
std::shared_ptr<const ToUnicodeMap> load_tounicode(PdfTextSink& sink, const PdfObject& value) {
    const PdfReference* ref = value.reference();
    if (!ref) return nullptr;
    if (auto it = sink.tounicode_maps.find(ref->number); it != sink.tounicode_maps.end()) return it->second;
    std::shared_ptr<const ToUnicodeMap> map;
    if (sink.font_data_full()) return map;
    if (auto stream = stream_data(sink.doc, value)) {
        ToUnicodeMap parsed = parse_tounicode_cmap(stream->data).map;
        uint64_t bytes = parsed.retained_bytes();
        map = sink.accounted(std::move(parsed), bytes);
    }
    sink.tounicode_maps.emplace(ref->number, map);
    return map;
}

// Drops ranges not 1 to 4 bytes long or with high below low, then sorts each length's list and
// merges overlaps so in_codespace can search by start: [0x00,0x80] and [0x40,0xFF] become
// [0x00,0xFF], while ranges that only touch stay apart.
void set_code_ranges(PdfFont& font, const std::vector<CodespaceRange>& ranges) {
    for (const auto& r : ranges) {
        if (r.length < 1 || r.length > 4 || r.high < r.low) continue;
        font.code_ranges[r.length].emplace_back(r.low, r.high);
    }
    for (auto& list : font.code_ranges) {
        std::sort(list.begin(), list.end());
        std::vector<std::pair<uint32_t, uint32_t>> merged;
        for (const auto& r : list) {
            if (!merged.empty() && r.first <= merged.back().second)
                merged.back().second = std::max(merged.back().second, r.second);
            else
                merged.push_back(r);
        }
        list = std::move(merged);
    }
}

// Starts from two-byte codes. An Encoding name picks a predefined CMap's mode and code page, and
// an embedded CMap with a parent takes the parent's. One with its own codespace switches to
// CodeRanges; anything else leaves two-byte codes.
void build_type0_mode(PdfTextSink& sink, const PdfDict& dict, PdfFont& font) {
    font.mode = CodeMode::TwoByte;
    const PdfObject* encoding = pdf_dict_get(dict, "Encoding");
    if (!encoding) return;
    PdfValue resolved = resolve_pdf_reference(sink.doc, *encoding);
    if (const PdfName* name = resolved->name()) {
        auto kind = predefined_cmap_kind(name->bytes);
        font.mode = kind.mode;
        font.code_page = kind.code_page;
        return;
    }
    auto stream = stream_data(sink.doc, *encoding);
    if (!stream) return;
    ParsedCMap cmap = parse_tounicode_cmap(stream->data);
    if (cmap.parent) {
        auto kind = predefined_cmap_kind(*cmap.parent);
        font.mode = kind.mode;
        font.code_page = kind.code_page;
        return;
    }
    if (cmap.codespace.empty()) return;
    font.mode = CodeMode::CodeRanges;
    set_code_ranges(font, cmap.codespace);
}

// The base is the Encoding name, or the BaseEncoding of an Encoding dictionary, which takes
// precedence.
void build_simple_table(PdfTextSink& sink, const PdfDict& dict, PdfFont& font) {
    const PdfObject* subtype = pdf_dict_get(dict, "Subtype");
    bool truetype = subtype && subtype->is_name("TrueType");
    std::optional<PdfValue> encoding;
    if (const PdfObject* e = pdf_dict_get(dict, "Encoding")) encoding.emplace(resolve_pdf_reference(sink.doc, *e));
    std::optional<std::string_view> base;
    if (encoding && (*encoding)->name()) base = (*encoding)->name()->bytes;
    const PdfObject* base_encoding = encoding ? pdf_dict_get(**encoding, "BaseEncoding") : nullptr;
    std::optional<PdfValue> base_value;
    if (base_encoding) base_value.emplace(resolve_pdf_reference(sink.doc, *base_encoding));
    if (base_value && (*base_value)->name()) base = (*base_value)->name()->bytes;
    font.simple = standard_encoding_table(base, truetype);

    if (!encoding || !(*encoding)->dict()) return;
    auto differences = pdf_dict_resolve(sink.doc, **encoding, "Differences");
    if (!differences || !(*differences)->array()) return;
    // In Differences such as [32 /space /exclam 65 /A] each number sets the code and each name
    // fills it and moves on, setting 32, 33 and 65. Names past 255 are dropped, negative numbers
    // become 0 and unknown glyph names store kNoChar.
    uint64_t code = 0;
    for (const PdfObject& item : *(*differences)->array()) {
        if (const double* n = item.number()) {
            code = pdf_to_unsigned(*n);
            continue;
        }
        const PdfName* name = item.name();
        if (!name || code > 255) continue;
        font.simple[code++] = glyph_name_char(name->bytes).value_or(kNoChar);
    }
}

// Without ToUnicode the whole string goes to the code page, and a failure costs one word break.
// With ToUnicode each code is one byte, or two after a lead byte that is not last, and tries
// ToUnicode, then the code page alone, then becomes a word break.
template <class F>
void for_each_code_page_char(PdfTextSink& sink, const PdfFont& font, std::string_view bytes, F&& push) {
    if (!font.tounicode) {
        auto chars = sink.code_pages.decode(font.code_page, bytes);
        if (!chars) {
            sink.word_break();
            return;
        }
        for (char32_t c : *chars) push(c);
        return;
    }
    auto is_lead = [&](uint8_t b) {
        if (font.code_page == 932) return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        return b >= 0x81 && b <= 0xFE;
    };
    size_t i = 0;
    while (i < bytes.size()) {
        size_t len = is_lead(static_cast<uint8_t>(bytes[i])) && i + 1 < bytes.size() ? 2 : 1;
        std::string_view one = bytes.substr(i, len);
        i += len;
        if (font.tounicode->map(cmap_code(one), push)) continue;
        auto chars = sink.code_pages.decode_exact(font.code_page, one);
        if (!chars) {
            sink.word_break();
            continue;
        }
        for (char32_t c : *chars) push(c);
    }
}

}  // namespace

// Builds the index on first lookup; later entries overwrite earlier ones, so a repeated key gives
// its last value as pdf_dict_get does. The index points into the stored dictionary.
const PdfObject* PageResources::entry(const std::optional<PdfObject>& dict, Index& index, std::string_view name) {
    if (!dict || !dict->dict()) return nullptr;
    if (!index) {
        index.emplace();
        index->reserve(dict->dict()->size());
        for (const PdfDictEntry& e : *dict->dict()) (*index)[e.key] = &e.value;
    }
    auto it = index->find(name);
    return it == index->end() ? nullptr : it->second;
}

// upper_bound finds the first range starting above code; only the one before it can hold code, as
// merged ranges do not overlap. With [0x00,0x7F] and [0xA0,0xDF], 0xB0 falls inside the second
// while 0x90 is above the first's end.
bool PdfFont::in_codespace(size_t length, uint32_t code) const {
    const auto& list = code_ranges[length];
    auto it = std::upper_bound(list.begin(), list.end(), code,
                               [](uint32_t c, const std::pair<uint32_t, uint32_t>& r) { return c < r.first; });
    return it != list.begin() && code <= std::prev(it)->second;
}

PageResources page_resources(PdfDocument& doc, const PdfObject* resources) {
    PageResources result;
    if (!resources) return result;
    auto dict = resolve_pdf_dict(doc, *resources);
    if (!dict) return result;
    if (auto fonts = pdf_dict_resolve(doc, **dict, "Font"); fonts && (*fonts)->dict()) result.fonts = **fonts;
    if (auto xobjects = pdf_dict_resolve(doc, **dict, "XObject"); xobjects && (*xobjects)->dict())
        result.xobjects = **xobjects;
    return result;
}

// A ToUnicode given as a name rather than a stream makes a plain two-byte Type0 font read as
// UTF-16BE. Any other Subtype, or none, is a single-byte font.
std::shared_ptr<const PdfFont> build_font_encoding(PdfTextSink& sink, const PdfDict& dict) {
    if (sink.font_data_full()) return nullptr;
    auto font = std::make_unique<PdfFont>();
    bool tounicode_is_name = false;
    if (const PdfObject* tu = pdf_dict_get(dict, "ToUnicode")) {
        font->tounicode = load_tounicode(sink, *tu);
        if (!font->tounicode) tounicode_is_name = resolve_pdf_reference(sink.doc, *tu)->name() != nullptr;
    }
    const PdfObject* subtype = pdf_dict_get(dict, "Subtype");
    if (subtype && subtype->is_name("Type0")) {
        build_type0_mode(sink, dict, *font);
        if (tounicode_is_name && font->mode == CodeMode::TwoByte) font->mode = CodeMode::Utf16be;
    } else {
        font->mode = CodeMode::SingleByte;
        build_simple_table(sink, dict, *font);
    }
    // The ToUnicode map was already charged when loaded, so only the font and its codespace lists
    // count here.
    uint64_t bytes = sizeof(PdfFont);
    for (const auto& list : font->code_ranges) bytes += list.size() * sizeof(list[0]);
    return sink.accounted(std::move(*font), bytes);
}

// Null results are cached too, so a name with no usable font is looked up once per resources set.
// An indirect font is shared across resources sets by object number; a direct dictionary is built
// again for each set.
std::shared_ptr<const PdfFont> load_pdf_font(PdfTextSink& sink, PageResources& resources, std::string_view name) {
    std::string key(name);
    if (auto it = resources.font_cache.find(key); it != resources.font_cache.end()) return it->second;
    std::shared_ptr<const PdfFont> font;
    const PdfObject* entry = resources.font_entry(name);
    if (entry && entry->reference()) {
        uint32_t number = entry->reference()->number;
        if (auto it = sink.fonts.find(number); it != sink.fonts.end()) {
            font = it->second;
        } else {
            if (auto dict = resolve_pdf_dict(sink.doc, *entry)) font = build_font_encoding(sink, *(*dict)->dict());
            sink.fonts.emplace(number, font);
        }
    } else if (entry && entry->dict()) {
        font = build_font_encoding(sink, *entry->dict());
    }
    resources.font_cache.emplace(std::move(key), font);
    return font;
}

void decode_shown_string(const PdfFont& font, std::string_view bytes, PdfTextSink& sink) {
    auto push = [&](char32_t c) { push_text_char(sink, c); };
    auto map_code = [&](uint32_t code, bool simple) {
        if (font.tounicode && font.tounicode->map(code, push)) return;
        // The simple table serves only single-byte fonts, indexed by the low byte.
        if (simple && font.simple[code & 0xFF] != kNoChar) {
            push(font.simple[code & 0xFF]);
            return;
        }
        sink.word_break();
    };
    switch (font.mode) {
        case CodeMode::SingleByte:
            for (char b : bytes) map_code(static_cast<uint8_t>(b), true);
            return;
        case CodeMode::TwoByte:
            // An odd trailing byte is passed as a one-byte code.
            for (size_t i = 0; i < bytes.size(); i += 2) map_code(cmap_code(bytes.substr(i, 2)), false);
            return;
        case CodeMode::Utf16be: for_each_utf16be_char(bytes, push); return;
        case CodeMode::Utf8: for_each_utf8_char(bytes, push); return;
        case CodeMode::CodePage: for_each_code_page_char(sink, font, bytes, push); return;
        case CodeMode::CodeRanges: break;
    }
    // Takes the shortest length from 1 to 4 whose bytes lie in that length's codespace; with none
    // it consumes two bytes, or the last one, so the loop always advances.
    size_t i = 0;
    while (i < bytes.size()) {
        size_t len = 0;
        for (size_t n = 1; n <= 3 && len == 0; ++n)
            if (i + n <= bytes.size() && font.in_codespace(n, cmap_code(bytes.substr(i, n)))) len = n;
        if (len == 0 && i + 4 <= bytes.size() && font.in_codespace(4, cmap_code(bytes.substr(i, 4)))) len = 4;
        if (len == 0) len = std::min<size_t>(2, bytes.size() - i);
        map_code(cmap_code(bytes.substr(i, len)), false);
        i += len;
    }
}

}  // namespace brisklet::pdf
