// The elevated helper as a real process over a real socket. This binary plays both sides, as
// the program does: started with "--elevated-helper" it is the helper. Its launchers run it
// through setpriv with a parent-death signal (as pkexec sets one) from a thread that then ends,
// or run scripts in its place; pkexec and polkitd never run here.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "core/fastmode/polkit_rule.h"
#include "core/name_index/index_search.h"
#include "core/ntfs/folder_scan.h"
#include "modules/fast/fast_mode.h"
#include "platform/identity.h"
#include "platform/login_item.h"
#include "tests/core/name_index/mounted_volume.h"
#include "tests/support/module_host.h"
#include "tests/support/temp_dir.h"

// Declared so that spawn can hand this process's whole environment to each child unchanged.
extern char** environ;

using namespace brisklet;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// skip_reason checks that this path is executable before any test that runs the helper through
// setpriv.
constexpr const char* kSetpriv = "/usr/bin/setpriv";

// Runs argv[0] as a path (posix_spawn, not posix_spawnp, so PATH is not searched) with argv as its
// arguments and returns the child's pid, or -1 when posix_spawn reports an error; the pointers
// point into argv's strings, so argv must outlive the call.
pid_t spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The const_cast only fits posix_spawn's char* const[] parameter; the strings are not written
    // through it.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    return pid;
}

// True once the process is gone or is a zombie; /proc/<pid>/stat holds the state letter two
// characters after the last ')', and rfind is used because the name inside the parentheses may
// itself hold ')' or spaces, e.g. "123 (a) b) Z ..." still yields 'Z'.
bool ended(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    // No stat line, as after the process was reaped, counts as ended.
    if (!std::getline(in, stat)) return true;
    const auto close = stat.rfind(')');
    // A line cut off before the state letter counts as still running.
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Waits until `pid` has ended; the minute only stops a hang.
bool wait_ended(pid_t pid) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!ended(pid) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    // Checked once more after the loop, so a process that ended during the last sleep still counts
    // as ended.
    return ended(pid);
}

// True when any open descriptor of pid is a link named "socket:..."; the error_code overloads do
// not throw, so an unreadable fd folder gives false and an unreadable link reads as an empty path.
bool has_socket(pid_t pid) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unreadable;
        if (fs::read_symlink(entry.path(), unreadable).native().starts_with("socket:")) return true;
    }
    return false;
}

// Starts the child from a thread of its own, which ends once the child runs the helper's own
// code (it holds a socket, made after it cleared the parent-death signal), as the program's
// launching thread may end once the helper has connected: the signal set for that thread then
// fires while the helper runs. Ending the thread sooner would race the helper's start.
class ThreadStarter : public platform::HelperStarter {
public:
    // Joins before the std::thread objects are destroyed, since destroying a joinable thread calls
    // std::terminate.
    ~ThreadStarter() override { join(); }

    // Waits until every starting thread has ended.
    void join() {
        // Tests also call this to pick the moment the starting thread has surely ended, and with
        // it the moment the parent-death signal fires.
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }

    // Counts the start, keeps argv[2] as the socket path, and spawns command(argv) on a new thread
    // that lives until the child holds a socket, has ended, or about ten seconds pass (2000 polls
    // of 5 ms); this call blocks only until the pid is known.
    SysResult<platform::HelperChild> start(const std::vector<std::string>& argv) override {
        starts.fetch_add(1);
        // at(2) throws when argv has fewer than three entries; the tests read the socket name back
        // from this field.
        socket = argv.at(2);
        // The promise is shared with the thread, so it outlives this frame even when the thread
        // sets it after start returns.
        auto spawned = std::make_shared<std::promise<pid_t>>();
        auto got = spawned->get_future();
        // command(argv) runs here, on the calling thread, and the thread gets its own copy of the
        // result.
        threads_.emplace_back([spawned, all = command(argv)] {
            const pid_t child = spawn(all);
            spawned->set_value(child);
            for (int i = 0; child > 0 && i < 2000 && !has_socket(child) && !ended(child); ++i)
                std::this_thread::sleep_for(5ms);
        });
        // Waits only for the spawn attempt, not for the thread; a -1 from spawn becomes the
        // SysError below.
        const pid_t pid = got.get();
        if (pid < 0) return SysError{"posix_spawn", "", 0, "could not start"};
        // starts and last are atomic because start may run on several threads at once, as in the
        // two quiet connects.
        last = pid;
        return platform::HelperChild{pid};
    }
    // Each subclass decides what the thread really runs for the helper's argv.
    virtual std::vector<std::string> command(const std::vector<std::string>& argv) = 0;

