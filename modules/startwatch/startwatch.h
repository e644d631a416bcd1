#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/autostart/item.h"
#include "modules/module_base.h"
#include "platform/worker_thread.h"

namespace brisklet::modules {

namespace core_autostart = ::brisklet::autostart;

namespace startwatch {

// A startup entry found new by a check, kept until acknowledged.
struct NewItem {
    core_autostart::AutostartKind kind = core_autostart::AutostartKind::user_agent;
    std::string label;
    std::optional<std::string> app_name;
    std::optional<std::string> program;
    std::string location;
    std::optional<signature::Signature> signature;
    std::uint64_t seen = 0;
    bool operator==(const NewItem&) const = default;
};

// "startup-watch.json": the keys seen at the last check (none before the first) and the pending items.
struct State {
    std::optional<std::set<std::string>> known;
    std::vector<NewItem> pending;
    bool operator==(const State&) const = default;
};

// Pending items kept after a check, unless that check found more: those are all kept.
inline constexpr std::size_t kMaxPending = 50;
inline constexpr int kFirstCheckTicks = 80;    // 20 s of 250 ms ticks
inline constexpr int kCheckEveryTicks = 1200;  // 300 s

// The entry the program writes to start at login: its file, and the words of its Exec line.
struct OwnEntry {
    std::string location;
    std::vector<std::string> exec_words;
};
// The entry the program writes for itself, found by what it is: that file, and an Exec line that
// runs the program with exactly the arguments it writes. A file of the same name that runs
// anything else, or another entry that runs the program, is not.
bool is_own_entry(const core_autostart::AutostartItem& item, const std::optional<OwnEntry>& own);
// The program's own entry on this machine: the user's autostart file and the running program.
std::optional<OwnEntry> system_own_entry();

// kind|location|program (and, for a row standing for entries a cap left out, which they are),
// in the one form it is compared and saved in: bytes that are not UTF-8 kept, never replaced.
std::string item_key(const core_autostart::AutostartItem& item);
// The same as display text (ill-formed bytes as U+FFFD), as the pending items' locations are.
std::string shown_key(const core_autostart::AutostartItem& item);
Json new_item_json(const NewItem& item);
// The file's text; a text that does not read is an error (callers take it as the empty state).
Result<State> read_state_text(std::string_view text);
std::string state_text(const State& state);
State read_state(const std::filesystem::path& path);
// Whole file through a temporary sibling and a rename; failures are ignored.
void write_state(const std::filesystem::path& path, const State& state);

}  // namespace startwatch

struct StartwatchOptions {
    std::filesystem::path data_dir;  // default: the data folder, taken at start
    std::function<std::vector<core_autostart::AutostartItem>()> scan;
    std::function<std::vector<std::optional<signature::Signature>>(const std::vector<core_autostart::AutostartItem>&)> check;
    std::function<std::uint64_t()> clock;
    std::function<std::optional<startwatch::OwnEntry>()> own_entry;  // default: system_own_entry
    bool thread = true;
    std::chrono::milliseconds tick{250};
};

// `autostart.watch`: every five minutes lists what starts on its own, keeps the entries it has not
// seen before as pending new items and announces them with "new".
class StartwatchModule final : public ModuleBase {
public:
    explicit StartwatchModule(StartwatchOptions options = {});
    ~StartwatchModule() override;

    Status start(const ModuleContext& context) override;
    void stop() override;
    void on_toggle(const std::string& toggle_id, bool value) override;
    Result<Json> call(const std::string& method, Json args) override;

    // One 250 ms step of the watch thread: counts down and checks when the count runs out.
    void tick();
    // One check now, on the calling thread; nothing while stopped.
    void check();

private:
    struct Running {
        ModuleContext context;
        std::filesystem::path path;
        std::atomic<bool> pet_alert{false};
        std::mutex state_lock;
        std::mutex wake_mutex;
        std::condition_variable wake;
        bool stopping = false;
        int countdown = startwatch::kFirstCheckTicks;
        platform::WorkerThread thread;
    };
    void run_check(Running& running);
    void step(Running& running);
    std::filesystem::path state_path() const;
    Result<Json> pending(const std::string& method, const Json& args);
    Result<Json> acknowledge(const std::string& method, const Json& args);

    StartwatchOptions options_;
    std::unique_ptr<Running> running_;
};

}  // namespace brisklet::modules
