/*
 * Finds out whether a newer release is published and reports it through the module's events.
 * fetch_latest_release builds the manifest address, downloads it over HTTPS and parses it into a
 * Release. It keeps the release only when its download address lies under the site prefix and its
 * version is above product::kVersion. A Running record, shared by the module and its threads,
 * carries the services, the toggle, the stop flags and the held release. start must succeed before
 * call does anything; the "update" thread drives AutoCheck, which saves last_check and latest to
 * the state file.
 */
#include "modules/update/update.h"

#include <algorithm>
#include <charconv>

#include "core/external/https.h"
#include "core/product.h"
#include "core/state_file.h"
#include "modules/update/manifest.h"
#include "platform/data_dir.h"

namespace brisklet::modules {

namespace update {
namespace {

Message bad_manifest(std::string_view detail) { return Message("error.update.bad_manifest").with("detail", detail); }

// Same fields as Release::to_json, but ordered_json writes them to the state file in the order
// version, url, notes; the notes come out sorted by language because they live in a std::map.
nlohmann::ordered_json ordered_release(const Release& release) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["version"] = release.version;
    out["url"] = release.url;
    nlohmann::ordered_json notes = nlohmann::ordered_json::object();
    for (const auto& [language, text] : release.notes) notes[language] = text;
    out["notes"] = std::move(notes);
    return out;
}

Result<State> read_state(const ParsedJson& parsed) {
    JsonRecordReader reader(parsed.value, &parsed.source, "");
    TRY(reader.expect_object("the update state"));
    State state;
    state.last_check = TRY(reader.required_u64("last_check"));
    const Json* latest = TRY(reader.member("latest"));
    // member answers null when the field is absent, so an absent field and a JSON null both leave
    // latest empty.
    if (latest && !latest->is_null()) state.latest = TRY(Release::from_json(reader.child("latest")));
    return state;
}

}  // namespace

Json Release::to_json() const {
    Json notes_json = Json::object();
    for (const auto& [language, text] : notes) notes_json[language] = text;
    return Json{{"version", version}, {"url", url}, {"notes", std::move(notes_json)}};
}

Result<Release> Release::from_json(const JsonRecordReader& reader) {
    TRY(reader.expect_object("a release"));
    Release release;
    release.version = TRY(reader.required_string("version"));
    if (!is_version_text(release.version)) return reader.error("`version` is not a version number");
    release.url = TRY(reader.required_string("url"));
    const Json* notes = TRY(reader.member("notes"));
    // The notes field is required, but it may be an empty object.
    if (!notes) return reader.error("missing field `notes`");
    JsonRecordReader notes_reader = reader.child("notes");
    TRY(notes_reader.expect_object("a map of notes"));
    // Walks the raw object's keys and reads each value back through notes_reader, so a note that
    // is not a string fails with that key in the error.
    for (const auto& [language, text] : notes->items()) {
        (void)text;
        release.notes[language] = TRY(notes_reader.required_string(language));
    }
    return release;
}

Result<Release> Release::from_text(std::string_view text) {
    ParsedJson parsed = TRY(parse_json_text(text));
    return from_json(JsonRecordReader(parsed.value, &parsed.source, ""));
}

State State::load(const std::filesystem::path& path) { return state_file::read_record<State>(path, read_state); }

std::string State::to_file_text() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["last_check"] = last_check;
    out["latest"] = latest ? ordered_release(*latest) : nlohmann::ordered_json(nullptr);
    return state_file::pretty_text(out);
}

void State::write(const std::filesystem::path& path) const { state_file::write(path, to_file_text()); }

// Examples: "1.2.3-beta" passes, with numbers "1.2.3" and suffix "-beta". "1..2" fails on its
// empty piece, "1.2.3.4.5" fails on its fifth piece, and "1.2-" fails on its one-character suffix.
bool is_version_text(std::string_view text) {
    constexpr std::size_t kMaxLength = 64;
    if (text.empty() || text.size() > kMaxLength) return false;
    // When there is no "-" or "+", find_first_of answers npos and min clamps it to the whole
    // length.
    const std::size_t numbers_end = std::min(text.find_first_of("-+"), text.size());
    std::string_view numbers = text.substr(0, numbers_end);
    int pieces = 0;
    for (;;) {
        const std::size_t dot = numbers.find('.');
        const std::string_view piece = numbers.substr(0, dot);
        if (piece.empty() || piece.size() > 9 || piece.find_first_not_of("0123456789") != std::string_view::npos ||
            ++pieces > 4)
            return false;
        if (dot == std::string_view::npos) break;
        numbers.remove_prefix(dot + 1);
    }
    const std::string_view suffix = text.substr(numbers_end);
    if (suffix.empty()) return true;
    constexpr std::string_view kSuffixCharacters =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-+";
    // The suffix still begins with its "-" or "+", so a size above 1 requires at least one
    // character after it.
    return suffix.size() > 1 && suffix.find_first_not_of(kSuffixCharacters) == std::string_view::npos;
}

