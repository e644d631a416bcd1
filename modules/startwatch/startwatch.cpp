/*
 * Watches what starts on its own. Each check scans the autostart entries and drops the program's
 * own entry. It then keys the rest and compares those keys with the ones the previous check saved
 * in startup-watch.json. Entries with unseen keys get a signature check, join the pending list and
 * go out in a "new" event; a check with no saved keys only records them. The thread from start
 * counts ticks down to each check, and acknowledge clears pending under the same lock a check
 * holds.
 */
#include "modules/startwatch/startwatch.h"

#include <algorithm>

#include "core/autostart/check.h"
#include "core/autostart/scan.h"
#include "core/json_record.h"
#include "core/text.h"
#include "modules/startwatch/manifest.h"
#include "platform/clock.h"
#include "platform/data_dir.h"
#include "platform/file_io.h"
#include "platform/login_item.h"
#include "platform/worker_thread.h"

namespace brisklet::modules {

namespace fs = std::filesystem;
using core_autostart::AutostartItem;

namespace startwatch {

namespace {

using Ordered = nlohmann::ordered_json;

// One builder for both JSON kinds, so the saved file and the event payload carry the same fields;
// only the signature needs its own conversion.
template <class J>
J new_item_as(const NewItem& item) {
    J out = J::object();
    out["kind"] = std::string(core_autostart::kind_json_name(item.kind));
    out["label"] = item.label;
    out["app_name"] = item.app_name ? J(*item.app_name) : J(nullptr);
    out["program"] = item.program ? J(*item.program) : J(nullptr);
    out["location"] = item.location;
    if constexpr (std::is_same_v<J, Ordered>) {
        out["signature"] = item.signature ? item.signature->to_ordered_json() : J(nullptr);
    } else {
        out["signature"] = item.signature ? item.signature->to_json() : J(nullptr);
    }
    out["seen"] = item.seen;
    return out;
}

// The reverse of new_item_as: every member but signature is required, a missing or null signature
// stays empty, and kind must be one of the five listed names.
Result<NewItem> read_new_item(const JsonRecordReader& r) {
    TRY(r.expect_object("a new startup item"));
    NewItem item;
    auto kind = TRY(r.required_enum("kind", {"user_agent", "global_agent", "daemon", "scheduled_task", "login_item"}));
    item.kind = *core_autostart::kind_from_json_name(kind);
    item.label = TRY(r.required_string("label"));
    item.app_name = TRY(r.optional_string("app_name"));
    item.program = TRY(r.optional_string("program"));
    item.location = TRY(r.required_string("location"));
    const Json* sig = TRY(r.member("signature"));
    if (sig && !sig->is_null()) item.signature = TRY(signature::read_signature(r.child("signature")));
    item.seen = TRY(r.required_u64("seen"));
    return item;
}

}  // namespace

bool is_own_entry(const AutostartItem& item, const std::optional<OwnEntry>& own) {
    // An unknown own entry or empty location protects nothing, and skipped rows or items without a
    // command never count as the program's own.
    if (!own || own->location.empty() || item.skipped || !item.command) return false;
    if (item.kind != core_autostart::AutostartKind::user_agent || item.location != own->location) return false;
    // A second Exec is the one the desktop runs: the entry is ours only with exactly one.
    if (item.exec_keys != 1) return false;
    // Compares whole word lists, so an Exec line with an extra argument or another program path is
    // not the own entry.
    return core_autostart::exec_words(*item.command) == own->exec_words;
}

std::optional<OwnEntry> system_own_entry() {
    const fs::path entry = platform::autostart_entry_path();
    const auto program = platform::own_executable();
    if (entry.empty() || !program.ok()) return std::nullopt;
    // The entry's Exec doubles a "%" of the path; its words are read without undoing that.
    std::string word;
    // Example: a program at /opt/a%b/app gives the word /opt/a%%b/app, as the Exec line stores it.
    for (char c : program->native()) {
        word += c;
        if (c == '%') word += '%';
    }
    return OwnEntry{entry.string(), {word, "--tray"}};
}

namespace {

// The key's bytes as text that keeps them all: valid UTF-8 as it is; otherwise the whole marked
// "bytes:", each byte that is not part of a valid sequence as "\xHH" and each "\" doubled. A
// plain key starts with a kind's name, so the two forms never meet.
std::string lossless_key(const std::string& raw) {
    if (is_valid_utf8(raw)) return raw;
    std::string out = "bytes:";
    for (std::size_t at = 0; at < raw.size();) {
        const auto lead = static_cast<unsigned char>(raw[at]);
        // Length from the lead byte alone: below 0xC0 one, below 0xE0 two, below 0xF0 three, else
        // four; that slice is validated before being copied whole.
        const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // A lone continuation byte, or a lead whose slice is invalid or cut short, is escaped
        // alone and the scan resumes at the next byte: bytes C3 28 give "\xC3" then "(".
        if (lead >= 0x80 && (length == 1 || !is_valid_utf8(std::string_view(raw).substr(at, length)))) {
            static constexpr char kDigits[] = "0123456789ABCDEF";
            out += "\\x";
            out += kDigits[lead >> 4];
            out += kDigits[lead & 15];
            ++at;
            continue;
        }
        // Doubling "\" keeps a literal "\x41" in the key apart from an escaped byte.
        if (lead == '\\') out += '\\';
        out.append(raw, at, lead < 0x80 ? 1 : length);
        at += lead < 0x80 ? 1 : length;
    }
    return out;
}

std::string raw_key(const AutostartItem& item) {
    std::string key = std::string(core_autostart::kind_key_name(item.kind)) + "|" + item.location + "|" +
                      (item.program ? *item.program : std::string());
    // A command not read for certain (shell code, an unknown wrapper) names only its interpreter:
    // the command itself tells two such entries of one file apart.
    if (item.unsure && item.command) key += "|" + *item.command;
    // A row for the entries a cap left out: which they are is part of it, so that a new one
    // among them makes the row new.
    if (item.left_out) {
        char digest[17];
        std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(item.left_out_digest));
        key += "|" + item.skipped.value_or("") + " " + std::to_string(*item.left_out) + " " + digest;
    }
    return key;
}

}  // namespace

// The form stored in known and compared between checks; lossless, so entries differing only in
// invalid bytes keep different keys.
std::string item_key(const AutostartItem& item) { return lossless_key(raw_key(item)); }

// Lossy like the pending items' locations, which run_check looks for inside these keys.
std::string shown_key(const AutostartItem& item) { return utf8_lossy(raw_key(item)); }

Json new_item_json(const NewItem& item) { return new_item_as<Json>(item); }

// A missing or null "known" leaves it unset, which run_check takes as no baseline; any pending
// element that fails to read makes the whole text an error.
Result<State> read_state_text(std::string_view text) {
    auto parsed = TRY(parse_json_text(text));
    JsonRecordReader r(parsed.value, &parsed.source, "");
    TRY(r.expect_object("the startup watch state"));
    State state;
    const Json* known = TRY(r.member("known"));
    if (known && !known->is_null()) {
        auto keys = TRY(r.string_array("known", true));
        state.known.emplace(keys.begin(), keys.end());
    }
    auto pending = TRY(r.array_of("pending", true));
    for (const auto& element : pending) state.pending.push_back(TRY(read_new_item(element)));
    return state;
}

// An unset known is written as null so the next read still has no baseline; keys from lossless_key
// are already valid UTF-8.
std::string state_text(const State& state) {
    Ordered out = Ordered::object();
    if (state.known) {
        Ordered keys = Ordered::array();
        for (const auto& k : *state.known) keys.push_back(k);
        out["known"] = std::move(keys);
    } else {
        out["known"] = nullptr;
    }
    Ordered pending = Ordered::array();
    for (const auto& item : state.pending) pending.push_back(new_item_as<Ordered>(item));
    out["pending"] = std::move(pending);
    return out.dump(2, ' ', false, Ordered::error_handler_t::replace);
}

// A missing or unreadable file yields the empty State: pending is lost and the next check only
// rebuilds the baseline, reporting nothing.
State read_state(const fs::path& path) {
    auto text = platform::read_file(path);
    if (!text) return {};
    auto state = read_state_text(*text);
    if (!state.ok()) return {};
    return state.take_value();
}

void write_state(const fs::path& path, const State& state) {
    (void)platform::write_file_atomically(path, state_text(state));
}

}  // namespace startwatch

