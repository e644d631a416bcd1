#include "app/i18n/i18n.h"

#include <mutex>
#include <optional>
#include <utility>

#include "core/crash_log.h"
#include "core/json_record.h"
#include "platform/ui_languages.h"

namespace brisklet::i18n {

namespace {

constexpr std::string_view kFallback = "en";

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

Result<std::map<std::string, std::string>> read_catalog(const Locale& locale) {
    auto parsed = TRY(parse_json_text(locale.catalog));
    // A key given twice would leave one of its texts unseen.
    if (!parsed.source.duplicates.empty())
        return Message("error.json.read").with("detail", "duplicate key " + parsed.source.duplicates.begin()->first);
    if (!parsed.value.is_object())
        return Message("error.json.read").with("detail", "expected an object in " + std::string(locale.code));
    std::map<std::string, std::string> catalog;
    for (auto& [key, text] : parsed.value.items()) {
        if (!text.is_string())
            return Message("error.json.read").with("detail", "expected a string for " + key);
        catalog.emplace(key, text.get<std::string>());
    }
    return catalog;
}

// Built once, by the first caller; concurrent first callers wait for it.
const MessageTable& message_table() {
    static const MessageTable table = [] {
        auto loaded = load_locales(locale_table());
        if (!loaded.ok()) {
            const std::string* detail = loaded.error().param("detail");
            crash::panic("locale files are valid JSON: " + (detail ? *detail : loaded.error().display()));
        }
        return loaded.take_value();
    }();
    return table;
}

const std::string* find_text(const MessageTable& table, std::string_view language, std::string_view key) {
    auto catalog = table.find(language);
    if (catalog == table.end()) return nullptr;
    auto text = catalog->second.find(std::string(key));
    return text == catalog->second.end() ? nullptr : &text->second;
}

}  // namespace

Result<MessageTable> load_locales(std::span<const Locale> locales) {
    MessageTable table;
    for (const auto& locale : locales) table.emplace(std::string(locale.code), TRY(read_catalog(locale)));
    return table;
}

std::string translate(std::string_view language, std::string_view key) {
    const auto& table = message_table();
    if (const auto* text = find_text(table, language, key)) return *text;
    if (const auto* text = find_text(table, kFallback, key)) return *text;
    return std::string(key);
}

std::string fill(std::string text, std::string_view name, std::string_view value) {
    std::string placeholder = "{" + std::string(name) + "}";
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
    return text;
}

namespace {

// System texts end in "(os error N)" (Linux errno values); these have a sentence of their own,
// as they have on the pages. Answers the sentence's key and the text without its number.
std::optional<std::pair<std::string_view, std::string_view>> os_error_key(std::string_view detail) {
    constexpr std::string_view kOpen = "(os error ";
    const std::size_t open = detail.rfind(kOpen);
    if (open == std::string_view::npos || !detail.ends_with(')')) return std::nullopt;
    const std::string_view code = detail.substr(open + kOpen.size(), detail.size() - 1 - open - kOpen.size());
    static constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
        {"1", "error.os.not_permitted"}, {"2", "error.os.not_found"}, {"5", "error.os.io"},
        {"13", "error.os.denied"},       {"28", "error.os.no_space"}, {"30", "error.os.read_only"},
        {"110", "error.os.timed_out"},   {"122", "error.os.quota"},
    };
    std::string_view text = detail.substr(0, open);
    while (text.ends_with(' ')) text.remove_suffix(1);
    for (const auto& [number, key] : kKeys)
        if (code == number) return std::pair{key, text};
    return std::nullopt;
}

// Whether the text opens a bracket just before `at`.
bool bracketed(std::string_view text, std::size_t at) {
    return text.substr(0, at).ends_with("(") || text.substr(0, at).ends_with("\xEF\xBC\x88");  // "(" or "（"
}

// Whether the text of the language is English: its own catalog's, or the fallback's for a
// language with none.
bool english(std::string_view language) {
    const auto code = match_locale(language);
    return !code || code->substr(0, code->find('-')) == "en";
}

// A detail with a system error of its own sentence reads as that sentence, then the system's
// text in brackets (inside a bracket already, without a second one). The system's text is in
// English: in any other language it is left out, and a detail with no sentence of its own is
// left out whole (nullopt).
std::optional<std::string> explain_detail(std::string_view language, std::string_view detail, bool in_brackets) {
    const auto cause = os_error_key(detail);
    if (!cause) {
        if (!english(language)) return std::nullopt;
        return std::string(detail);
    }
    const std::string sentence = translate(language, cause->first);
    if (cause->second.empty() || !english(language)) return sentence;
    // No space after a full stop of the ideographic scripts.
    const std::string gap = sentence.ends_with("\xE3\x80\x82") ? "" : " ";
    if (in_brackets) return sentence + gap + std::string(cause->second);
    return sentence + gap + "(" + std::string(cause->second) + ")";
}

// The text without its "{detail}" and what introduced it: a colon before it or the brackets
// around it.
std::string without_detail(std::string text) {
    constexpr std::string_view kPlace = "{detail}";
    const std::size_t at = text.find(kPlace);
    if (at == std::string::npos) return text;
    std::size_t begin = at;
    std::size_t end = at + kPlace.size();
    const std::string_view before = std::string_view(text).substr(0, at);
    const std::string_view after = std::string_view(text).substr(end);
    constexpr std::string_view kWideColon = "\xEF\xBC\x9A", kWideOpen = "\xEF\xBC\x88", kWideClose = "\xEF\xBC\x89";
    if (before.ends_with(": ")) begin -= 2;
    else if (before.ends_with(":")) begin -= 1;
    else if (before.ends_with(kWideColon)) begin -= kWideColon.size();
    else if (before.ends_with("(") || before.ends_with(kWideOpen)) {
        begin -= before.ends_with("(") ? 1 : kWideOpen.size();
        if (std::string_view(text).substr(0, begin).ends_with(' ')) begin -= 1;
        if (after.starts_with(")")) end += 1;
        else if (after.starts_with(kWideClose)) end += kWideClose.size();
    }
    return text.erase(begin, end - begin);
}

}  // namespace

