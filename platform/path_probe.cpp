/*
 * Asks path questions that may never return off the caller's thread and waits for them with a
 * deadline. PathProbe keeps, under one lock in state shared with its launched jobs, a map of
 * probes still out, keyed by path and the device mounted there. An ask reuses a matching probe,
 * launches the rest, then waits until the latest live deadline, answering nothing for any probe
 * still out. ProbedPlaces routes folder and real-path questions through a probe and forwards the
 * rest to its base.
 */
#include "platform/path_probe.h"

#include <algorithm>

namespace brisklet::platform {

namespace {

// One probe of one path: answered or not, and until when it is worth waiting for.
struct Probe {
    std::string path;
    std::string key;  // the path and what is mounted there
    // Once this passes, asks that share the probe no longer wait for it.
    PathProbe::Clock::time_point deadline;
    bool done = false;
    PathFacts facts;
};

}  // namespace

struct PathProbe::Shared {
    Question question;
    Clock::duration deadline;
    Launch launch;
    std::shared_ptr<Waiter> waiter;
    Place place;

    std::mutex lock;
    std::condition_variable answered;
    // A probe stays here from launch until its job finishes or its launch fails.
    std::map<std::string, std::shared_ptr<Probe>, std::less<>> out;  // the probes not yet come back, by key
};

PathProbe::PathProbe(Question question, Clock::duration deadline, Launch launch, std::shared_ptr<Waiter> waiter,
                     Place place)
    : shared_(std::make_shared<Shared>()) {
    shared_->place = std::move(place);
    shared_->question = std::move(question);
    shared_->deadline = deadline;
    shared_->launch = std::move(launch);
    shared_->waiter = std::move(waiter);
}

// A probe still out keeps the shared state alive on its own thread.
PathProbe::~PathProbe() = default;

std::vector<std::optional<PathFacts>> PathProbe::ask(const std::vector<std::string>& paths) {
    Shared& s = *shared_;
    std::vector<std::shared_ptr<Probe>> probes(paths.size());
    std::vector<std::shared_ptr<Probe>> started;
    std::vector<std::string> keys = paths;
    // The key is the path, a newline, then the device. After a remount, "/mnt/x" gets a new key
    // and a fresh probe while the old one still runs. Paths beyond the places returned keep the
    // bare path as key.
    if (s.place) {
        const std::vector<std::string> places = s.place(paths);
        for (std::size_t i = 0; i < keys.size() && i < places.size(); ++i) keys[i] += '\n' + places[i];
    }
    std::unique_lock guard(s.lock);
    const Clock::time_point now = s.waiter->now();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // A probe still out is shared and keeps its first deadline. A path given twice in one call
        // finds the probe added for its first copy.
        if (const auto it = s.out.find(keys[i]); it != s.out.end()) {
            probes[i] = it->second;
            continue;
        }
        auto probe = std::make_shared<Probe>();
        probe->path = paths[i];
        probe->key = keys[i];
        probe->deadline = now + s.deadline;
        s.out.emplace(keys[i], probe);
        probes[i] = probe;
        started.push_back(std::move(probe));
    }
    // Launched without the lock: a thread may answer at once, before the launch returns.
    guard.unlock();
    for (const auto& probe : started) {
        // The job holds the shared state and its probe, so it can finish after the PathProbe is
        // gone. The question runs unlocked and may never return.
        const bool launched = s.launch(probe->key, [shared = shared_, probe] {
            PathFacts facts = shared->question(probe->path);
            std::lock_guard done_guard(shared->lock);
            probe->facts = std::move(facts);
            probe->done = true;
            // Erases only its own entry, never a newer probe under the same key.
            if (const auto it = shared->out.find(probe->key); it != shared->out.end() && it->second == probe)
                shared->out.erase(it);
            shared->answered.notify_all();
        });
        if (launched) continue;
        std::lock_guard failed_guard(s.lock);
        if (const auto it = s.out.find(probe->key); it != s.out.end() && it->second == probe) s.out.erase(it);
        // Counted as already late, so the wait below skips it and it answers nothing.
        probe->deadline = now;  // never answers: not waited for
    }
    guard.lock();

    // Wait for the probes whose deadline has not passed, until the latest of those deadlines.
    std::optional<Clock::time_point> until;
    // Only unanswered probes with deadlines still ahead extend the wait: a new probe due at
    // now+1500ms and a reused one due at now+500ms give until = now+1500ms.
    for (const auto& probe : probes)
        if (!probe->done && probe->deadline > now) until = until ? std::max(*until, probe->deadline) : probe->deadline;
    if (until) {
        // The condition holds once each probe is done or was already late when this ask began.
        s.waiter->wait_until(guard, s.answered, *until, [&] {
            return std::all_of(probes.begin(), probes.end(),
                               [&](const auto& p) { return p->done || p->deadline <= now; });
        });
    }

    std::vector<std::optional<PathFacts>> facts;
    facts.reserve(probes.size());
    // Read while the lock is held, so done and facts are seen together.
    for (const auto& probe : probes) facts.push_back(probe->done ? std::optional(probe->facts) : std::nullopt);
    return facts;
}

std::optional<PathFacts> PathProbe::ask(const std::string& path) { return ask(std::vector<std::string>{path}).front(); }

std::size_t PathProbe::outstanding() const {
    std::lock_guard guard(shared_->lock);
    return shared_->out.size();
}

std::vector<std::string> system_path_places(const std::vector<std::string>& paths) {
    const std::vector<MountEntry> mounts = parse_mountinfo(system_places().mountinfo());
    std::vector<std::string> out;
    out.reserve(paths.size());
    for (const std::string& path : paths) {
        const auto mount = mount_holding(mounts, path);
        // A path no mount holds, a relative one among them, gets an empty place.
        out.push_back(mount ? mount->device : std::string());
    }
    return out;
}

std::shared_ptr<PathProbe::Waiter> system_probe_waiter() { return system_deadline_waiter(); }

PathProbe& system_path_probe() {
    // Built on first use and shared, so every caller sees the same outstanding probes.
    static PathProbe probe(system_path_facts, kProbeDeadline, launch_probe_thread, system_probe_waiter(),
                           system_path_places);
    return probe;
}

bool ProbedPlaces::is_directory(std::string_view path) const {
    const auto facts = probe_.ask(std::string(path));
    return facts && facts->directory;
}

std::optional<std::string> ProbedPlaces::canonical(std::string_view path) const {
    const auto facts = probe_.ask(std::string(path));
    return facts ? facts->canonical : std::nullopt;
}

std::vector<PathLookup> ProbedPlaces::look_up(const std::vector<std::string>& paths) const {
    std::vector<PathLookup> out;
    out.reserve(paths.size());
    for (const auto& facts : probe_.ask(paths)) {
        PathLookup found;
        found.directory = facts && facts->directory;
        // The real path and identity are kept only for a folder; a path that did not answer reads
        // as no folder.
        if (found.directory) {
            found.canonical = facts->canonical;
            found.identity = facts->identity;
        }
        out.push_back(std::move(found));
    }
    return out;
}

const PlaceSystem& bounded_places() {
    static const ProbedPlaces places(system_places(), system_path_probe());
    return places;
}

}  // namespace brisklet::platform