// Each hook left empty gets the system version, so run_check calls every option without testing
// it.
StartwatchModule::StartwatchModule(StartwatchOptions options)
    : ModuleBase(read_embedded_manifest(startwatch::kManifest, startwatch::kStopText)), options_(std::move(options)) {
    if (!options_.scan) options_.scan = [] { return core_autostart::list_autostart_entries(); };
    if (!options_.check) options_.check = [](const auto& items) { return core_autostart::check_item_signatures(items); };
    if (!options_.clock) options_.clock = [] { return platform::now_unix_seconds(); };
    if (!options_.own_entry) options_.own_entry = startwatch::system_own_entry;
}

StartwatchModule::~StartwatchModule() {
    if (running_) stop();
}

fs::path StartwatchModule::state_path() const {
    fs::path dir = options_.data_dir.empty() ? platform::app_data_dir() : options_.data_dir;
    return dir / "startup-watch.json";
}

Status StartwatchModule::start(const ModuleContext& context) {
    // The new Running is built before the old run is touched: a failed thread start returns an
    // error and leaves any earlier run going.
    auto running = std::make_unique<Running>();
    running->context = context;
    running->path = state_path();
    auto toggle = context.toggles.find("pet_alert");
    running->pet_alert = toggle != context.toggles.end() && toggle->second;
    // A save ended by a kill leaves its temporary file: gone from the start, not only at the next save.
    const auto remove_left_temporaries = [folder = running->path.parent_path()] { platform::remove_stale_write_temps(folder); };
    if (!options_.thread) remove_left_temporaries();
    if (options_.thread) {
        // The thread keeps a raw pointer to its Running; stop joins it before the unique_ptr frees
        // that object.
        auto thread = platform::start_thread("startup-watch", [this, r = running.get(), remove_left_temporaries] {
            remove_left_temporaries();
            std::unique_lock lock(r->wake_mutex);
            while (!r->stopping) {
                // The whole countdown in one wait: a stop wakes it, so the thread need not
                // wake at every tick to look at the flag.
                r->wake.wait_for(lock, options_.tick * r->countdown, [&] { return r->stopping; });
                if (r->stopping) break;
                lock.unlock();
                // Setting 1 lets step's decrement reach 0 and run the check, after which step sets
                // the count to kCheckEveryTicks: the first wait is 80 ticks (20 s at 250 ms),
                // later ones 1200 (300 s).
                r->countdown = 1;
                step(*r);
                lock.lock();
            }
        });
        if (!thread.ok()) return Message("error.startwatch.thread").with("detail", thread.error().text);
        running->thread = thread.take_value();
    }
    if (running_) stop();
    running_ = std::move(running);
    return {};
}