std::string translate_message(std::string_view language, const Message& message) {
    const auto& table = message_table();
    if (!find_text(table, language, message.key()) && !find_text(table, kFallback, message.key()))
        return fill(translate(language, "error.unknown"), "detail", message.display());
    std::string text = translate(language, message.key());
    std::optional<std::string> detail;
    if (const std::string* value = message.param("detail")) {
        const std::size_t at = text.find("{detail}");
        detail = explain_detail(language, *value, at != std::string::npos && bracketed(text, at));
        if (!detail) text = without_detail(std::move(text));
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto close = text[at] == '{' ? text.find('}', at) : std::string::npos;
        const std::string* value =
            close == std::string::npos ? nullptr : message.param(std::string_view(text).substr(at + 1, close - at - 1));
        if (!value) {
            out += text[at++];
            continue;
        }
        const std::string_view name = std::string_view(text).substr(at + 1, close - at - 1);
        out += name == "detail" && detail ? *detail : *value;
        at = close + 1;
    }
    return out;
}

std::optional<std::string_view> match_locale(std::string_view tag) {
    for (const auto& locale : locale_table())
        if (equal_ignoring_ascii_case(locale.code, tag)) return locale.code;

    std::string primary;
    for (char c : tag.substr(0, tag.find_first_of("-_"))) primary += fold(c);
    for (const auto& locale : locale_table())
        if (locale.code.substr(0, locale.code.find('-')) == primary) return locale.code;
    return std::nullopt;
}

std::string_view resolve_language(const std::optional<std::string>& stored, const SystemLanguages& system) {
    if (stored) return match_locale(*stored).value_or(kFallback);
    auto languages = system ? system() : std::nullopt;
    if (!languages) return kFallback;
    for (const auto& name : *languages) {
        if (name.empty()) continue;
        if (auto code = match_locale(name)) return *code;
    }
    return kFallback;
}

std::string_view resolve_language(const std::optional<std::string>& stored) {
    return resolve_language(stored, platform::preferred_ui_languages);
}

namespace {

std::mutex shown_lock;
std::string shown{kFallback};

}  // namespace

void set_shown_language(std::string_view language) {
    std::lock_guard guard(shown_lock);
    shown = language;
}

std::string shown_language() {
    std::lock_guard guard(shown_lock);
    return shown;
}

}  // namespace brisklet::i18n