    std::atomic<int> starts{0};
    std::atomic<pid_t> last{-1};
    std::string socket;

private:
    std::vector<std::thread> threads_;
};

// Prepends setpriv --pdeathsig TERM, so the child gets SIGTERM when the thread that spawned it
// ends, unless the helper clears the signal first.
class SetprivStarter final : public ThreadStarter {
public:
    std::vector<std::string> command(const std::vector<std::string>& argv) override {
        std::vector<std::string> all{kSetpriv, "--pdeathsig", "TERM"};
        all.insert(all.end(), argv.begin(), argv.end());
        return all;
    }
};

// Runs a fixed shell script in place of the helper and ignores argv, so nothing ever connects to
// the socket; the script alone decides how the child ends or whether it hangs.
class ScriptStarter final : public ThreadStarter {
public:
    explicit ScriptStarter(std::string script) : script_(std::move(script)) {}
    // The script's exit status is what the launcher sees, as ChildrenThatDoNotConnect's cases
    // show.
    std::vector<std::string> command(const std::vector<std::string>&) override { return {"/bin/sh", "-c", script_}; }

private:
    std::string script_;
};

// An empty reason means the test runs; any other text is printed by GTEST_SKIP.
std::string skip_reason() {
    if (::geteuid() != 0) return "the helper's checks need root, like CI";
    if (::access(kSetpriv, X_OK) != 0) return "setpriv is not installed";
    return "";
}

// The real system over private folders.
struct Rig {
    brisklet::testing::TempDir dir;
    // Declared after dir so that its initializer sees an already built TempDir; reordering the
    // members would break this.
    fs::path runtime = dir / "run";
    platform::FastModePlaces places;
    std::shared_ptr<platform::HelperStarter> starter;

    explicit Rig(std::shared_ptr<platform::HelperStarter> with) : starter(std::move(with)) {
        fs::create_directories(runtime);
        // replace with owner_all leaves the socket folder at mode 0700, open to its owner alone.
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        places.copies = dir / "lib" / "brisklet-fast-mode";
        places.rules = dir / "rules.d";
        // A path under dir that the rig never creates.
        places.pkexec = dir / "no-pkexec";
        fs::create_directories(places.copies.parent_path());
        fs::create_directories(places.rules);
    }
    // The one wait a test passes sets both the remembered and the prompt wait, so the 700 ms case
    // below bounds how long launch waits for a connect.
    fast::SystemOptions options(std::chrono::milliseconds wait = 10000ms) const {
        fast::SystemOptions o;
        o.places = places;
        o.starter = starter;
        o.runtime_dir = runtime;
        o.remembered_wait = wait;
        o.prompt_wait = wait;
        return o;
    }
    std::shared_ptr<fastmode::FastModeClient> client(std::chrono::milliseconds wait = 10000ms) const {
        // Each client gets a fresh system, sharing only places, starter and runtime folder with
        // the rig.
        return std::make_shared<fastmode::FastModeClient>(fast::system_fast_mode(options(wait)));
    }
    Result<std::shared_ptr<fastmode::HelperConnection>> launch(bool remember = false,
                                                                std::chrono::milliseconds wait = 10000ms) const {
        // Each call builds its own system too, so two launches share nothing in memory but the
        // starter.
        return fast::system_fast_mode(options(wait))->launch(fastmode::LaunchMode{false, remember, "0"});
    }
    // fs::is_empty throws if runtime is gone; the tests use it to check that no socket file
    // remains.
    bool runtime_empty() const { return fs::is_empty(runtime); }
};