// Examples: "2.10.0+build" gives [2, 10, 0], "1.x" gives [1, 0], and an empty text gives [0].
std::vector<std::uint64_t> parse_version(std::string_view text) {
    text = text.substr(0, text.find_first_of("-+"));
    std::vector<std::uint64_t> numbers;
    for (;;) {
        std::size_t dot = text.find('.');
        std::string_view piece = text.substr(0, dot);
        std::uint64_t n = 0;
        bool digits = !piece.empty() && piece.find_first_not_of("0123456789") == std::string_view::npos;
        if (digits) {
            auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
            // A piece too large for uint64 makes from_chars report an error, and it then counts as
            // 0.
            if (ec != std::errc() || ptr != piece.data() + piece.size()) n = 0;
        }
        numbers.push_back(n);
        if (dot == std::string_view::npos) return numbers;
        text.remove_prefix(dot + 1);
    }
}

bool is_newer_version(std::string_view version) {
    std::vector<std::uint64_t> given = parse_version(version);
    std::vector<std::uint64_t> ours = parse_version(product::kVersion);
    // The shorter list is padded with zeros, so "1.2" equals "1.2.0" and is not newer. "1.10"
    // beats "1.9" because the pieces compare as numbers. The suffix is dropped, so "1.2.0-beta"
    // equals "1.2.0".
    for (std::size_t i = 0; i < std::max(given.size(), ours.size()); ++i) {
        std::uint64_t a = i < given.size() ? given[i] : 0;
        std::uint64_t b = i < ours.size() ? ours[i] : 0;
        if (a != b) return a > b;
    }
    return false;
}

Services Services::system() {
    return {system_clock(),
            system_fetch(),
            platform::system_thread_starter(),
            platform::app_data_file(kStateFileName),
            std::string(product::update_base_url()),
            std::string(product::website_prefix())};
}

std::string manifest_url(std::string_view base_url) {
    return std::string(base_url) + "/" + std::string(product::kChannel) + "/" + std::string(kSystem) + "-" +
           std::string(kArchitecture) + ".json";
}

Result<std::optional<Release>> fetch_latest_release(const Services& services, const platform::ProcessStop* stop) {
    std::string url = manifest_url(services.base_url);
    TRY(net::require_https(url));
    // Size and time are capped, and `stop` lets UpdateModule::stop end a download that is under
    // way.
    std::string body = TRY(services.fetch({url}, std::nullopt, kTimeLimitSeconds, kSizeCap, stop));
    Result<Release> release = Release::from_text(body);
    // Every parse failure becomes bad_manifest, with the failure's detail parameter when it has
    // one, or else its message key.
    if (!release) {
        const std::string* detail = release.error().param("detail");
        return bad_manifest(detail ? *detail : release.error().key());
    }
    // Checked before the version, so a bad address shows even on a release that is not newer.
    const std::string& prefix = services.site_prefix;
    if (release->url.size() < prefix.size() || release->url.compare(0, prefix.size(), prefix) != 0)
        return bad_manifest("unexpected download address");
    // A release that is not newer is a success with no value, not a failure.
    if (!is_newer_version(release->version)) return std::optional<Release>();
    return std::optional<Release>(release.take_value());
}

void Running::hold(std::optional<Release> release) {
    std::lock_guard lock(mutex);
    held = std::move(release);
}

std::optional<Release> Running::held_release() {
    std::lock_guard lock(mutex);
    return held;
}

void AutoCheck::tick() {
    // second_ is 0 only on the thread's first tick, which announces a release held from the state
    // file.
    if (second_ == 0) {
        if (std::optional<Release> held = running_->held_release()) running_->events.emit("available", held->to_json());
    }
    // Wake-ups fall on seconds 0, 1800, 3600 and so on.
    if (second_ % kWakeSeconds == 0) pass();
    ++second_;
}

// It is called after a tick, so second_ is at least 1. After the first tick second_ is 1, which
// gives 1799: the thread sleeps 1800 seconds, ticks 1799 times to reach 1800, and the next tick is
// a wake-up.
std::uint64_t AutoCheck::idle_ticks() const { return (kWakeSeconds - second_ % kWakeSeconds) % kWakeSeconds; }

void AutoCheck::pass() {
    const Services& services = running_->services;
    // The file is read again on each wake-up, even while the toggle is off.
    State state = State::load(services.state_file);
    std::uint64_t now = services.now();
    // When the clock is behind last_check, elapsed counts as 0, so no check runs until a full
    // interval passes the stored time.
    std::uint64_t elapsed = now > state.last_check ? now - state.last_check : 0;
    if (elapsed < kCheckInterval || !running_->enabled.load()) return;
    Result<std::optional<Release>> found = fetch_latest_release(services, &running_->requests);
    if (!found) return;  // tried again at the next wake-up
    // The clock is read again because the fetch may have taken up to kTimeLimitSeconds.
    state.last_check = services.now();
    // When nothing newer is found, this clears a release stored earlier, and hold clears the held
    // one.
    state.latest = *found;
    state.write(services.state_file);
    running_->hold(*found);
    if (*found) running_->events.emit("available", (*found)->to_json());
}

