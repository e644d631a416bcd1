#include "platform/ui_languages.h"

#include <cstdlib>
#include <string_view>

namespace brisklet::platform {

namespace {

// "ja_JP.UTF-8" and "sr_RS@latin" name the languages "ja_JP" and "sr_RS"; "C" and "POSIX" name none.
std::optional<std::string> language_of_locale(std::string_view locale) {
    auto end = locale.find_first_of(".@");
    if (end != std::string_view::npos) locale = locale.substr(0, end);
    if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
    return std::string(locale);
}

std::string_view environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

}  // namespace

// The message-locale order of the C library: LANGUAGE (a list separated by ":"), then the first
// of LC_ALL, LC_MESSAGES and LANG that is set.
std::optional<std::vector<std::string>> preferred_ui_languages() {
    std::vector<std::string> languages;
    std::string_view list = environment("LANGUAGE");
    while (!list.empty()) {
        auto colon = list.find(':');
        if (auto language = language_of_locale(list.substr(0, colon))) languages.push_back(std::move(*language));
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::string_view locale = environment(name);
        if (locale.empty()) continue;
        if (auto language = language_of_locale(locale)) languages.push_back(std::move(*language));
        break;
    }
    if (languages.empty()) return std::nullopt;
    return languages;
}

}  // namespace brisklet::platform
