#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/disk_places.h"
#include "platform/node_identity.h"

// Questions about a path that a stopped file system (a FUSE daemon that no longer answers, a
// hung network share) can leave without an answer for ever: whether a folder is there, its real
// path, the space of its volume. Each is asked off the asker, which waits at most
// a deadline and takes "no answer" after it. A path whose probe is still out is not probed
// again until that probe comes back, so a stuck mount keeps one thread however often it is
// asked, and the next question after it comes back asks afresh. A path is known with what is
// mounted at it: once another file system is mounted at its place, the path is probed afresh
// whatever the old one's probe does.
namespace brisklet::platform {

// What one probe learns about a path.
struct PathFacts {
    bool directory = false;                // an existing folder, links followed
    std::optional<std::string> canonical;  // the path with links resolved, when it resolves
    std::optional<VolumeBytes> space;      // volume_bytes of the path
    std::optional<NodeIdentity> identity;  // of what the path names, links followed
};

class PathProbe {
public:
    using Clock = std::chrono::steady_clock;
    // Learns the facts of one path; may block for ever.
    using Question = std::function<PathFacts(const std::string& path)>;
    // Starts the job probing a path off the caller, under `key` (the path and what is mounted
    // there); false when no thread can take it.
    using Launch = std::function<bool(const std::string& key, std::function<void()>)>;
    // What is mounted where each path lies (the file system holding it), in order; never blocks.
    using Place = std::function<std::vector<std::string>(const std::vector<std::string>& paths)>;

    // The clock the deadlines are read on and the wait for answers.
    using Waiter = DeadlineWaiter;

    PathProbe(Question question, Clock::duration deadline, Launch launch, std::shared_ptr<Waiter> waiter,
              Place place = {});
    ~PathProbe();
    PathProbe(const PathProbe&) = delete;
    PathProbe& operator=(const PathProbe&) = delete;

    // The facts of each path, in order, asked all at once and waited for together: nothing for a
    // path that did not answer within the deadline, or whose earlier probe is still out past its
    // own deadline (that one is not waited for again). A path asked twice shares one probe.
    std::vector<std::optional<PathFacts>> ask(const std::vector<std::string>& paths);
    std::optional<PathFacts> ask(const std::string& path);

    // Probes started and not yet come back.
    std::size_t outstanding() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// The system's waiter: the steady clock and the condition variable's own timed wait.
std::shared_ptr<PathProbe::Waiter> system_probe_waiter();
// Runs the job on the probes' bounded workers, keyed by its path and mount: past the workers it
// waits for a thread (threads at most kProbeThreadCap, those held by a path that does not answer
// included); false only when no thread could ever take it.
bool launch_probe_thread(const std::string& key, std::function<void()> job);
// The device of the mount holding each path, from the mount table read now.
std::vector<std::string> system_path_places(const std::vector<std::string>& paths);
// stat, realpath and statvfs of the path.
PathFacts system_path_facts(const std::string& path);

// How long a probe is waited for before its path counts as not answering.
inline constexpr std::chrono::milliseconds kProbeDeadline{1500};
// Threads of the program's probes at most, those held by a path that does not answer included.
inline constexpr std::size_t kProbeThreadCap = 16;

// The program's probe of the system's paths, shared by every caller so that they share its
// outstanding probes.
PathProbe& system_path_probe();

// A system of places whose folder and link questions are asked through a probe: a path that
// does not answer in time is no folder and has no real path. look_up asks all its paths at once,
// so that they wait at most one deadline together.
class ProbedPlaces final : public PlaceSystem {
public:
    ProbedPlaces(const PlaceSystem& base, PathProbe& probe) : base_(base), probe_(probe) {}

    std::optional<std::string> env(std::string_view name) const override { return base_.env(name); }
    std::optional<std::string> home() const override { return base_.home(); }
    std::string mountinfo() const override { return base_.mountinfo(); }
    bool is_local_source(std::string_view source) const override { return base_.is_local_source(source); }
    Look local_source_look(std::string_view source) const override { return base_.local_source_look(source); }
    std::optional<std::string> device_label(std::string_view source) const override {
        return base_.device_label(source);
    }
    bool is_directory(std::string_view path) const override;
    std::optional<std::string> canonical(std::string_view path) const override;
    std::vector<PathLookup> look_up(const std::vector<std::string>& paths) const override;

private:
    const PlaceSystem& base_;
    PathProbe& probe_;
};

// The running system's places asked through system_path_probe().
const PlaceSystem& bounded_places();

}  // namespace brisklet::platform