// A real helper through setpriv: it connects, its socket file is removed, it keeps serving after
// its starting thread ends, a second launch gets a new name, and a disconnect ends that helper.
TEST(HelperLaunch, TheHelperConnectsLivesPastItsStarterAndEndsWithItsLink) {
    if (auto reason = skip_reason(); !reason.empty()) GTEST_SKIP() << reason;
    auto starter = std::make_shared<SetprivStarter>();
    Rig setup(starter);
    auto link = setup.launch();
    ASSERT_TRUE(link.ok()) << link.error().display();
    EXPECT_TRUE(setup.runtime_empty());  // the socket file is gone once connected
    const fs::path socket(starter->socket);
    EXPECT_EQ(socket.parent_path(), setup.runtime);
    // Only the prefix is fixed; the rest of the name changes per launch, which the second launch
    // checks.
    EXPECT_TRUE(socket.filename().native().starts_with("brisklet-elevated-" + std::to_string(::getpid()) + "-"));

    // The starting thread has ended: the cleared parent-death signal keeps the helper serving.
    starter->join();
    // A name that matches nothing still needs a full round trip; ok() with no hits shows the
    // helper answered.
    auto found = fastmode::search_index(*link.value(), "nothing-is-named-so", std::string("/nowhere"), 5, 30s);
    ASSERT_TRUE(found.ok()) << found.error().display();
    EXPECT_TRUE(found.value().empty());

    // Two launches in one run use two names.
    auto second = setup.launch();
    ASSERT_TRUE(second.ok());
    EXPECT_NE(starter->socket, socket.native());

    // Read before disconnect; last holds the second helper, since no start comes after it.
    const pid_t helper = starter->last;
    second.value()->disconnect();
    // The helper is this process's child and nobody reaps it, so it ends as a zombie, which ended
    // counts as gone.
    EXPECT_TRUE(wait_ended(helper));
    link.value()->disconnect();
}

// Scripted children: exit 126 is declined, exit 127 is not authorised, any other exit or a child
// that never connects is "did not connect", and no case may leave a socket file behind.
TEST(HelperLaunch, ChildrenThatDoNotConnect) {
    if (auto reason = skip_reason(); !reason.empty()) GTEST_SKIP() << reason;
    struct Case {
        const char* script;
        Message want;
    };
    const Case cases[] = {
        {"exit 126", Message("error.elevated.declined")},
        {"exit 127", Message("error.elevated.failed").with("detail", "not authorised")},
        {"exit 4", Message("error.elevated.failed").with("detail", "the helper did not connect")},
        {"exec sleep 5", Message("error.elevated.failed").with("detail", "the helper did not connect")},
    };
    for (const Case& c : cases) {
        Rig setup(std::make_shared<ScriptStarter>(c.script));
        // A child that ends is noticed when it ends, long before the wait is over.
        const bool ends = std::string_view(c.script).starts_with("exit");
        const auto began = std::chrono::steady_clock::now();
        // The 60 s wait for the ending scripts makes the 30 s bound below a real check that the
        // child's end stopped the launch, not the wait.
        auto link = setup.launch(false, ends ? 60000ms : 700ms);
        ASSERT_FALSE(link.ok()) << c.script;
        EXPECT_EQ(link.error(), c.want) << c.script;
        if (ends) {
            EXPECT_LT(std::chrono::steady_clock::now() - began, 30s) << c.script;
        }
        EXPECT_TRUE(setup.runtime_empty()) << c.script;
    }

    // No pkexec: the system's text, and no socket left behind.
    Rig none(platform::pkexec_starter("/nonexistent/pkexec"));
    auto link = none.launch();
    ASSERT_FALSE(link.ok());
    EXPECT_EQ(link.error().key(), "error.elevated.failed");
    // The detail is dereferenced, so the test relies on the error carrying one.
    EXPECT_NE(link.error().param("detail")->find("No such file or directory"), std::string::npos);
    EXPECT_TRUE(none.runtime_empty());
}

// Connects first, from this process, before the real helper starts.
class ImpostorFirst final : public platform::HelperStarter {
public:
    // Connects to argv[2] from this process before the real helper exists, which only works when
    // the launcher already listens before calling start; then starts the real helper through
    // setpriv.
    SysResult<platform::HelperChild> start(const std::vector<std::string>& argv) override {
        impostor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, argv.at(2).c_str());
        // Kept so that the test can assert the impostor got in and the peer check really ran.
        connected = ::connect(impostor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        return real.start(argv);
    }
    SetprivStarter real;
    int impostor = -1;
    bool connected = false;
};

