// The quick panel's and the preview window's commands. The preview window does not exist in
// this build yet: its commands read their arguments and answer as they do when it is absent.
#include "app/commands/command.h"
#include "app/quick_panel.h"

namespace brisklet::app::commands {

CommandResult quick_hide(App& app, const shell::Invocation&, const CommandArgs&) {
    app::quick_hide(app);
    return Answer::null();
}

CommandResult quick_hold(App& app, const shell::Invocation&, const CommandArgs& args) {
    app::quick_hold(app, TRY(args.boolean("on")));
    return Answer::null();
}

CommandResult quick_focus(App& app, const shell::Invocation&, const CommandArgs&) {
    app::quick_focus(app);
    return Answer::null();
}

CommandResult quick_resize(App& app, const shell::Invocation&, const CommandArgs& args) {
    app::quick_resize(app, TRY(args.number("height")));
    return Answer::null();
}

CommandResult peek_open(App&, const shell::Invocation&, const CommandArgs& args) {
    (void)TRY(args.text("path"));
    (void)TRY(args.text("caller"));
    return Message("error.search.preview_failed").with("detail", "the preview window is not available");
}

CommandResult peek_current(App&, const shell::Invocation&, const CommandArgs&) { return Answer::null(); }
CommandResult peek_document(App&, const shell::Invocation&, const CommandArgs&) { return Answer::null(); }
CommandResult peek_thumbnail(App&, const shell::Invocation&, const CommandArgs&) { return Answer::null(); }

CommandResult peek_native(App&, const shell::Invocation&, const CommandArgs& args) {
    const Json area = TRY(args.object("area"));
    for (const char* name : {"x", "y", "width", "height"}) {
        const auto it = area.find(name);
        if (it == area.end() || !it->is_number())
            return args.refusal("area", std::string("missing number ") + name);
    }
    return Answer::null();
}

CommandResult peek_close(App&, const shell::Invocation&, const CommandArgs&) { return Answer::null(); }

// Admits a file to the asset scheme only when a module that shows files says it showed it.
CommandResult allow_preview(App& app, const shell::Invocation&, const CommandArgs& args) {
    const std::string path = TRY(args.text("path"));
    bool shown = false;
    {
        auto lock = app.lock_host();
        for (const char* module : {"search.files", "disk.usage"}) {
            Result<Json> answer = app.host().call(module, "check_shown", Json{{"path", path}});
            if (!answer.ok()) return answer.take_error();
            if (answer->is_boolean() && answer->get<bool>()) shown = true;
            if (shown) break;
        }
    }
    if (!shown) return Answer::null();
    if (Status admitted = app.shell.admit_asset_path(path); !admitted.ok())
        return Message("error.search.preview_failed").with("detail", *admitted.error().param("detail"));
    return Answer::null();
}

}  // namespace brisklet::app::commands