void check_now(const std::shared_ptr<Running>& running) {
    Result<std::optional<Release>> found = fetch_latest_release(running->services, &running->requests);
    if (running->stop.is_set()) return;  // the module stopped: nobody waits for the answer
    if (!found) {
        running->events.emit("result", Json{{"state", "failed"}, {"error", found.error().to_json()}});
        return;
    }
    if (!*found) {
        running->events.emit("result", Json{{"state", "up_to_date"}, {"version", product::kVersion}});
        return;
    }
    // A found release is announced twice: once as "available", like AutoCheck does, and once
    // inside "result".
    running->hold(*found);
    running->events.emit("available", (*found)->to_json());
    running->events.emit("result", Json{{"state", "available"}, {"release", (*found)->to_json()}});
}

}  // namespace update

UpdateModule::UpdateModule() : UpdateModule(update::Services::system()) {}

UpdateModule::UpdateModule(update::Services services)
    : ModuleBase(read_embedded_manifest(update::kManifest, update::kStopText)), services_(std::move(services)) {}

// stop does nothing when the module is not running.
UpdateModule::~UpdateModule() { stop(); }

Status UpdateModule::start(const ModuleContext& context) {
    auto running = std::make_shared<update::Running>();
    running->events = EventHandle{context.module_id, context.sink};
    running->services = services_;
    auto toggle = context.toggles.find("auto_check");
    // When the toggle is absent, automatic checks stay off.
    running->enabled = toggle != context.toggles.end() && toggle->second;
    update::State stored = update::State::load(services_.state_file);
    // A stored release this program has reached is forgotten (the file keeps it until the next write).
    if (stored.latest && update::is_newer_version(stored.latest->version)) running->held = stored.latest;

    auto loop = std::make_shared<update::AutoCheck>(running);
    // The lambda holds shared pointers, so Running and AutoCheck outlive the module's own
    // references while the thread runs.
    auto started = services_.threads("update", [running, loop] {
        // One tick a second, but the seconds between wake-ups only count: they are ticked
        // together, at the end of one wait.
        while (!running->stop.is_set()) {
            loop->tick();
            const std::uint64_t idle = loop->idle_ticks();
            // A false answer from sleep ends the thread without counting the idle seconds.
            if (!running->stop.sleep(static_cast<double>(idle + 1))) return;
            for (std::uint64_t i = 0; i < idle; ++i) loop->tick();
        }
    });
    // When the thread cannot start, running_ stays empty, so call answers not_running and stop
    // does nothing.
    if (!started.ok()) return Message("error.update.thread").with("detail", started.error().text);
    running_ = std::move(running);
    auto_check_ = std::move(loop);
    thread_ = started.take_value();
    return {};
}

void UpdateModule::stop() {
    if (!running_) return;
    // The flag is set first so the loop exits. The requests are stopped so that a fetch under way
    // ends before join waits for the thread.
    running_->stop.set();
    running_->requests.stop();
    thread_.join();
    // Detached "update-check" threads keep their own shared pointer to Running after this.
    running_.reset();
    auto_check_.reset();
}

void UpdateModule::on_toggle(const std::string& toggle_id, bool value) {
    // Before start, the value is ignored; the next start reads the toggle from its context
    // instead.
    if (toggle_id != "auto_check" || !running_) return;
    running_->enabled = value;
}

Result<Json> UpdateModule::call(const std::string& method, Json args) {
    if (!running_) return Message("error.module.not_running").with("id", manifest().id);
    static constexpr MethodOf<UpdateModule> kMethods[] = {
        {"status", &UpdateModule::status},
        {"check_now", &UpdateModule::check_now},
    };
    return call_method(kMethods, method, args);
}

Result<Json> UpdateModule::status(const std::string&, const Json&) {
    // held can be a release loaded at start that was never fetched during this run.
    std::optional<update::Release> held = running_->held_release();
    return Json{{"version", product::kVersion},
                {"channel", product::kChannel},
                {"latest", held ? held->to_json() : Json(nullptr)}};
}

Result<Json> UpdateModule::check_now(const std::string&, const Json&) {
    // A copy is taken so the detached thread keeps Running alive after stop resets running_.
    std::shared_ptr<update::Running> running = running_;
    auto started = services_.threads("update-check", [running] { update::check_now(running); });
    if (!started.ok()) return Message("error.update.thread").with("detail", started.error().text);
    started->detach();  // stop does not wait for it: the check holds its own handles and ends with its fetch
    // The call answers at once with an empty object, and the outcome arrives later as a "result"
    // event.
    return Json::object();
}

}  // namespace brisklet::modules