// The launcher must close a peer that is not its child and keep waiting until the real helper
// connects.
TEST(HelperLaunch, APeerThatIsNotTheChildIsClosedAndTheWaitGoesOn) {
    if (auto reason = skip_reason(); !reason.empty()) GTEST_SKIP() << reason;
    auto starter = std::make_shared<ImpostorFirst>();
    Rig setup(starter);
    auto link = setup.launch();
    ASSERT_TRUE(starter->connected);
    ASSERT_TRUE(link.ok()) << link.error().display();
    char byte = 0;
    // A read of 0 bytes is end of file: the launcher closed the impostor's connection instead of
    // leaving it open.
    EXPECT_EQ(::read(starter->impostor, &byte, 1), 0);  // closed on the impostor
    ::close(starter->impostor);
    // A search through the link shows that the peer kept is the helper.
    auto found = fastmode::search_index(*link.value(), "x", std::string("/nowhere"), 1, 30s);
    EXPECT_TRUE(found.ok());
    link.value()->disconnect();
}

#ifdef BRISKLET_PROGRAM
// Listens on a helper-shaped socket owned by this (other) program.
struct ForeignSocket {
    int fd = -1;
    std::string path;
    // Builds dir/brisklet-elevated-<pid>-<fixed 32-character suffix>, the shape of name the helper
    // is given, so only who listens there differs from a real launch.
    ForeignSocket(const fs::path& dir, pid_t pid) {
        path = (dir / ("brisklet-elevated-" + std::to_string(pid) + "-00112233445566778899aabbccddeeff")).native();
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::listen(fd, 4);
    }
    // Closes and unlinks, so the path is free again once the object goes.
    ~ForeignSocket() {
        ::close(fd);
        ::unlink(path.c_str());
    }
};

// Runs the built program as the helper with args, waits for it, and returns its exit status, or -1
// when it ended by a signal.
int run_program(const std::vector<std::string>& args) {
    std::vector<std::string> argv{BRISKLET_PROGRAM, "--elevated-helper"};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = spawn(argv);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The helper's exit codes: 2 for malformed arguments, 3 when nothing usable is at the path, 4 when
// something listens there that is not accepted.
TEST(ElevatedHelperProgram, ExitCodes) {
    if (::geteuid() != 0) GTEST_SKIP() << "the helper's checks need root, like CI";
    brisklet::testing::TempDir dir;
    const std::string random = "00112233445566778899aabbccddeeff";
    const std::string missing = (dir / ("brisklet-elevated-42-" + random)).native();
    // No arguments at all.
    EXPECT_EQ(run_program({}), 2);
    // An extra word after --remember, and the flag with a trailing space, both count as malformed.
    EXPECT_EQ(run_program({missing, "--remember", "x"}), 2);
    EXPECT_EQ(run_program({missing, "--remember "}), 2);
    // The same length as a good name, but it ends in a character outside 0-9a-f.
    EXPECT_EQ(run_program({(dir / ("brisklet-elevated-42-" + random.substr(1) + "g")).native()}), 2);
    // A well-formed name with nothing at the path gives 3, not 2.
    EXPECT_EQ(run_program({missing}), 3);
    // A link to a socket is never followed.
    {
        fs::create_directory(dir / "real");
        ForeignSocket real(dir / "real", ::getpid());
        // Same file name as the real socket, but in dir, so only the symlink makes it differ from
        // a good path.
        const std::string link = (dir / fs::path(real.path).filename()).native();
        fs::create_symlink(real.path, link);
        EXPECT_EQ(run_program({link}), 3);
        fs::remove(link);
    }
    // Another program listening, under its own pid or another one.
    ForeignSocket own(dir.path(), ::getpid());
    // The test's own pid in the name does not make its listener acceptable, nor does pid 1 below.
    EXPECT_EQ(run_program({own.path}), 4);
    ForeignSocket other(dir.path(), 1);
    EXPECT_EQ(run_program({other.path}), 4);
}
#endif

// A fixture volume mounted for the scan and search tests.
class MountedHelper : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp skips the test body as well.
        if (auto reason = skip_reason(); !reason.empty()) GTEST_SKIP() << reason;
        if (auto reason = names::testing::skip_reason(); !reason.empty()) GTEST_SKIP() << reason;
        volume = std::make_unique<names::testing::MountedVolume>("names-a.img.gz", "a", scratch.path);
        ASSERT_TRUE(volume->mounted()) << "ntfs-3g could not mount the fixture";
    }
    // Unmounts before scratch goes, so the mount point is not still in use when its folder is
    // removed.
    void TearDown() override { volume.reset(); }

    names::testing::ScratchFolder scratch;
    std::unique_ptr<names::testing::MountedVolume> volume;
};

