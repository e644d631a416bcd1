/*
 * Parses PDF objects by recursive descent over lexer tokens, and offers lookup, equality and
 * number conversion on the results. Containers descend one depth level at a time and also end at
 * stream or endobj; tokens giving no value are passed over, and only running off the input
 * discards the open containers, reported through at_end. With keep false the same walk stores
 * nothing.
 */
#include "core/pdf/object.h"

#include <cmath>
#include <limits>

namespace brisklet::pdf {

namespace {

constexpr double kMaxObjectNumber = 4000000000.0;

// Lets an unterminated container end at these keywords; callers rewind so the keyword is read
// again.
bool ends_container(const PdfToken& t) { return t.is_keyword("stream") || t.is_keyword("endobj"); }

// Past the live-object cap, elements are still read (so the parse ends where it would) but
// not kept.
bool room_for_elements() { return pdf_live_objects < kPdfMaxLiveObjects; }

std::optional<PdfObject> parse_value(std::string_view data, size_t& pos, PdfToken& token, int depth, bool* at_end,
                                     bool keep);

// "n g R" after a non-negative integer below the object-number limit; `pos` moves only on a match.
bool read_reference_tail(std::string_view data, size_t& pos) {
    size_t look = pos;
    PdfToken t;
    if (!next_pdf_token_into(data, look, t) || !t.is_integer()) return false;
    if (!next_pdf_token_into(data, look, t) || !t.is_keyword("R")) return false;
    pos = look;
    return true;
}

// Stray tokens such as ">>" or unknown keywords are dropped and the array goes on; only the
// input's end discards it.
std::optional<PdfObject> parse_array(std::string_view data, size_t& pos, int depth, bool* at_end, bool keep) {
    PdfArray items;
    PdfToken t;
    while (true) {
        size_t before = pos;
        if (!next_pdf_token_into(data, pos, t)) {
            if (at_end) *at_end = true;
            return std::nullopt;
        }
        if (t.kind == PdfTokenKind::ArrayClose) break;
        if (ends_container(t)) {
            pos = before;
            break;
        }
        bool end = false;
        auto v = parse_value(data, pos, t, depth - 1, &end, keep);
        if (v && keep && room_for_elements()) {
            items.push_back(std::move(*v));
        } else if (end) {
            if (at_end) *at_end = true;
            return std::nullopt;
        }
    }
    return PdfObject(std::move(items));
}

// Non-name tokens where a key belongs are skipped, so in << 5 /A 1 >> the 5 is ignored. A key
// followed by ">>" is dropped. Repeated keys are all kept in order.
std::optional<PdfObject> parse_dict(std::string_view data, size_t& pos, int depth, bool* at_end, bool keep) {
    PdfDict entries;
    PdfToken t;
    while (true) {
        size_t before = pos;
        if (!next_pdf_token_into(data, pos, t)) {
            if (at_end) *at_end = true;
            return std::nullopt;
        }
        if (t.kind == PdfTokenKind::DictClose) break;
        if (ends_container(t)) {
            pos = before;
            break;
        }
        if (t.kind != PdfTokenKind::Name) continue;
        std::string key = t.take_bytes();
        before = pos;
        if (!next_pdf_token_into(data, pos, t)) {
            if (at_end) *at_end = true;
            return std::nullopt;
        }
        if (t.kind == PdfTokenKind::DictClose) break;
        // A missing value before "stream" or "endobj" ends the dictionary as a key there would.
        if (ends_container(t)) {
            pos = before;
            break;
        }
        bool end = false;
        auto v = parse_value(data, pos, t, depth - 1, &end, keep);
        if (v && keep && room_for_elements()) {
            entries.push_back(PdfDictEntry{std::move(key), std::move(*v)});
        } else if (end) {
            if (at_end) *at_end = true;
            return std::nullopt;
        }
    }
    return PdfObject(std::move(entries));
}

std::optional<PdfObject> parse_value(std::string_view data, size_t& pos, PdfToken& token, int depth, bool* at_end,
                                     bool keep) {
    switch (token.kind) {
        case PdfTokenKind::Number:
            // Integers at or above kMaxObjectNumber, or negative, stay numbers even before "g R".
            if (token.is_integer() && token.number >= 0 && token.number < kMaxObjectNumber &&
                read_reference_tail(data, pos))
                return PdfObject(PdfReference{static_cast<uint32_t>(token.number)});
            return PdfObject(token.number);
        case PdfTokenKind::String: return PdfObject(PdfString{token.take_bytes()});
        case PdfTokenKind::Name: return PdfObject(PdfName{token.take_bytes()});
        case PdfTokenKind::Keyword:
            if (token.is_keyword("null")) return PdfObject(PdfNull{});
            if (token.is_keyword("true")) return PdfObject(true);
            if (token.is_keyword("false")) return PdfObject(false);
            return std::nullopt;
        case PdfTokenKind::ArrayOpen:
            // A container past the depth limit gives no value, bounding recursion.
            if (depth <= 0) return std::nullopt;
            return parse_array(data, pos, depth, at_end, keep);
        case PdfTokenKind::DictOpen:
            if (depth <= 0) return std::nullopt;
            return parse_dict(data, pos, depth, at_end, keep);
        case PdfTokenKind::ArrayClose:
        case PdfTokenKind::DictClose: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<PdfObject> parse_pdf_value_from(std::string_view data, size_t& pos, PdfToken& token, int depth,
                                              bool* at_end) {
    return parse_value(data, pos, token, depth, at_end, true);
}

void skip_pdf_value_from(std::string_view data, size_t& pos, PdfToken& token, int depth) {
    (void)parse_value(data, pos, token, depth, nullptr, false);
}

std::optional<PdfObject> parse_pdf_value(std::string_view data, size_t& pos, int depth, bool* at_end) {
    PdfToken t;
    if (!next_pdf_token_into(data, pos, t)) {
        if (at_end) *at_end = true;
        return std::nullopt;
    }
    return parse_pdf_value_from(data, pos, t, depth, at_end);
}

std::optional<PdfObject> parse_pdf_object_at(std::string_view data, size_t offset) {
    // An offset exactly at the end is allowed and gives nothing.
    if (offset > data.size()) return std::nullopt;
    return parse_pdf_value(data, offset, kPdfParseDepth);
}

const PdfObject* pdf_dict_get(const PdfDict& dict, std::string_view key) {
    // Searched from the back, so a repeated key gives its last value.
    for (auto it = dict.rbegin(); it != dict.rend(); ++it)
        if (it->key == key) return &it->value;
    return nullptr;
}

const PdfObject* pdf_dict_get(const PdfObject& dict, std::string_view key) {
    const PdfDict* d = dict.dict();
    return d ? pdf_dict_get(*d, key) : nullptr;
}

bool pdf_object_equals(const PdfObject& a, const PdfObject& b) {
    // With matching variant indices, the accessors on b below are never null. Dictionaries compare
    // in entry order, so the same entries reordered are unequal.
    if (a.value.index() != b.value.index()) return false;
    if (a.is_null()) return true;
    if (auto p = a.boolean()) return *p == *b.boolean();
    if (auto p = a.number()) return *p == *b.number();
    if (auto p = a.name()) return p->bytes == b.name()->bytes;
    if (auto p = a.string()) return p->bytes == b.string()->bytes;
    if (auto p = a.reference()) return p->number == b.reference()->number;
    if (auto p = a.array()) {
        const PdfArray& q = *b.array();
        if (p->size() != q.size()) return false;
        for (size_t i = 0; i < p->size(); ++i)
            if (!pdf_object_equals((*p)[i], q[i])) return false;
        return true;
    }
    const PdfDict& p = *a.dict();
    const PdfDict& q = *b.dict();
    if (p.size() != q.size()) return false;
    for (size_t i = 0; i < p.size(); ++i)
        if (p[i].key != q[i].key || !pdf_object_equals(p[i].value, q[i].value)) return false;
    return true;
}

uint64_t pdf_to_unsigned(double v) {
    // NaN, zero and negatives give 0. The limit literal rounds to 2^64 as a double, so values at
    // or above it clamp, and the rest truncate: 3.9 gives 3.
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(v);
}

}  // namespace brisklet::pdf
