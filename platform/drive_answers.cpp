#include "platform/drive_answers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/disk_places.h"
#include "platform/ntfs_drives.h"
#include "platform/path_probe.h"

namespace brisklet::platform {

namespace {

struct DriveState {
    std::string mount_point;  // where it was last seen; under the record's lock
    // Written under the record's lock, read without it.
    std::atomic<bool> answers{true};
    bool looking = false;                       // a look is out
    DeadlineWaiter::Clock::time_point since{};  // of the last look, or of the drive's stop
    // Passes out, by kind of work: created under the record's lock, counted without it.
    std::map<std::string, std::atomic<std::size_t>, std::less<>> passes;
    std::atomic<std::uint64_t> given_back{0};  // passes of every kind given back so far
};

std::string key_of(const MountEntry& mount) {
    return "drive " + (mount.device.empty() ? mount.mount_point : mount.device);
}

// Looks at the drives that do not answer: one at a time per drive, a stuck one holding its
// drive's key and one thread.
constexpr std::size_t kLookWorkers = 2;
constexpr std::size_t kLookThreads = 8;

}  // namespace

struct DriveAnswers::Shared {
    Seams seams;
    std::unique_ptr<BoundedWorkers> looks;

    std::mutex lock;
    std::condition_variable looked;  // a look came back
    std::vector<MountEntry> mounts;
    std::optional<Clock::time_point> mounts_read;
    // By key; those ever reported. One held elsewhere (by a gate or a pass) is in use.
    std::map<std::string, std::shared_ptr<DriveState>, std::less<>> drives;

    DriveState& state_locked(const std::string& key) {
        auto& state = drives[key];
        if (!state) state = std::make_shared<DriveState>();
        return *state;
    }

    // Reads the mount table when it is older than kMountsFresh, or at once with `now_please`. A
    // record whose file system left the table no longer speaks for its place: it goes once
    // nothing of its is out.
    void refresh(bool now_please) {
        const Clock::time_point now = seams.waiter->now();
        std::unique_lock guard(lock);
        if (!now_please && mounts_read && now - *mounts_read < kMountsFresh) return;
        guard.unlock();
        auto read = parse_mountinfo(seams.mountinfo ? seams.mountinfo() : std::string());
        guard.lock();
        mounts = std::move(read);
        mounts_read = now;
        // Only the record holds one that is not in use, and only under this lock is it handed out.
        std::erase_if(drives, [&](const auto& entry) {
            return entry.second.use_count() == 1 && !entry.second->looking && !mounted_locked(entry.first);
        });
    }

    bool mounted_locked(std::string_view key) const {
        return std::any_of(mounts.begin(), mounts.end(), [&](const MountEntry& m) { return key_of(m) == key; });
    }

    Drive drive_of(std::string_view path) {
        refresh(false);
        std::lock_guard guard(lock);
        const auto mount = mount_holding(mounts, path);
        if (!mount) return Drive{"drive " + std::string(path), std::string(path)};
        return Drive{key_of(*mount), mount->mount_point};
    }

    void mark(const Drive& drive, bool answers) {
        std::lock_guard guard(lock);
        DriveState& state = state_locked(drive.key);
        state.mount_point = drive.mount_point;
        if (state.answers.load() && !answers) state.since = seams.waiter->now();
        state.answers.store(answers);
    }

    // Whether the record lets work on the drive go on now; starts nothing.
    bool recorded_answering(const std::string& key) {
        std::lock_guard guard(lock);
        const auto it = drives.find(key);
        return it == drives.end() || it->second->answers.load();
    }

    // For a drive recorded as not answering: starts a look when the last one is kLookEvery old
    // and none is out. True while a look is out (this one or another's).
    bool look_when_due(const std::shared_ptr<Shared>& self, const Drive& drive) {
        {
            std::lock_guard guard(lock);
            const auto it = drives.find(drive.key);
            if (it == drives.end() || it->second->answers.load()) return false;
            DriveState& state = *it->second;
            if (state.looking) return true;
            if (seams.waiter->now() - state.since < kLookEvery) return false;
            state.looking = true;
            state.since = seams.waiter->now();
        }
        // Submitted without the lock: the look may come back before submit returns.
        const auto look = seams.look;
        const std::weak_ptr<Shared> weak = self;
        const auto ticket = looks->submit(drive.key, BoundedWorkers::Admit::kRefuseWhenFull, [look, weak, drive] {
            const bool answered = look && look(drive.mount_point);
            const auto shared = weak.lock();
            if (!shared) return;
            {
                std::lock_guard guard(shared->lock);
                DriveState& state = shared->state_locked(drive.key);
                state.looking = false;
                state.since = shared->seams.waiter->now();
                if (answered) state.answers.store(true);
            }
            shared->looked.notify_all();
        });
        if (ticket) return true;
        std::lock_guard guard(lock);
        state_locked(drive.key).looking = false;
        return false;
    }

