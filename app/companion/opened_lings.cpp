/*
 * Imports files whose names end in .ling, opened from outside, into the pet module and hands the
 * outcome to the page. open_ling_files keeps the matching paths and reads them on a detached
 * thread, while the pet's reload, its form choice, each outcome and the final move to the "ling"
 * page are queued on the host worker in path order. Outcomes go to one slot shared under a mutex,
 * a later one replacing an earlier, and take_pending_opened_ling empties it.
 */
#include <algorithm>
#include <mutex>
#include <utility>

#include "app/ling_files.h"
#include "app/main_window.h"
#include "core/text.h"
#include "core/usage.h"
#include "modules/pet/form.h"
#include "modules/pet/ling_package.h"
#include "platform/worker_thread.h"

namespace brisklet::app {
namespace {

constexpr std::string_view kPetModule = "pet.desktop";

std::mutex& pending_lock() {
    static std::mutex lock;
    return lock;
}

std::optional<Json>& pending_value() {
    static std::optional<Json> value;
    return value;
}

void park(Json value) {
    std::lock_guard guard(pending_lock());
    pending_value() = std::move(value);
}

Result<Json> import_with_pet(const std::filesystem::path& file) {
    auto summary = modules::pet::import_file(modules::pet::lings_dir(), file);
    if (!summary) return summary.take_error();
    return summary->to_json();
}

}  // namespace

bool is_ling_path(std::string_view arg) {
    // The extension is compared lower-cased: "Cat.LING" matches, while a bare "ling" or
    // "a.ling.txt" does not.
    return ascii_lower(std::filesystem::path(arg).extension().string()) == ".ling";
}

std::optional<std::size_t> next_ling_path(const std::vector<std::string>& args, std::size_t from) {
    // Index 0 is never checked, even when from is 0; the answer is the first match at or after
    // from.
    for (std::size_t i = std::max<std::size_t>(from, 1); i < args.size(); ++i)
        if (is_ling_path(args[i])) return i;
    return std::nullopt;
}

void import_opened(App& app, const std::vector<std::string>& paths, const LingImporter& importer) {
    // The files are read here; the pet's reload and choice go to the host worker, and so does every
    // outcome after them, so that they are parked in the order of the paths.
    for (const std::string& path : paths) {
        auto ling = importer(path);
        if (!ling) {
            app.on_host_worker([error = ling.error().to_json()] { park(Json{{"error", error}}); });
            continue;
        }
        usage::count("pet.imported", 1);
        app.on_host_worker([&app, ling = std::move(*ling)] {
            {
                // The host lock covers only the module calls and the snapshot; the inner scope
                // drops it before park.
                auto lock = app.lock_host();
                ModuleHost& host = app.host();
                (void)host.call(kPetModule, "reload", Json::object());
                (void)host.set_choice(kPetModule, "form", ling["id"].get<std::string>());
                usage::set_settings_snapshot(host.settings_snapshot());
            }
            park(Json{{"ling", ling}});
        });
    }
    // Queued after every outcome, so the page is shown once all paths are handled.
    app.on_host_worker([&app] { navigate(app, "ling"); });
}

void open_ling_files(App& app, std::vector<std::string> paths) {
    std::vector<std::string> kept;
    for (auto& path : paths)
        if (is_ling_path(path)) kept.push_back(std::move(path));
    if (kept.empty()) return;
    // The kept paths are copied into the closure, since the caller's vector does not outlive this
    // call.
    auto thread = platform::start_thread("", [&app, kept] { import_opened(app, kept, import_with_pet); });
    if (!thread.ok()) {
        // Without a thread nothing is imported: the error is parked and the page shown from the
        // calling thread.
        park(Json{{"error", Message("error.pet.thread").with("detail", thread.error().text).to_json()}});
        navigate(app, "ling");
        return;
    }
    thread->detach();  // the import may outlast the caller; it reaches only the process-wide App
}

Json take_pending_opened_ling() {
    std::lock_guard guard(pending_lock());
    // The slot is left empty, so each outcome is handed out once; with nothing parked the answer
    // is JSON null.
    std::optional<Json> value = std::exchange(pending_value(), std::nullopt);
    return value ? std::move(*value) : Json(nullptr);
}

}  // namespace brisklet::app