void StartwatchModule::stop() {
    auto running = std::move(running_);
    if (!running) return;
    {
        // stopping is set under wake_mutex so the waiting thread cannot miss it between testing
        // the predicate and sleeping.
        std::lock_guard lock(running->wake_mutex);
        running->stopping = true;
    }
    running->wake.notify_all();
    running->thread.join();
}

void StartwatchModule::on_toggle(const std::string& toggle_id, bool value) {
    // Before start the value is dropped; start reads the toggle from its context. pet_alert is
    // atomic because the watch thread reads it when emitting.
    if (running_ && toggle_id == "pet_alert") running_->pet_alert = value;
}

void StartwatchModule::step(Running& running) {
    if (--running.countdown > 0) return;
    run_check(running);
    running.countdown = startwatch::kCheckEveryTicks;
}

void StartwatchModule::tick() {
    if (running_) step(*running_);
}

void StartwatchModule::check() {
    if (running_) run_check(*running_);
}

void StartwatchModule::run_check(Running& running) {
    std::vector<startwatch::NewItem> found;
    {
        // Reading, merging and writing the file all happen under state_lock so acknowledge cannot
        // clear pending in between; the event is emitted after the lock is released.
        std::lock_guard lock(running.state_lock);
        startwatch::State state = startwatch::read_state(running.path);
        std::vector<AutostartItem> items = options_.scan();
        auto own = options_.own_entry();
        std::erase_if(items, [&](const AutostartItem& item) { return startwatch::is_own_entry(item, own); });
        std::set<std::string> current;
        // As the pending items' locations are written: display text.
        std::set<std::string> current_shown;
        for (const auto& item : items) {
            current.insert(startwatch::item_key(item));
            current_shown.insert(startwatch::shown_key(item));
        }

        std::vector<AutostartItem> fresh;
        // With no known set, nothing counts as fresh: a first check, or one after an unreadable
        // file, only records the current keys.
        if (state.known) {
            for (const auto& item : items) {
                if (!state.known->contains(startwatch::item_key(item))) fresh.push_back(item);
            }
        }
        // Verdicts match fresh items by index; a shorter result leaves the rest without a
        // signature.
        auto verdicts = fresh.empty() ? std::vector<std::optional<signature::Signature>>{} : options_.check(fresh);
        // One time for every item of this check, which lets the trimming below find the newest
        // batch by equal seen values.
        std::uint64_t now = options_.clock();
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            const auto& item = fresh[i];
            found.push_back(startwatch::NewItem{item.kind, utf8_lossy(item.label),
                                                item.app_name ? std::optional(utf8_lossy(*item.app_name)) : std::nullopt,
                                                item.program ? std::optional(utf8_lossy(*item.program)) : std::nullopt,
                                                utf8_lossy(item.location), i < verdicts.size() ? verdicts[i] : std::nullopt,
                                                now});
        }
        // A pending item stays while its location occurs inside some current shown key; being a
        // substring test, a location that is part of a longer one also keeps it.
        std::erase_if(state.pending, [&](const startwatch::NewItem& p) {
            return std::none_of(current_shown.begin(), current_shown.end(),
                                [&](const std::string& key) { return key.find(p.location) != std::string::npos; });
        });
        state.pending.insert(state.pending.end(), found.begin(), found.end());
        // Older items make room for the newest check's, never the reverse: every one that check
        // found stays pending, however many, until acknowledged or a later check finds more.
        std::size_t newest = 0;
        // Example: 60 older items plus 5 from this check: newest 5, keep 50, the first 15 go; with
        // 70 new, keep 70 and all 60 older go.
        while (newest < state.pending.size() && state.pending[state.pending.size() - 1 - newest].seen == state.pending.back().seen)
            ++newest;
        const std::size_t keep = std::max(startwatch::kMaxPending, newest);
        if (state.pending.size() > keep) {
            state.pending.erase(state.pending.begin(),
                                state.pending.begin() + static_cast<std::ptrdiff_t>(state.pending.size() - keep));
        }
        // known becomes exactly this scan's keys, so an entry that disappears and later returns is
        // reported as new again.
        state.known = std::move(current);
        startwatch::write_state(running.path, state);
    }
    if (!found.empty()) {
        Json items = Json::array();
        for (const auto& item : found) items.push_back(startwatch::new_item_json(item));
        running.context.emit("new", Json{{"items", std::move(items)}, {"pet_alert", running.pet_alert.load()}});
    }
}

Result<Json> StartwatchModule::call(const std::string& method, Json args) {
    static constexpr MethodOf<StartwatchModule> kMethods[] = {
        {"pending", &StartwatchModule::pending},
        {"acknowledge", &StartwatchModule::acknowledge},
    };
    return call_method(kMethods, method, args);
}

Result<Json> StartwatchModule::pending(const std::string&, const Json&) {
    Json out = Json::array();
    // Reads the file without state_lock and works while stopped; it sees one check's whole result
    // or the next.
    for (const auto& item : startwatch::read_state(state_path()).pending) out.push_back(startwatch::new_item_json(item));
    return out;
}

Result<Json> StartwatchModule::acknowledge(const std::string&, const Json&) {
    // state_lock is taken only while running, as only then can a check be writing; known stays, so
    // acknowledged entries are not reported again.
    std::unique_lock<std::mutex> lock;
    fs::path path = running_ ? running_->path : state_path();
    if (running_) lock = std::unique_lock(running_->state_lock);
    startwatch::State state = startwatch::read_state(path);
    state.pending.clear();
    startwatch::write_state(path, state);
    if (running_) running_->context.emit("acknowledged", Json::object());
    return Json::array();
}

}  // namespace brisklet::modules
