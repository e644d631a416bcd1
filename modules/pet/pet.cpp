/*
 * Implements the host side of pet.desktop. start checks that the built-in form loads, copies
 * toggles and the form choice into a fresh PetShared, and starts the worker thread "pet", which
 * runs run_pet with an environment from the factory. After that the host methods never touch the
 * loop directly: they write atomics or lock-guarded fields in PetShared and call request_tick, so
 * a loop paused between ticks picks the change up at once. stop joins the thread, while the
 * destructor only detaches it. Methods missing from the fixed table fall through to the ling
 * methods.
 */
#include "modules/pet/pet.h"

#include <limits>

#include "core/usage.h"
#include "modules/args.h"
#include "modules/pet/manifest.h"
#include "platform/clock.h"
#include "platform/worker_thread.h"

namespace brisklet::modules {
namespace {

constexpr std::string_view kForm = "form";

// Returns now + minutes*60, held at UINT64_MAX instead of wrapping. Example: minutes 10 at now
// 1000 gives 1600. Minutes above max/60 would overflow the multiplication, so that check comes
// first, and the second check guards the addition.
std::uint64_t saturating_end(std::uint64_t now, std::uint64_t minutes) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    if (minutes > kMax / 60) return kMax;
    std::uint64_t seconds = minutes * 60;
    return seconds > kMax - now ? kMax : now + seconds;
}

}  // namespace

// The default path: the thread gets the system environment, built later from the runner that start
// receives.
PetModule::PetModule(std::filesystem::path lings_dir)
    : PetModule(std::move(lings_dir), [](MainThreadRunner runner) { return pet::system_environment(std::move(runner)); }) {}

PetModule::PetModule(std::filesystem::path lings_dir, EnvironmentFactory environment)
    : PetModule(std::move(lings_dir), std::move(environment), pet::store::system_endpoints()) {}

// Both other constructors end here; lings_ gets the directory and a shared, immutable copy of the
// store endpoints.
PetModule::PetModule(std::filesystem::path lings_dir, EnvironmentFactory environment, pet::store::StoreEndpoints store)
    : ModuleBase(read_embedded_manifest(pet::kManifest, pet::kStopText)),
      lings_dir_(std::move(lings_dir)),
      environment_(std::move(environment)) {
    lings_.lings_dir = lings_dir_;
    lings_.endpoints = std::make_shared<const pet::store::StoreEndpoints>(std::move(store));
}

PetModule::~PetModule() {
    // The host stops a running module before dropping it; a thread still here is let go, so that
    // a drop never waits out a tick.
    if (running_ && running_->thread.joinable()) {
        // request_stop also wakes a loop that is paused, so the detached thread sees the flag
        // without waiting out its pause.
        running_->shared->request_stop();
        running_->thread.detach();
    }
}

// Fails before any thread exists when the built-in form does not load; the loaded form itself is
// discarded.
Status PetModule::start(const ModuleContext& context) {
    auto check = pet::load_form(lings_dir_, pet::kBuiltinFormId);
    if (!check) return check.take_error();

    auto shared = std::make_shared<pet::PetShared>();
    // A toggle missing from the context reads as false, not as the manifest default.
    auto toggle = [&](const char* id) {
        auto it = context.toggles.find(id);
        return it != context.toggles.end() && it->second;
    };
    shared->wander = toggle("wander");
    shared->roam_screens = toggle("roam_screens");
    shared->in_fullscreen = toggle("in_fullscreen");
    shared->react_pointer = toggle("react_pointer");
    shared->fade_under_pointer = toggle("fade_under_pointer");
    shared->map_away = toggle("map_away");
    shared->map_busy = toggle("map_busy");
    shared->map_disk = toggle("map_disk");
    shared->map_night = toggle("map_night");
    auto choice = context.choices.find(std::string(kForm));
    // A missing form choice leaves form_id empty.
    shared->form_id = choice == context.choices.end() ? std::string() : choice->second;

    // The thread handle is filled only after start_thread succeeds, and running_ is set last, so a
    // failed start leaves the module stopped.
    Running running{context.module_id, context.sink, context.runner, shared, {}};
    // The closure holds its own copies of the directory, id and sink, plus a share of PetShared.
    // The environment factory runs here, on the calling thread, because init-captures are
    // evaluated when the lambda is made.
    auto thread = platform::start_thread("pet", [lings = lings_dir_, id = context.module_id, sink = context.sink,
                                                 env = environment_(context.runner), shared]() mutable {
        pet::run_pet(std::move(lings), std::move(id), std::move(sink), std::move(env), std::move(shared));
    });
    if (!thread.ok()) return Message("error.pet.thread").with("detail", thread.error().text);
    running.thread = thread.take_value();
    running_ = std::move(running);
    return {};
}