TEST_F(MountedHelper, ScanAndSearchThroughTheHelperMatchTheWorkInProcess) {
    auto starter = std::make_shared<SetprivStarter>();
    Rig setup(starter);
    auto link = setup.launch();
    ASSERT_TRUE(link.ok()) << link.error().display();
    auto& connection = *link.value();

    // The same folder and the same 4096 as the scan in this process below, so the two trees can be
    // compared.
    auto pending = connection.request(fastmode::request::Scan{volume->mount_point, 4096});
    ASSERT_TRUE(pending.ok());
    int progress = 0;
    std::optional<scan::RawFolder> tree;
    bool timings = false;
    // Progress and Timings may come in any order before the Tree; an Error fails the test at once.
    while (!tree) {
        fastmode::ReplyWait got = pending->replies->wait(30s);
        // Fails when the 30 s wait times out or the link closes instead of a reply.
        ASSERT_EQ(got.kind, fastmode::ReplyWait::Kind::reply);
        if (std::holds_alternative<fastmode::response::Progress>(*got.reply)) ++progress;
        if (std::holds_alternative<fastmode::response::Timings>(*got.reply)) timings = true;
        if (auto* error = std::get_if<fastmode::response::Error>(&*got.reply)) FAIL() << error->text;
        if (auto* done = std::get_if<fastmode::response::Tree>(&*got.reply)) tree = std::move(done->folder);
    }
    connection.forget_request(pending->id);
    EXPECT_GE(progress, 2);  // the first at once, the final one
    EXPECT_TRUE(timings);
    scan::ScanProgress local;
    std::atomic<bool> cancel{false};
    // The same scan run as root in this process; equal trees mean the helper's scan matches the
    // work in process.
    auto in_process = ntfs::scan_folder_from_mft(volume->mount_point, 4096, local, cancel);
    ASSERT_TRUE(in_process.ok());
    EXPECT_EQ(*tree, in_process.value());

    // Search: the same paths as the index search in this process.
    const std::optional<std::string> scope = volume->mount_point;
    auto found = fastmode::search_index(connection, "report", scope, 100, 60s);
    ASSERT_TRUE(found.ok()) << found.error().display();
    EXPECT_EQ(found.value(), names::search_volume_indexes("report", scope, 100));
    EXPECT_FALSE(found.value().empty());
    EXPECT_TRUE(connection.index_ready());

    // A cancelled scan still ends with its final report and an outcome; a wrong folder is an Error.
    auto cancelled = connection.request(fastmode::request::Scan{volume->mount_point, 4096});
    ASSERT_TRUE(cancelled.ok());
    ASSERT_TRUE(connection.send(cancelled->id, fastmode::request::Cancel{}).ok());
    auto missing = connection.request(fastmode::request::Scan{volume->mount_point + "/no such folder", 4096});
    ASSERT_TRUE(missing.ok());
    // Replies other than an Error are skipped; only the missing folder's Error ends the loop.
    for (;;) {
        fastmode::ReplyWait got = missing->replies->wait(30s);
        ASSERT_EQ(got.kind, fastmode::ReplyWait::Kind::reply);
        if (auto* error = std::get_if<fastmode::response::Error>(&*got.reply)) {
            EXPECT_EQ(error->text, "folder not found");
            break;
        }
    }
    bool outcome = false;
    // Any reply that is neither Progress nor Timings counts as the cancelled scan's outcome,
    // whether a tree or an error.
    while (!outcome) {
        fastmode::ReplyWait got = cancelled->replies->wait(30s);
        ASSERT_EQ(got.kind, fastmode::ReplyWait::Kind::reply);
        outcome = !std::holds_alternative<fastmode::response::Progress>(*got.reply) &&
                  !std::holds_alternative<fastmode::response::Timings>(*got.reply);
    }

    // The link closes while a scan runs: the helper ends without waiting for it.
    auto last = connection.request(fastmode::request::Scan{volume->mount_point, 4096});
    ASSERT_TRUE(last.ok());
    const pid_t helper = starter->last;
    connection.disconnect();
    fastmode::ReplyWait::Kind kind = fastmode::ReplyWait::Kind::reply;
    while (kind == fastmode::ReplyWait::Kind::reply) kind = last->replies->wait(30s).kind;
    EXPECT_EQ(kind, fastmode::ReplyWait::Kind::closed);
    EXPECT_TRUE(wait_ended(helper));
}

