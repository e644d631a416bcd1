#include "modules/fast/fast_mode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/fastmode/helper.h"
#include "core/fastmode/helper_args.h"
#include "core/fastmode/listing_filter.h"
#include "core/fastmode/polkit_rule.h"
#include "core/fastmode/wire_error.h"
#include "core/name_index/index_search.h"
#include "core/name_index/volume_indexes.h"
#include "core/ntfs/folder_scan.h"
#include "core/ntfs/ntfs_error.h"
#include "platform/helper_link.h"
#include "platform/identity.h"
#include "platform/login_item.h"
#include "platform/ntfs_drives.h"
#include "platform/path_probe.h"
#include "platform/single_instance.h"

namespace brisklet::fast {

namespace {

constexpr int kBadArguments = 2;
constexpr int kNoConnection = 3;
constexpr int kNotOurProgram = 4;

std::optional<std::uint32_t> uid_of(const std::string& user) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(user.c_str(), &end, 10);
    if (user.empty() || *end != '\0') return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

class SystemFastMode final : public fastmode::FastSystem {
public:
    explicit SystemFastMode(SystemOptions options) : options_(std::move(options)) {}

    bool is_process_elevated() override { return platform::is_process_elevated(); }
    std::optional<std::string> current_user() override { return platform::current_user_sid(); }

    bool copy_exists(const std::string& user) override {
        const auto uid = uid_of(user);
        std::error_code ignored;
        return uid && std::filesystem::is_regular_file(platform::helper_copy_path(options_.places, *uid), ignored);
    }

    bool copy_current(const std::string& user) override {
        const auto own = platform::own_executable_or_empty();
        const auto uid = uid_of(user);
        if (own.empty() || !uid || !copy_exists(user)) return false;
        return platform::same_program_image(platform::helper_copy_path(options_.places, *uid), own);
    }

    Result<std::shared_ptr<fastmode::HelperConnection>> launch(const fastmode::LaunchMode& mode) override {
        platform::HelperLaunch launch;
        if (!options_.runtime_dir.empty()) {
            launch.runtime_dir = options_.runtime_dir;
        } else if (auto dir = platform::instance_runtime_dir()) {
            launch.runtime_dir = *dir;
        } else {
            return fastmode::wire_error("no private runtime folder");
        }
        const auto uid = uid_of(mode.user);
        if (mode.remembered && uid) {
            launch.program = platform::helper_copy_path(options_.places, *uid);
        } else {
            launch.program = options_.program.empty() ? platform::own_executable_or_empty() : options_.program;
            if (launch.program.empty()) return fastmode::wire_error("the program's own path cannot be read");
        }
        launch.remember = mode.remember;
        launch.remembered = mode.remembered;
        launch.remembered_wait = options_.remembered_wait;
        launch.prompt_wait = options_.prompt_wait;
        return fastmode::link_launched(platform::launch_helper(launch, *options_.starter));
    }

    std::optional<std::string> forget_task(const std::string& user) override {
        const auto uid = uid_of(user);
        if (!uid) return "unknown user";
        return platform::forget_remembered_helper(options_.places, *uid);
    }

    void ensure_indexes() override { (void)names::ensure_volume_indexes(); }