// running_ is cleared before the join, so calls made in the meantime see the module as stopped.
// The window is destroyed through the runner only after the thread has exited, so no later tick
// can make it again.
void PetModule::stop() {
    if (!running_) return;
    Running running = std::move(*running_);
    running_.reset();
    running.shared->request_stop();
    running.thread.join();
    (*running.runner)([] { pet::pet_window::destroy(); });
}

// An unknown id leaves every flag as it was. No tick is requested, so the loop sees the new value
// on its next regular tick.
void PetModule::on_toggle(const std::string& toggle_id, bool value) {
    if (!running_) return;
    pet::PetShared& s = *running_->shared;
    std::atomic<bool>* flag = nullptr;
    if (toggle_id == "wander") flag = &s.wander;
    else if (toggle_id == "roam_screens") flag = &s.roam_screens;
    else if (toggle_id == "in_fullscreen") flag = &s.in_fullscreen;
    else if (toggle_id == "react_pointer") flag = &s.react_pointer;
    else if (toggle_id == "fade_under_pointer") flag = &s.fade_under_pointer;
    else if (toggle_id == "map_away") flag = &s.map_away;
    else if (toggle_id == "map_busy") flag = &s.map_busy;
    else if (toggle_id == "map_disk") flag = &s.map_disk;
    else if (toggle_id == "map_night") flag = &s.map_night;
    if (flag) *flag = value;
}

// The id is written under form_lock, and a tick is then requested so the loop can switch forms
// without waiting out its pause.
void PetModule::on_choice(const std::string& choice_id, const std::string& value) {
    if (!running_ || choice_id != kForm) return;
    std::lock_guard guard(running_->shared->form_lock);
    running_->shared->form_id = value;
    running_->shared->request_tick();
}

// Only the form choice is accepted, and only for a value installed under the lings directory.
bool PetModule::accepts_choice_value(const std::string& choice_id, const std::string& value) const {
    return choice_id == kForm && pet::store::is_installed(lings_dir_, value);
}

// When stopped, the call returns an empty object without reading its arguments. With minutes it
// sets a timed nap ending at now plus minutes, in unix seconds; without them it sets a nap that
// lasts until wake. The stored state is copied under nap_lock, so the emitted event matches what
// was written.
Result<Json> PetModule::nap(const std::string& method, const Json& args) {
    if (!running_) return Json::object();
    std::optional<std::uint64_t> minutes = TRY(read_args<NapArgs>(method, args)).minutes;
    pet::PetNap nap;
    {
        std::lock_guard guard(running_->shared->nap_lock);
        if (minutes) running_->shared->nap = {pet::kNapUntil, saturating_end(platform::now_unix_seconds(), *minutes)};
        else running_->shared->nap = {pet::kNapOpen, 0};
        nap = running_->shared->nap;
    }
    usage::count("pet.napped");
    pet::emit_nap(running_->sink, running_->module_id, nap);
    running_->shared->request_tick();  // a timed nap bounds the pause of a loop without a window
    return Json::object();
}

