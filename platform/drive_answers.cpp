#include "platform/drive_answers.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/disk_places.h"
#include "platform/ntfs_drives.h"
#include "platform/path_probe.h"

namespace brisklet::platform {

namespace {

struct DriveState {
    std::string mount_point;  // where it was last seen
    bool answers = true;
    bool looking = false;                   // a look is out
    DeadlineWaiter::Clock::time_point since{};  // of the last look, or of the drive's stop
    std::size_t passes = 0;
};

// Looks at the drives that do not answer: one at a time per drive, a stuck one holding its
// drive's key and one thread.
constexpr std::size_t kLookWorkers = 2;
constexpr std::size_t kLookThreads = 8;

}  // namespace

struct DriveAnswers::Shared {
    Seams seams;
    std::unique_ptr<BoundedWorkers> looks;

    std::mutex lock;
    std::vector<MountEntry> mounts;
    std::optional<Clock::time_point> mounts_read;
    std::map<std::string, DriveState, std::less<>> drives;  // by key; those ever reported

    Drive drive_of(std::string_view path) {
        const Clock::time_point now = seams.waiter->now();
        std::unique_lock guard(lock);
        if (!mounts_read || now - *mounts_read >= kMountsFresh) {
            guard.unlock();
            auto read = parse_mountinfo(seams.mountinfo ? seams.mountinfo() : std::string());
            guard.lock();
            mounts = std::move(read);
            mounts_read = now;
        }
        const auto mount = mount_holding(mounts, path);
        if (!mount) return Drive{"drive " + std::string(path), std::string(path)};
        return Drive{"drive " + (mount->device.empty() ? mount->mount_point : mount->device), mount->mount_point};
    }

    void mark(const Drive& drive, bool answers) {
        std::lock_guard guard(lock);
        DriveState& state = drives[drive.key];
        state.mount_point = drive.mount_point;
        if (state.answers && !answers) state.since = seams.waiter->now();
        state.answers = answers;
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

bool DriveAnswers::answers(std::string_view path) {
    Shared& s = *shared_;
    const Drive drive = s.drive_of(path);
    {
        std::lock_guard guard(s.lock);
        const auto it = s.drives.find(drive.key);
        if (it == s.drives.end() || it->second.answers) return true;
        DriveState& state = it->second;
        if (state.looking || s.seams.waiter->now() - state.since < kLookEvery) return false;
        state.looking = true;
        state.since = s.seams.waiter->now();
    }
    // Submitted without the lock: the look may come back before submit returns.
    const auto look = s.seams.look;
    const std::weak_ptr<Shared> weak = shared_;
    const auto ticket =
        s.looks->submit(drive.key, BoundedWorkers::Admit::kRefuseWhenFull, [look, weak, drive] {
            const bool answered = look && look(drive.mount_point);
            const auto shared = weak.lock();
            if (!shared) return;
            std::lock_guard guard(shared->lock);
            DriveState& state = shared->drives[drive.key];
            state.looking = false;
            state.since = shared->seams.waiter->now();
            if (answered) state.answers = true;
        });
    if (!ticket) {
        std::lock_guard guard(s.lock);
        s.drives[drive.key].looking = false;
    }
    return false;
}

void DriveAnswers::not_answering(std::string_view path) { shared_->mark(shared_->drive_of(path), false); }

void DriveAnswers::answered(std::string_view path) { shared_->mark(shared_->drive_of(path), true); }

std::vector<std::string> DriveAnswers::not_answering_drives() {
    std::vector<std::string> out;
    {
        std::lock_guard guard(shared_->lock);
        for (const auto& [key, state] : shared_->drives)
            if (!state.answers) out.push_back(state.mount_point);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<bool> DriveAnswers::check(const std::vector<std::string>& paths) {
    std::vector<bool> out(paths.size(), false);
    std::vector<Drive> asked;
    std::vector<std::optional<std::size_t>> which(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!answers(paths[i])) continue;
        const Drive drive = drive_of(paths[i]);
        const auto found =
            std::find_if(asked.begin(), asked.end(), [&](const Drive& d) { return d.key == drive.key; });
        which[i] = static_cast<std::size_t>(found - asked.begin());
        if (found == asked.end()) asked.push_back(drive);
    }
    if (asked.empty()) return out;
    std::vector<std::string> mount_points;
    for (const Drive& drive : asked) mount_points.push_back(drive.mount_point);
    const std::vector<bool> got = shared_->seams.probe ? shared_->seams.probe(mount_points)
                                                       : std::vector<bool>(asked.size(), true);
    for (std::size_t j = 0; j < asked.size(); ++j) shared_->mark(asked[j], j < got.size() && got[j]);
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (which[i]) out[i] = *which[i] < got.size() && got[*which[i]];
    return out;
}

struct DriveAnswers::Pass::Held {
    std::shared_ptr<Shared> shared;
    Drive drive;

    ~Held() {
        std::lock_guard guard(shared->lock);
        DriveState& state = shared->drives[drive.key];
        if (state.passes > 0) --state.passes;
    }
};

DriveAnswers::Pass::Pass(std::unique_ptr<Held> held) : held_(std::move(held)) {}
DriveAnswers::Pass::Pass(Pass&&) noexcept = default;
DriveAnswers::Pass& DriveAnswers::Pass::operator=(Pass&&) noexcept = default;
DriveAnswers::Pass::~Pass() = default;

const std::string& DriveAnswers::Pass::key() const { return held_->drive.key; }

const std::string& DriveAnswers::Pass::mount_point() const { return held_->drive.mount_point; }

void DriveAnswers::Pass::came_back() { held_->shared->mark(held_->drive, true); }

std::optional<DriveAnswers::Pass> DriveAnswers::enter(std::string_view path, std::size_t share) {
    if (!answers(path)) return std::nullopt;
    const Drive drive = drive_of(path);
    {
        std::lock_guard guard(shared_->lock);
        DriveState& state = shared_->drives[drive.key];
        if (state.passes >= share) return std::nullopt;
        state.mount_point = drive.mount_point;
        ++state.passes;
    }
    auto held = std::make_unique<Pass::Held>();
    held->shared = shared_;
    held->drive = drive;
    return Pass(std::move(held));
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
        // Any answer counts: a drive whose daemon is gone answers at once with an error.
        .look =
            [](const std::string& mount_point) {
                (void)system_path_facts(mount_point);
                return true;
            },
    });
    return drives;
}

}  // namespace brisklet::platform
