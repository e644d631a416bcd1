/*
 * Reports failed module calls. Each failure is written on standard error, and unless its notice is
 * dropped, a desktop notice titled with the translated "notice.call_failed" text carries the
 * translated error. call_showing_failure wraps host.call and hands back its result unchanged.
 */
#include "app/call_failure.h"

#include <cstdio>

#include "app/config/app_context.h"
#include "app/i18n/i18n.h"
#include "platform/desktop_notice.h"

namespace brisklet::app {

std::optional<CallFailureNotice> call_failure_notice(std::string_view language, const Message& error, bool asked) {
    // Only a call that was not asked for and fails with error.module.not_running stays silent; an
    // asked call still gets a notice.
    if (!asked && error.key() == "error.module.not_running") return std::nullopt;
    return CallFailureNotice{i18n::translate(language, "notice.call_failed"), i18n::translate_message(language, error)};
}

void show_call_failure(std::string_view language, std::string_view call, const Message& error, bool asked) {
    std::fprintf(stderr, "%.*s failed: %s\n", static_cast<int>(call.size()), call.data(), error.debug().c_str());
    auto notice = call_failure_notice(language, error, asked);
    if (!notice) return;
    platform::show_desktop_notice(std::string(config::kProductName), notice->title, notice->body);
}

Result<Json> call_showing_failure(ModuleHost& host, const std::string& module, const std::string& method, Json args,
                                  bool asked) {
    Result<Json> result = host.call(module, method, std::move(args));
    if (!result.ok())
        show_call_failure(i18n::resolve_language(host.settings().language), module + " " + method, result.error(), asked);
    return result;
}

}  // namespace brisklet::app