// Root owns it, nobody else may write it.
void expect_root_only(const fs::path& path, mode_t mode) {
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, 0u) << path;
    EXPECT_EQ(st.st_gid, 0u) << path;
    EXPECT_EQ(st.st_mode & 07777, mode) << path;
}

TEST(RememberedFastMode, InstallOwnsItsFilesAndRefusesWritableFolders) {
    if (::geteuid() != 0) GTEST_SKIP() << "installing needs root, like CI";
    // No starter: install and forget never launch a helper.
    Rig setup(nullptr);
    const uid_t user = 1000;
    // A fixed uid; the rule's file name carries it, as the next check shows.
    const fs::path copy = platform::helper_copy_path(setup.places, user);
    const fs::path rule = platform::helper_rule_path(setup.places, user);
    EXPECT_EQ(rule.filename(), "49-brisklet-fast-mode-1000.rules");
    const std::string text = fastmode::polkit_rule("someone", copy.native());
    // nullopt means the install succeeded; otherwise it holds the refusal text.
    ASSERT_EQ(platform::install_remembered_helper(setup.places, user, text), std::nullopt);
    expect_root_only(rule, 0644);
    expect_root_only(copy, 0755);
    expect_root_only(copy.parent_path(), 0755);
    expect_root_only(setup.places.copies, 0755);
    std::ifstream in(rule);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
    // The copy holds this very test binary.
    EXPECT_TRUE(platform::same_program_image(copy, platform::own_executable_or_empty()));
    // The copy's folder holds the copy alone.
    EXPECT_EQ(std::distance(fs::directory_iterator(copy.parent_path()), fs::directory_iterator()), 1);

    // Forgetting removes the copy, its folder and the rule; forgetting again is no fault.
    EXPECT_EQ(platform::forget_remembered_helper(setup.places, user), std::nullopt);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_FALSE(fs::exists(copy.parent_path()));
    EXPECT_FALSE(fs::exists(rule));
    EXPECT_EQ(platform::forget_remembered_helper(setup.places, user), std::nullopt);

    // A folder above that others may write is refused by name, and nothing is written.
    for (const bool rules_side : {false, true}) {
        Rig open(nullptr);
        const fs::path loose = rules_side ? open.places.rules : open.places.copies.parent_path();
        // perms::all is 0777 with no sticky bit.
        fs::permissions(loose, fs::perms::all, fs::perm_options::replace);
        const auto refused = platform::install_remembered_helper(open.places, user, text);
        ASSERT_TRUE(refused.has_value());
        EXPECT_NE(refused->find(loose.native()), std::string::npos) << *refused;
        EXPECT_FALSE(fs::exists(platform::helper_rule_path(open.places, user)));
        EXPECT_FALSE(fs::exists(platform::helper_copy_path(open.places, user)));
        // The sticky bit makes a shared folder safe enough (as /tmp is).
        fs::permissions(loose, fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace);
        EXPECT_EQ(platform::install_remembered_helper(open.places, user, text), std::nullopt);
    }
}

// An ASSERT failure here returns from this function only; the calling test goes on, with its later
// checks failing in turn.
void install_copy(const Rig& setup) {
    const uid_t user = ::getuid();
    const fs::path copy = platform::helper_copy_path(setup.places, user);
    ASSERT_EQ(platform::install_remembered_helper(setup.places, user, fastmode::polkit_rule("root", copy.native())),
              std::nullopt);
}