    bool ntfs_volume_answers() override {
        const std::vector<std::string> volumes = platform::local_ntfs_drives();
        if (volumes.empty()) return false;
        const auto answers = platform::system_path_probe().ask(volumes);
        return std::any_of(answers.begin(), answers.end(), [](const auto& facts) { return facts.has_value(); });
    }

private:
    SystemOptions options_;
};

// Remembers fast mode for `user`; failures leave fast mode working for this run only.
void remember(const platform::FastModePlaces& places, std::uint32_t user) {
    const auto name = platform::user_name(user);
    if (!name) return;
    const auto copy = platform::helper_copy_path(places, user);
    if (auto failed = platform::install_remembered_helper(places, user, fastmode::polkit_rule(*name, copy.native())))
        std::fprintf(stderr, "[fast] fast mode is not remembered: %s\n", failed->c_str());
}

// Why a check as the caller gave no answer.
Message caller_failure(platform::CallerRun run) {
    if (run == platform::CallerRun::not_answering) return ntfs::failure("the drive is not answering");
    if (run == platform::CallerRun::busy) return ntfs::failure("too many requests at once");
    return ntfs::failure("could not check the folder as its user");
}

// Whether the caller could open the held volume for reading itself; not when that cannot be told.
bool caller_could_open(const platform::CallerIdentity& caller, const platform::HeldVolume& volume) {
    if (!volume.callers_must_open()) return true;
    // The job owns its copy: given up on, it may still use it.
    std::shared_ptr<const platform::HeldVolume> held = volume.duplicate();
    if (!held) return false;
    auto could = platform::run_as_caller(caller, [held] { return platform::could_open_for_reading(held->fd()); });
    return could.value.value_or(false);
}

}  // namespace

std::shared_ptr<fastmode::FastSystem> system_fast_mode(SystemOptions options) {
    return std::make_shared<SystemFastMode>(std::move(options));
}

std::shared_ptr<fastmode::FastModeClient> process_client() {
    static const auto client = std::make_shared<fastmode::FastModeClient>(system_fast_mode());
    return client;
}

void warm_index(fastmode::FastModeClient& client) { client.warm_index(); }

std::vector<std::string> search_in_process(const std::string& query, const std::optional<std::string>& scope,
                                           std::uint32_t limit) {
    return names::search_volume_indexes(query, scope, limit);
}

fastmode::HelperWork helper_work_for(const platform::CallerIdentity& caller, RootScan root_scan) {
    // The volume the mount reads, for a caller who could read it; the top folder named as the
    // volume spells it, so that it is checked as the entry the tree is built from.
    if (!root_scan)
        root_scan = [caller](std::string_view path, std::uint64_t limit, scan::ScanProgress& progress,
                             const std::atomic<bool>& cancel) -> Result<scan::RawFolder> {
            std::string spelled;
            auto tree = ntfs::scan_folder_from_mft(
                path, limit, progress, cancel,
                [&caller](const platform::HeldVolume& volume) { return caller_could_open(caller, volume); }, &spelled);
            if (tree.ok() && !spelled.empty() && !tree.value().denied) tree.value().name = spelled;
            return tree;
        };
    const auto listable = [](const std::string& folder) {
        return platform::folder_access(folder) == platform::FolderAccess::listable;
    };
    fastmode::HelperWork work;
    work.scan = [caller, root_scan, listable](std::string_view path, std::uint64_t limit, scan::ScanProgress& progress,
                                              const std::atomic<bool>& cancel) -> Result<scan::RawFolder> {
        const std::string folder(path);
        auto access = platform::run_as_caller(caller, [folder] { return platform::folder_access(folder); });
        if (!access.value) return caller_failure(access.run);
        if (*access.value == platform::FolderAccess::missing) return ntfs::failure("folder not found");
        if (*access.value == platform::FolderAccess::denied) {
            scan::RawFolder denied;
            denied.name = folder;
            denied.denied = true;
            return denied;
        }
        auto tree = root_scan(path, limit, progress, cancel);
        if (!tree.ok()) return tree;
        auto shown = platform::run_as_caller(caller, [tree = tree.take_value(), folder, listable]() mutable {
            // Checked by the names the tree was built from: the root scan names its top folder
            // as the volume spells it.
            const std::string spelled = tree.name.starts_with('/') ? tree.name : folder;
            fastmode::ListableFolders folders(listable);
            fastmode::hide_unlistable(tree, spelled, folders);
            tree.name = folder;
            return std::move(tree);
        });
        if (!shown.value) return caller_failure(shown.run);
        return std::move(*shown.value);
    };
    work.search = [caller, listable](const fastmode::request::Search& search) -> Result<std::vector<std::string>> {
        // The indexes are read from the volumes as root; what they answer is cut as the caller.
        auto found = platform::run_as_caller(caller, [indexes = names::ensure_volume_indexes(), search, listable]() mutable {
            // A volume held as a file is searched only for a caller who could open it.
            std::erase_if(indexes, [](const auto& index) {
                return index->volume && index->volume->callers_must_open() &&
                       !platform::could_open_for_reading(index->volume->fd());
            });
            fastmode::ListableFolders folders(listable);
            return names::search_indexes(indexes, search.query, search.scope, search.limit,
                                         [&](const std::string& path) { return folders.shows(path); });
        });
        if (!found.value) return caller_failure(found.run);
        return std::move(*found.value);
    };
    return work;
}

int run_elevated_helper(const std::vector<std::string>& args, const platform::FastModePlaces& places) {
    platform::clear_parent_death_signal();
    const auto parsed = fastmode::parse_helper_args(args);
    if (!parsed) return kBadArguments;
    const std::uint32_t user = platform::invoking_user();
    platform::ProgramLink link =
        platform::connect_to_program(parsed->socket, static_cast<int>(parsed->server_pid), user);
    if (link.state == platform::ProgramLink::State::no_connection) return kNoConnection;
    if (link.state != platform::ProgramLink::State::linked) return kNotOurProgram;
    // The program runs as the invoking user (checked above), so this is that user's choice.
    if (parsed->remember) remember(places, user);

    fastmode::serve_helper_requests(std::shared_ptr<platform::ByteStream>(std::move(link.stream)),
                                    helper_work_for(link.caller));
    // Scan and search threads may still run: the process ends here, without running destructors
    // under them.
    std::fflush(nullptr);
    std::_Exit(0);
}

int forget_fast_mode_main(const platform::FastModePlaces& places) {
    return platform::forget_remembered_helper(places, platform::invoking_user()) ? 1 : 0;
}

}  // namespace brisklet::fast
