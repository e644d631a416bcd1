#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/message.h"
#include "core/module_host.h"

// Module calls that nobody watches on a page (tray items, reactions): their failures are told
// to the person as a desktop notification.
namespace brisklet::app {

struct CallFailureNotice {
    std::string title;
    std::string body;
};

// The notice of a failed call in `language`. A background call (`asked` false) to a module that
// is switched off tells nothing: the person switched it off.
std::optional<CallFailureNotice> call_failure_notice(std::string_view language, const Message& error, bool asked);

// Writes the failure on standard error and shows its notice, if any. Any thread.
void show_call_failure(std::string_view language, std::string_view call, const Message& error, bool asked);

// Calls the module's method on `host`, whose lock the caller holds, and shows a failure as
// show_call_failure does, in the language of the host's settings; answers the call's result.
Result<Json> call_showing_failure(ModuleHost& host, const std::string& module, const std::string& method, Json args,
                                  bool asked);

}  // namespace brisklet::app