// A user program that is not root and whose copy is never current, so enable can only prompt; a
// declined prompt must remove both the copy and its rule.
TEST(RememberedFastMode, ADeclinedPromptForgetsTheCopyAndItsRule) {
    if (::geteuid() != 0) GTEST_SKIP() << "installing needs root, like CI";
    // The client of a program that is not root, with a stale copy: only the prompt remains.
    class NotRoot final : public fastmode::FastSystem {
    public:
        explicit NotRoot(std::shared_ptr<fastmode::FastSystem> real) : real_(std::move(real)) {}
        // Only the elevation and copy_current answers are fixed; the other queries pass through to
        // the real system.
        bool is_process_elevated() override { return false; }
        std::optional<std::string> current_user() override { return real_->current_user(); }
        bool copy_exists(const std::string& u) override { return real_->copy_exists(u); }
        bool copy_current(const std::string&) override { return false; }
        Result<std::shared_ptr<fastmode::HelperConnection>> launch(const fastmode::LaunchMode& m) override {
            return real_->launch(m);
        }
        std::optional<std::string> forget_task(const std::string& u) override { return real_->forget_task(u); }
        void ensure_indexes() override {}
        bool ntfs_volume_answers() override { return true; }

    private:
        std::shared_ptr<fastmode::FastSystem> real_;
    };
    Rig setup(std::make_shared<ScriptStarter>("exit 126"));
    install_copy(setup);
    auto client = std::make_shared<fastmode::FastModeClient>(std::make_shared<NotRoot>(fast::system_fast_mode(setup.options())));
    // The copy installed above is what makes fast mode count as enabled before the prompt.
    EXPECT_TRUE(client->is_enabled());
    Status outcome = client->enable();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), Message("error.elevated.declined"));
    EXPECT_FALSE(fs::exists(platform::helper_copy_path(setup.places, ::getuid())));
    EXPECT_FALSE(fs::exists(platform::helper_rule_path(setup.places, ::getuid())));
    EXPECT_FALSE(client->is_enabled());
}

// Two quiet connects at the same moment must share one helper, and it must run from the remembered
// copy.
TEST(RememberedFastMode, TwoQuietStartsAtOnceStartOneHelperFromTheCopy) {
    if (auto reason = skip_reason(); !reason.empty()) GTEST_SKIP() << reason;
    auto starter = std::make_shared<SetprivStarter>();
    Rig setup(starter);
    install_copy(setup);
    // Root would work in process; this client is the program of a user with a remembered copy.
    class User final : public fastmode::FastSystem {
    public:
        explicit User(std::shared_ptr<fastmode::FastSystem> real) : real_(std::move(real)) {}
        bool is_process_elevated() override { return false; }
        std::optional<std::string> current_user() override { return real_->current_user(); }
        bool copy_exists(const std::string& u) override { return real_->copy_exists(u); }
        bool copy_current(const std::string& u) override { return real_->copy_current(u); }
        Result<std::shared_ptr<fastmode::HelperConnection>> launch(const fastmode::LaunchMode& m) override {
            return real_->launch(m);
        }
        std::optional<std::string> forget_task(const std::string& u) override { return real_->forget_task(u); }
        void ensure_indexes() override {}
        bool ntfs_volume_answers() override { return true; }

    private:
        std::shared_ptr<fastmode::FastSystem> real_;
    };
    auto client = std::make_shared<fastmode::FastModeClient>(std::make_shared<User>(fast::system_fast_mode(setup.options())));
    // std::launch::async puts each call on its own thread, so the two race for real; both futures
    // are read before client goes.
    auto one = std::async(std::launch::async, [&] { return client->connect_quietly(); });
    auto two = std::async(std::launch::async, [&] { return client->connect_quietly(); });
    const auto a = one.get();
    const auto b = two.get();
    // One start for two racing calls: the second waited for, or reused, the first.
    EXPECT_EQ(starter->starts.load(), 1);
    // At least one got the link; the other may have got it too.
    EXPECT_TRUE(a.linked || b.linked);
    // A later connect reuses the running helper: still one start.
    const auto link = client->connect_quietly();
    ASSERT_TRUE(link.linked && link.pipe);
    EXPECT_EQ(starter->starts.load(), 1);
    // The helper runs from the copy.
    EXPECT_EQ(platform::process_image_path(starter->last), platform::helper_copy_path(setup.places, ::getuid()));
    brisklet::testing::EventLog log;
    ModuleContext context{"disk.usage", log.sink(), host::default_runner(), {}, {}};
    ASSERT_TRUE(client->disable_fast(context).ok());
    // disable_fast ends the helper and removes its copy.
    EXPECT_TRUE(wait_ended(starter->last));
    EXPECT_FALSE(fs::exists(platform::helper_copy_path(setup.places, ::getuid())));
}

}  // namespace

// The same binary is the helper when its first argument is --elevated-helper; that check comes
// before InitGoogleTest, so gtest never parses the helper's arguments.
int main(int argc, char** argv) {
    // The helper's role comes first, as in the program.
    if (argc > 1 && std::string(argv[1]) == "--elevated-helper")
        return fast::run_elevated_helper(std::vector<std::string>(argv + 2, argv + argc));
    // A mount namespace of its own can only be made while this process has one thread.
    (void)names::testing::skip_reason();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
