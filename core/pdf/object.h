#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/pdf/lexer.h"

namespace brisklet::pdf {

struct PdfObject;
struct PdfDictEntry;

// The number of PdfObject values alive on this thread. The parser stops adding elements to
// arrays and dictionaries once it passes kPdfMaxLiveObjects, so that one reader never holds
// more parsed values than that, however large the objects of a file are.
inline thread_local int64_t pdf_live_objects = 0;
inline constexpr int64_t kPdfMaxLiveObjects = 2 * 1024 * 1024;

struct PdfNull {};
struct PdfName {
    std::string bytes;
};
struct PdfString {
    std::string bytes;
};
struct PdfReference {
    uint32_t number = 0;
};
using PdfArray = std::vector<PdfObject>;
// Entries in file order; a repeated key keeps both entries and lookups find the later one.
using PdfDict = std::vector<PdfDictEntry>;

struct PdfObject {
    std::variant<PdfNull, bool, double, PdfName, PdfString, PdfArray, PdfDict, PdfReference> value;

    // Defined below, once PdfDictEntry is complete.
    PdfObject();
    template <class T>
        requires(!std::is_same_v<std::decay_t<T>, PdfObject>)
    PdfObject(T v);
    PdfObject(const PdfObject& other);
    PdfObject(PdfObject&& other) noexcept;
    PdfObject& operator=(const PdfObject& other);
    PdfObject& operator=(PdfObject&& other) noexcept;
    ~PdfObject();

    bool is_null() const { return std::holds_alternative<PdfNull>(value); }
    const bool* boolean() const { return std::get_if<bool>(&value); }
    const double* number() const { return std::get_if<double>(&value); }
    const PdfName* name() const { return std::get_if<PdfName>(&value); }
    const PdfString* string() const { return std::get_if<PdfString>(&value); }
    const PdfArray* array() const { return std::get_if<PdfArray>(&value); }
    const PdfDict* dict() const { return std::get_if<PdfDict>(&value); }
    const PdfReference* reference() const { return std::get_if<PdfReference>(&value); }
    PdfArray* array() { return std::get_if<PdfArray>(&value); }
    PdfDict* dict() { return std::get_if<PdfDict>(&value); }

    bool is_name(std::string_view n) const {
        const PdfName* p = name();
        return p && p->bytes == n;
    }
};

struct PdfDictEntry {
    std::string key;
    PdfObject value;
};

inline PdfObject::PdfObject() { ++pdf_live_objects; }
template <class T>
    requires(!std::is_same_v<std::decay_t<T>, PdfObject>)
inline PdfObject::PdfObject(T v) : value(std::move(v)) {
    ++pdf_live_objects;
}
inline PdfObject::PdfObject(const PdfObject& other) : value(other.value) { ++pdf_live_objects; }
inline PdfObject::PdfObject(PdfObject&& other) noexcept : value(std::move(other.value)) { ++pdf_live_objects; }
inline PdfObject& PdfObject::operator=(const PdfObject& other) {
    value = other.value;
    return *this;
}
inline PdfObject& PdfObject::operator=(PdfObject&& other) noexcept {
    value = std::move(other.value);
    return *this;
}
inline PdfObject::~PdfObject() { --pdf_live_objects; }

// Nesting budget of parse_pdf_object_at.
inline constexpr int kPdfParseDepth = 32;

// One value from the tokens at `pos`; `pos` moves past what was read. Nothing when no value
// can be made; `at_end` tells whether the parser ran to the end of the input.
std::optional<PdfObject> parse_pdf_value(std::string_view data, size_t& pos, int depth, bool* at_end = nullptr);
// As parse_pdf_value, starting from a token already read.
std::optional<PdfObject> parse_pdf_value_from(std::string_view data, size_t& pos, PdfToken& token, int depth,
                                              bool* at_end = nullptr);
std::optional<PdfObject> parse_pdf_object_at(std::string_view data, size_t offset);
// Reads past one value as parse_pdf_value_from would, keeping none of its elements.
void skip_pdf_value_from(std::string_view data, size_t& pos, PdfToken& token, int depth);

// The value of the last entry with that key, or nullptr.
const PdfObject* pdf_dict_get(const PdfDict& dict, std::string_view key);
const PdfObject* pdf_dict_get(const PdfObject& dict, std::string_view key);

bool pdf_object_equals(const PdfObject& a, const PdfObject& b);

// A number as an unsigned integer: negative values give 0, huge ones saturate.
uint64_t pdf_to_unsigned(double v);

}  // namespace brisklet::pdf
