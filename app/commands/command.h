#pragma once

#include <optional>
#include <string>

#include "app/app_state.h"
#include "app/commands/command_args.h"
#include "app/shell/shell.h"
#include "platform/open_path.h"

namespace brisklet::app {

// A command's answer; an object built as OrderedJson reaches the page with its member order.
struct Answer {
    OrderedJson value;
    bool answered_later = false;  // the body handed the invocation on; nothing answers it now

    static Answer json(OrderedJson v) { return Answer{std::move(v)}; }
    static Answer null() { return json(nullptr); }
    static Answer later() { return Answer{nullptr, true}; }
};
using CommandResult = Result<Answer>;
using CommandBody = CommandResult (*)(App& app, const shell::Invocation& call, const CommandArgs& args);

// The app's own commands and the module settings commands.
namespace commands {
// What `open_website` starts the opener with; tests put a recorder in its place.
platform::ProgramStarter& website_starter();
// Opens an http or https address that a person followed in a window in the system browser,
// through website_starter; anything else is left alone (false). A Message when the browser could
// not be started.
Result<bool> open_outside_link(const std::string& uri);

CommandResult app_info(App&, const shell::Invocation&, const CommandArgs&);
CommandResult list_modules(App&, const shell::Invocation&, const CommandArgs&);
CommandResult set_module_enabled(App&, const shell::Invocation&, const CommandArgs&);
CommandResult set_module_toggle(App&, const shell::Invocation&, const CommandArgs&);
CommandResult set_module_choice(App&, const shell::Invocation&, const CommandArgs&);
CommandResult retry_permissions(App&, const shell::Invocation&, const CommandArgs&);
CommandResult set_language(App&, const shell::Invocation&, const CommandArgs&);
CommandResult set_mode(App&, const shell::Invocation&, const CommandArgs&);
CommandResult finish_onboarding(App&, const shell::Invocation&, const CommandArgs&);
CommandResult open_website(App&, const shell::Invocation&, const CommandArgs&);
CommandResult quit_app(App&, const shell::Invocation&, const CommandArgs&);
CommandResult take_pending_view(App&, const shell::Invocation&, const CommandArgs&);
// The quick shortcut's registration failure, as quick_shortcut_state gives it.
CommandResult shortcut_state(App&, const shell::Invocation&, const CommandArgs&);
CommandResult take_opened_ling(App&, const shell::Invocation&, const CommandArgs&);
CommandResult count_usage(App&, const shell::Invocation&, const CommandArgs&);
CommandResult crash_records(App&, const shell::Invocation&, const CommandArgs&);
CommandResult clear_crash_records(App&, const shell::Invocation&, const CommandArgs&);

// The quick panel's and the preview window's commands.
CommandResult quick_hide(App&, const shell::Invocation&, const CommandArgs&);
CommandResult quick_hold(App&, const shell::Invocation&, const CommandArgs&);
CommandResult quick_focus(App&, const shell::Invocation&, const CommandArgs&);
CommandResult quick_resize(App&, const shell::Invocation&, const CommandArgs&);
CommandResult peek_open(App&, const shell::Invocation&, const CommandArgs&);
CommandResult peek_current(App&, const shell::Invocation&, const CommandArgs&);
CommandResult peek_document(App&, const shell::Invocation&, const CommandArgs&);
CommandResult peek_thumbnail(App&, const shell::Invocation&, const CommandArgs&);
CommandResult peek_native(App&, const shell::Invocation&, const CommandArgs&);
CommandResult peek_close(App&, const shell::Invocation&, const CommandArgs&);
CommandResult peek_state(App&, const shell::Invocation&, const CommandArgs&);
CommandResult allow_preview(App&, const shell::Invocation&, const CommandArgs&);
}  // namespace commands

}  // namespace brisklet::app
