#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace brisklet::i18n {

// A supported language: its code and its compiled-in catalog (a JSON object of key -> text).
struct Locale {
    std::string_view code;
    std::string_view catalog;
};

// "en", "zh-CN", "ja", "ko", in this order; the order decides ties in matching.
std::span<const Locale> locale_table();

// Language code -> (message key -> text).
using MessageTable = std::map<std::string, std::map<std::string, std::string>, std::less<>>;

// Reads catalogs into a table. Each must be a JSON object whose values are all strings.
Result<MessageTable> load_locales(std::span<const Locale> locales);

// The key's text in the language, else in English, else the key itself. Placeholders stay as
// they are. The table is built from the compiled-in catalogs on the first call.
std::string translate(std::string_view language, std::string_view key);

// Replaces every "{name}" in the text with the value.
std::string fill(std::string text, std::string_view name, std::string_view value);

// The message's text in the language with its parameters in place, in one pass (a value is never
// searched for placeholders). A key that no catalog holds reads as "error.unknown" with the
// message's display form as its detail. Plural and number forms stay as they are.
std::string translate_message(std::string_view language, const Message& message);

// The code of the supported language that a tag names ("ZH-cn" -> "zh-CN", "ko_KR" -> "ko"),
// or none.
std::optional<std::string_view> match_locale(std::string_view tag);

// The user's preferred languages as the system names them; none when it cannot say.
using SystemLanguages = std::function<std::optional<std::vector<std::string>>()>;

// The UI language: the stored choice when there is one (English when it matches nothing),
// else the first of the system's languages that matches, else English.
std::string_view resolve_language(const std::optional<std::string>& stored);
std::string_view resolve_language(const std::optional<std::string>& stored, const SystemLanguages& system);

// The language the program shows now, for code that cannot ask the settings (the shell's own
// dialogs). Set at start-up and on every change; English until then.
void set_shown_language(std::string_view language);
std::string shown_language();

}  // namespace brisklet::i18n
