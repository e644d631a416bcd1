/*
 * Lower-cases text through ICU after first repairing it to valid UTF-8, so fromUTF8 never sees
 * ill-formed bytes.
 */
#include "core/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace brisklet {

std::string unicode_lower(std::string_view text) {
    std::string valid = utf8_lossy(text);
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
    s.toLower(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace brisklet