// While running, always stores awake and emits the event, even if no nap was set.
Result<Json> PetModule::wake(const std::string&, const Json&) {
    if (!running_) return Json::object();
    {
        std::lock_guard guard(running_->shared->nap_lock);
        running_->shared->nap = {pet::kAwake, 0};
    }
    pet::emit_nap(running_->sink, running_->module_id, {pet::kAwake, 0});
    return Json::object();
}

// When stopped, reports fixed defaults. Otherwise mood is held as the numeric Mood value and
// converted to its name, and nap is true for both timed and open naps.
Result<Json> PetModule::status(const std::string&, const Json&) {
    Json out = Json::object();
    if (!running_) {
        out["focus"] = false;
        out["mood"] = "normal";
        out["nap"] = false;
        return out;
    }
    pet::PetShared& s = *running_->shared;
    out["focus"] = s.focus.load();
    out["mood"] = pet::mood_name(static_cast<pet::Mood>(s.mood.load()));
    std::lock_guard guard(s.nap_lock);
    out["nap"] = s.nap.tag != pet::kAwake;
    return out;
}

// The arguments are read before the running check, so a malformed call fails even while the module
// is stopped.
Result<Json> PetModule::set_focus(const std::string& method, const Json& args) {
    const bool value = TRY(read_args<FocusArgs>(method, args)).focus;
    if (running_) running_->shared->focus = value;
    return Json::object();
}

// The tick request lets the loop make or destroy the window without waiting out its pause.
Result<Json> PetModule::set_active(const std::string& method, const Json& args) {
    const bool value = TRY(read_args<ActiveArgs>(method, args)).active;
    if (running_) {
        running_->shared->active = value;
        running_->shared->request_tick();
    }
    return Json::object();
}

// An absent emoji clears the alert. No tick is requested.
Result<Json> PetModule::set_alert(const std::string& method, const Json& args) {
    if (!running_) return Json::object();
    std::optional<std::string> emoji = TRY(read_args<AlertArgs>(method, args)).emoji;
    std::lock_guard guard(running_->shared->alert_lock);
    running_->shared->alert = std::move(emoji);
    return Json::object();
}

// Sets the flag for the loop to act on and wakes the loop.
Result<Json> PetModule::reload(const std::string&, const Json&) {
    if (running_) {
        running_->shared->reload = true;
        running_->shared->request_tick();
    }
    return Json::object();
}

Result<Json> PetModule::call(const std::string& method, Json args) {
    static constexpr MethodOf<PetModule> kMethods[] = {
        {"status", &PetModule::status},
        {"nap", &PetModule::nap},
        {"wake", &PetModule::wake},
        {"set_focus", &PetModule::set_focus},
        {"set_active", &PetModule::set_active},
        {"set_alert", &PetModule::set_alert},
        {"reload", &PetModule::reload},
    };
    // Any name not in the table goes to the ling methods, which end in unknown_method when they do
    // not know it either.
    if (const auto* row = find_method(kMethods, method)) return (this->*row->run)(method, args);
    return ling_method(method, args);
}

// The ling methods, each with the module's context while it runs.
Result<Json> PetModule::ling_method(const std::string& method, const Json& args) {
    // A context exists only while running, and its toggles and choices are empty.
    // ling_call.context points at this local, so it is valid only for the duration of this call.
    std::optional<ModuleContext> context;
    pet::LingCall ling_call;
    if (running_) {
        context = ModuleContext{running_->module_id, running_->sink, running_->runner, {}, {}};
        ling_call.context = &*context;
        // The aliasing constructor: the pointer shares ownership of the whole PetShared while
        // pointing at its reload flag, so holding it keeps the block alive.
        ling_call.reload = std::shared_ptr<std::atomic<bool>>(running_->shared, &running_->shared->reload);
    }
    if (auto answered = pet::call_ling_method(lings_, ling_call, method, args)) return std::move(*answered);
    return unknown_method(method);
}

}  // namespace brisklet::modules