    // Waits at most kLookWait for the looks out at these drives.
    void wait_for_looks(const std::vector<std::string>& keys) {
        if (keys.empty()) return;
        std::unique_lock guard(lock);
        seams.waiter->wait_until(guard, looked, seams.waiter->now() + kLookWait, [&] {
            return std::none_of(keys.begin(), keys.end(), [&](const std::string& key) {
                const auto it = drives.find(key);
                return it != drives.end() && it->second->looking;
            });
        });
    }
};

DriveAnswers::DriveAnswers(Seams seams) : shared_(std::make_shared<Shared>()) {
    shared_->looks = std::make_unique<BoundedWorkers>(
        BoundedWorkers::Limits{.thread_name = "drive-look", .workers = kLookWorkers, .cap = kLookThreads},
        seams.starter, seams.waiter);
    shared_->seams = std::move(seams);
}

DriveAnswers::~DriveAnswers() = default;

Drive DriveAnswers::drive_of(std::string_view path) { return shared_->drive_of(path); }

void DriveAnswers::read_mounts() { shared_->refresh(true); }

bool DriveAnswers::answers(std::string_view path) {
    Shared& s = *shared_;
    const Drive drive = s.drive_of(path);
    if (s.recorded_answering(drive.key)) return true;
    s.look_when_due(shared_, drive);
    return false;
}

void DriveAnswers::not_answering(std::string_view path) { shared_->mark(shared_->drive_of(path), false); }

void DriveAnswers::answered(std::string_view path) { shared_->mark(shared_->drive_of(path), true); }

std::vector<std::string> DriveAnswers::not_answering_drives() {
    Shared& s = *shared_;
    s.refresh(false);
    std::vector<std::string> out;
    {
        std::lock_guard guard(s.lock);
        for (const auto& [key, state] : s.drives) {
            if (state->answers.load()) continue;
            // Named where its file system is mounted now: its own place, else another.
            const auto there = mount_holding(s.mounts, state->mount_point);
            if (there && there->mount_point == state->mount_point && key_of(*there) == key) {
                out.push_back(state->mount_point);
                continue;
            }
            const auto other =
                std::find_if(s.mounts.begin(), s.mounts.end(), [&, &key = key](const MountEntry& m) { return key_of(m) == key; });
            if (other != s.mounts.end()) out.push_back(other->mount_point);
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<bool> DriveAnswers::check(const std::vector<std::string>& paths) {
    Shared& s = *shared_;
    // A drive mounted since the table was read may be one of these.
    s.refresh(true);
    std::vector<Drive> of(paths.size());
    std::vector<std::string> looking;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        of[i] = s.drive_of(paths[i]);
        if (std::find(looking.begin(), looking.end(), of[i].key) != looking.end()) continue;
        if (!s.recorded_answering(of[i].key) && s.look_when_due(shared_, of[i])) looking.push_back(of[i].key);
    }
    s.wait_for_looks(looking);

    std::vector<bool> out(paths.size(), false);
    std::vector<Drive> asked;
    std::vector<std::optional<std::size_t>> which(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!s.recorded_answering(of[i].key)) continue;
        const Drive& drive = of[i];
        const auto found =
            std::find_if(asked.begin(), asked.end(), [&](const Drive& d) { return d.key == drive.key; });
        which[i] = static_cast<std::size_t>(found - asked.begin());
        if (found == asked.end()) asked.push_back(drive);
    }
    if (asked.empty()) return out;
    std::vector<std::string> mount_points;
    for (const Drive& drive : asked) mount_points.push_back(drive.mount_point);
    const std::vector<bool> got = s.seams.probe ? s.seams.probe(mount_points) : std::vector<bool>(asked.size(), true);
    for (std::size_t j = 0; j < asked.size(); ++j) s.mark(asked[j], j < got.size() && got[j]);
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (which[i]) out[i] = *which[i] < got.size() && got[*which[i]];
    return out;
}

struct DriveAnswers::Door {
    std::shared_ptr<Shared> shared;
    Drive drive;
    std::shared_ptr<DriveState> state;  // keeps `out` and the record of the drive
    std::atomic<std::size_t>* out = nullptr;
    std::size_t share = 0;
};

namespace {

void give_back(DriveAnswers::Door& door) {
    door.out->fetch_sub(1, std::memory_order_release);
    door.state->given_back.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

DriveAnswers::Pass::Pass(std::shared_ptr<Door> door) : door_(std::move(door)) {}
DriveAnswers::Pass::Pass(Pass&&) noexcept = default;
DriveAnswers::Pass& DriveAnswers::Pass::operator=(Pass&& other) noexcept {
    if (this != &other) {
        if (door_) give_back(*door_);
        door_ = std::move(other.door_);
    }
    return *this;
}
DriveAnswers::Pass::~Pass() {
    if (door_) give_back(*door_);
}

const std::string& DriveAnswers::Pass::key() const { return door_->drive.key; }

const std::string& DriveAnswers::Pass::mount_point() const { return door_->drive.mount_point; }

void DriveAnswers::Pass::came_back() {
    // The record is written only when the drive was taken as not answering meanwhile.
    if (!door_->state->answers.load(std::memory_order_relaxed)) door_->shared->mark(door_->drive, true);
}

std::optional<DriveAnswers::Pass> DriveAnswers::Gate::enter() const {
    if (!answers()) return std::nullopt;
    std::atomic<std::size_t>& out = *door_->out;
    std::size_t held = out.load(std::memory_order_relaxed);
    do {
        if (held >= door_->share) return std::nullopt;
    } while (!out.compare_exchange_weak(held, held + 1, std::memory_order_acquire, std::memory_order_relaxed));
    return Pass(door_);
}

bool DriveAnswers::Gate::answers() const {
    if (door_->state->answers.load(std::memory_order_relaxed)) return true;
    door_->shared->look_when_due(door_->shared, door_->drive);
    return false;
}

std::uint64_t DriveAnswers::Gate::passes_given_back() const {
    return door_->state->given_back.load(std::memory_order_relaxed);
}

void DriveAnswers::Gate::not_answering() const { door_->shared->mark(door_->drive, false); }

const std::string& DriveAnswers::Gate::key() const { return door_->drive.key; }

const std::string& DriveAnswers::Gate::mount_point() const { return door_->drive.mount_point; }

DriveAnswers::Gate DriveAnswers::gate(std::string_view path, std::size_t share, std::string_view kind) {
    auto door = std::make_shared<Door>();
    door->shared = shared_;
    door->drive = shared_->drive_of(path);
    door->share = share;
    std::lock_guard guard(shared_->lock);
    door->state = shared_->drives[door->drive.key];
    if (!door->state) door->state = shared_->drives[door->drive.key] = std::make_shared<DriveState>();
    if (door->state->mount_point.empty()) door->state->mount_point = door->drive.mount_point;
    auto out = door->state->passes.find(kind);
    if (out == door->state->passes.end()) out = door->state->passes.try_emplace(std::string(kind)).first;
    door->out = &out->second;
    return Gate(std::move(door));
}

std::optional<DriveAnswers::Pass> DriveAnswers::enter(std::string_view path, std::size_t share, std::string_view kind) {
    return gate(path, share, kind).enter();
}

DriveAnswers& system_drive_answers() {
    static DriveAnswers drives(DriveAnswers::Seams{
        .mountinfo = [] { return system_places().mountinfo(); },
        .probe =
            [](const std::vector<std::string>& mount_points) {
                std::vector<bool> out;
                for (const auto& facts : system_path_probe().ask(mount_points)) out.push_back(facts.has_value());
                return out;
            },
        // Through the probe, whose one probe per path stays out while the drive is stopped: a look
        // waits at most its deadline and adds no thread of its own on the drive.
        .look = [](const std::string& mount_point) { return system_path_probe().ask(mount_point).has_value(); },
    });
    return drives;
}

}  // namespace brisklet::platform
