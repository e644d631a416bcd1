// The quick panel's and the preview window's commands.
#include <algorithm>
#include <cmath>

#include "app/commands/command.h"
#include "app/native_preview.h"
#include "app/peek.h"
#include "app/quick_panel.h"
#include "core/office/office_preview.h"
#include "core/page_path.h"
#include "platform/thumbnail.h"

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

CommandResult peek_open(App& app, const shell::Invocation&, const CommandArgs& args) {
    const std::string path = TRY(args.text("path"));
    const std::string caller = TRY(args.text("caller"));
    const Json keyboard = args.optional_json("keyboard");
    TRY(peek::open(app, path, caller, keyboard.is_boolean() && keyboard.get<bool>()));
    return Answer::null();
}

CommandResult peek_current(App& app, const shell::Invocation&, const CommandArgs&) {
    return Answer::json(peek::current_json(app));
}

// The words of the current file when it is an Office document; the refusal when the document or
// a part of it is over its limit; null otherwise. Its drive is asked first: a stopped one answers
// "error.disk.not_answering" and the file is not read.
CommandResult peek_document(App& app, const shell::Invocation&, const CommandArgs&) {
    const auto path = peek::current_path(app);
    if (!path) return Answer::null();
    TRY(peek::drive_answers(*path, page_path(*path)));
    const auto read = office::read_office_document(*path);
    if (const auto* preview = std::get_if<office::DocumentPreview>(&read)) return Answer::json(office::preview_json(*preview));
    switch (std::get<office::NoPreview>(read)) {
    case office::NoPreview::archive_too_large: return Answer::json(TooLarge{"size", zip::kZipMaxArchiveSize >> 20}.to_json());
    case office::NoPreview::part_too_large: return Answer::json(TooLarge{"part", office::kPartLimit >> 20}.to_json());
    case office::NoPreview::unreadable: break;
    }
    return Answer::null();
}

// With `seq`, `width` and `height`: the picture of the preview `seq` at the size its page shows it
// (device pixels), for a picture shown scaled, as {"picture": the page path of a PNG the window
// may read}, or {"changed": true} when the file is no longer the one admitted; null once that
// preview is no longer the current one. Without them: the current file's thumbnail. Either is decoded in a process of its own,
// ended when the preview closes or moves on; a refusal says which limit it passed.
CommandResult peek_thumbnail(App& app, const shell::Invocation&, const CommandArgs& args) {
    const platform::DecodeLimits limits;
    const Json seq = args.optional_json("seq");
    if (!seq.is_null()) {
        if (!seq.is_number() || seq.get<double>() < 1 || seq.get<double>() > 9007199254740992.0)
            return args.refusal("seq", "not a preview's number");
        const double width = TRY(args.number("width"));
        const double height = TRY(args.number("height"));
        const auto side = [](double value) {
            return static_cast<std::uint32_t>(std::clamp(std::isfinite(value) ? std::round(value) : 1.0, 1.0,
                                                         static_cast<double>(platform::kThumbnailMaxSide)));
        };
        const auto decoding = peek::begin_decoding(app, static_cast<std::uint64_t>(seq.get<double>()));
        if (!decoding) return Answer::null();
        TRY(peek::drive_answers(decoding->file, page_path(decoding->file)));
        auto made = platform::preview_picture(app.state.peek.picture_program, decoding->file, {side(width), side(height)},
                                              limits, decoding->stop.get());
        if (made.kind != platform::PreviewThumbnail::Kind::shown) return Answer::json(peek::picture_answer(std::move(made), limits));
        // The picture process read the file by its path: what it drew is shown only while the
        // file is still the one admitted, settled then and unchanged since.
        if (!peek::still_admitted(app, decoding->file)) {
            OrderedJson changed = OrderedJson::object();
            changed["changed"] = true;
            return Answer::json(std::move(changed));
        }
        // Handed over as a file the page reads whole, not as text in the answer.
        const auto kept = TRY(peek::keep_made_picture(app, static_cast<std::uint64_t>(seq.get<double>()), made.png));
        OrderedJson answer = OrderedJson::object();
        answer["picture"] = page_path(kept.string());
        return Answer::json(std::move(answer));
    }
    const auto path = peek::current_path(app);
    if (!path) return Answer::null();
    TRY(peek::drive_answers(*path, page_path(*path)));
    const auto stop = peek::begin_decoding(app);
    return Answer::json(
        peek::picture_answer(platform::preview_thumbnail(app.state.peek.picture_program, *path, limits, stop.get()), limits));
}

CommandResult peek_native(App& app, const shell::Invocation&, const CommandArgs& args) {
    const Json value = args.optional_json("area");
    std::string refusal = "missing area";
    const auto area = value.is_null() ? std::nullopt : read_page_area(value, refusal);
    if (!area) return args.refusal("area", refusal);
    peek::show_native(app, area->x, area->y, area->width, area->height);
    return Answer::null();
}

CommandResult peek_close(App& app, const shell::Invocation&, const CommandArgs&) {
    peek::close_preview(app);
    return Answer::null();
}

// The preview page's progress with the preview `seq`; other windows' reports are ignored.
CommandResult peek_state(App& app, const shell::Invocation& call, const CommandArgs& args) {
    const double seq = TRY(args.number("seq"));
    const std::string name = TRY(args.text("state"));
    const auto state = peek::page_state_named(name);
    if (!state) return args.refusal("state", "not a page state");
    if (seq < 1 || seq > 9007199254740992.0) return args.refusal("seq", "not a preview's number");
    if (call.window_label == kPeekLabel) peek::page_reported(app, static_cast<std::uint64_t>(seq), *state);
    return Answer::null();
}

// Admits a file to the asset scheme, for the asking window only, when a module that shows files says it showed it.
CommandResult allow_preview(App& app, const shell::Invocation& call, const CommandArgs& args) {
    const std::string path = TRY(args.text("path"));
    TRY(peek::allow(app, call.window_label, path));
    return Answer::null();
}

}  // namespace brisklet::app::commands
