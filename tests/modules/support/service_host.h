/*
 * Wraps one module in a real ModuleHost for tests. The host reads its data folder from
 * DataDirProvider, its events land in an EventLog, and thread bodies go into RecordedThreads, so a
 * test runs them when it chooses. ServiceHost builds the host with an optional config file, offers
 * call, toggle and status helpers keyed by the module's manifest id, and stops the modules when it
 * is destroyed. FakeClock shares one counter with every clock callable it hands out, so set and
 * advance move time for the module too.
 */
#pragma once

// A module host around one service module, with the events it emits, a settable clock and
// threads that are recorded instead of started (tests drive the loops' ticks themselves).

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/module_host.h"
#include "modules/services.h"

namespace brisklet::testing {

class DataDirProvider : public PlatformProvider {
public:
    explicit DataDirProvider(std::filesystem::path dir) : dir_(std::move(dir)) {}
    // Fixed answers whatever is asked: the platform is always windows and no permission is ever
    // granted.
    Platform current_platform() const override { return Platform::windows; }
    std::filesystem::path data_dir() const override { return dir_; }
    PermissionState permission_state(Permission) const override { return PermissionState::not_granted; }

private:
    std::filesystem::path dir_;
};

struct Event {
    std::string name;
    Json payload;
};

class EventLog {
public:
    EventSink sink() {
        return std::make_shared<const std::function<void(std::string, std::string, Json)>>(
            [this](std::string, std::string name, Json payload) {
                std::lock_guard lock(mutex_);
                events_.push_back({std::move(name), std::move(payload)});
            });
    }
    std::vector<Event> take() {
        std::lock_guard lock(mutex_);
        // Hands over the events so far and leaves the log empty, so each take returns only what
        // came after the previous take; names empties the log the same way.
        return std::exchange(events_, {});
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const Event& e : take()) out.push_back(e.name);
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<Event> events_;
};

// Records every thread body by name; `fail` makes the next start of that name fail.
class RecordedThreads {
public:
    platform::ThreadStarter starter() {
        return [this](std::string name, std::function<void()> body) -> SysResult<platform::WorkerThread> {
            std::lock_guard lock(mutex_);
            // erase returns 1 only when the name was marked, so one mark fails exactly one start
            // and the following start of that name succeeds.
            if (failing_.erase(name)) return SysError::from_errno("pthread_create", "", EAGAIN);
            bodies_.emplace_back(std::move(name), std::move(body));
            // The body is stored, not run; a default WorkerThread stands for the started thread
            // until run is called with its name.
            return platform::WorkerThread();
        };
    }
    void fail(const std::string& name) {
        std::lock_guard lock(mutex_);
        failing_.insert(name);
    }
    std::size_t count(const std::string& name) {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& [started, body] : bodies_) n += started == name;
        return n;
    }
    // Runs (and forgets) the bodies started under the name, oldest first.
    void run(const std::string& name) {
        // Bodies are moved out under the lock and run after it is released, so a body that starts
        // another thread of the same name records it for a later run instead of blocking on the
        // mutex.
        std::vector<std::function<void()>> due;
        {
            std::lock_guard lock(mutex_);
            for (auto it = bodies_.begin(); it != bodies_.end();) {
                if (it->first != name) {
                    ++it;
                    continue;
                }
                due.push_back(std::move(it->second));
                it = bodies_.erase(it);
            }
        }
        for (auto& body : due) body();
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::function<void()>>> bodies_;
    std::set<std::string> failing_;
};

// A clock the test sets.
struct FakeClock {
    std::shared_ptr<std::atomic<std::uint64_t>> now = std::make_shared<std::atomic<std::uint64_t>>(1'700'000'000);
    modules::Clock clock() const {
        return [now = now] { return now->load(); };
    }
    void set(std::uint64_t t) { *now = t; }
    void advance(std::uint64_t seconds) { *now += seconds; }
    std::uint64_t get() const { return *now; }
};

// One module in a host of its own, data folder `dir`, with its toggles stored beforehand.
template <class M>
struct ServiceHost {
    std::unique_ptr<ModuleHost> host;
    M* module = nullptr;
    EventLog events;

    ServiceHost(const std::filesystem::path& dir, std::unique_ptr<M> made, const std::string& config_toml = "") {
        // An empty config_toml writes no file at all.
        if (!config_toml.empty()) std::ofstream(dir / "config.toml") << config_toml;
        // The raw pointer is taken before ownership moves into the host; it stays valid only while
        // the host keeps the module.
        module = made.get();
        std::vector<std::unique_ptr<Module>> list;
        list.push_back(std::move(made));
        auto created = ModuleHost::create(std::make_shared<DataDirProvider>(dir), std::move(list));
        EXPECT_TRUE(created.ok()) << (created.ok() ? "" : created.error().debug());
        host = created.take_value();
        host->set_sink(events.sink());
    }
    ~ServiceHost() {
        // The destructor body runs before any member is destroyed, so the modules stop while the
        // EventLog behind the sink still exists.
        if (host) host->stop_all();
    }
    const std::string& id() const { return module->manifest().id; }
    void start() { host->start(0); }
    Result<Json> call(const std::string& method, Json args = nullptr) { return host->call(id(), method, std::move(args)); }
    void set_toggle(const std::string& toggle, bool value) { ASSERT_TRUE(host->set_toggle(id(), toggle, value).ok()); }
    // Index 0 is the only entry, since the host is built from a one-module list.
    ModuleStatus status() const { return host->entries()[0].status; }
};

// Returns the detail parameter, or an empty string when the message has none.
inline std::string detail_of(const Message& m) {
    const std::string* d = m.param("detail");
    return d ? *d : std::string();
}

}  // namespace brisklet::testing
