/*
 * Tests the camera and microphone monitor at several layers: single monitor passes over a
 * MonitorState, the history file's text form, device use read from the consent store and from
 * running processes, and the AvmonitorModule driven through a module host. FakeScanner returns
 * device uses that the test sets in a Shared block guarded by one mutex, and both sides wait on
 * that block's condition variable. It can hold one camera scan until released, and can end its
 * waits on counted reports instead of a timer. Bench runs passes directly with a fixed clock,
 * while CameraMicModule runs them either by tick or on the module's own thread.
 */
#include "modules/avmonitor/avmonitor.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/ports.h"
#include "platform/registry.h"
#include "tests/support/file_text.h"
#include "tests/support/module_host.h"
#include "tests/support/temp_dir.h"

using namespace brisklet;
using namespace brisklet::modules;
using namespace brisklet::modules::avmonitor;
using brisklet::testing::EventLog;
using brisklet::testing::file_text;
using brisklet::testing::host_with;
using brisklet::testing::start_logged;
using brisklet::testing::TempDir;
namespace fs = std::filesystem;
namespace reg = brisklet::platform::winreg;

// Declared for posix_spawn, which is handed the current environment in the system scanner test.
extern char** environ;

namespace {

// Device uses set by the test, the same every pass until changed. A held scanner stops in the
// camera scan until the test lets it go.
class FakeScanner final : public DeviceScanner {
public:
    // One block shared between the test and every FakeScanner the module creates, so its settings
    // outlive a stop and restart.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        // Device uses returned by every scan until the test changes them.
        DeviceUse camera, microphone;
        // Counts camera scans only; a microphone scan returns without touching any field.
        int camera_scans = 0;
        int hold_at_scan = 0;  // the camera scan that waits for `release`
        bool released = false;
        // When set, the held scan switches the camera to this use after its release, so that pass
        // sees the device change while it was held.
        std::optional<DeviceUse> camera_after_hold;
        // Set, the scanner's waits end on a report (`reports` past those taken) or a wake.
        bool follows_reports = false;
        // reports is raised by the test for each change; taken is how many of them the scanner's
        // waits have already answered.
        int reports = 0;
        int taken = 0;
        // Set by wake and cleared by the wait it ends, so a wake that comes before a wait still
        // ends that wait.
        bool woken = false;
        std::vector<int> scans_at_wait;  // the camera scans made when each wait began
    };
    explicit FakeScanner(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    // Microphone scans return at once. Each camera scan bumps the count and notifies, which lets
    // tests wait for a given scan to begin, and the scan numbered hold_at_scan blocks in the
    // condition wait until released.
    DeviceUse scan(SessionKind kind) override {
        std::unique_lock lock(shared_->mutex);
        if (kind == SessionKind::microphone) return shared_->microphone;
        int n = ++shared_->camera_scans;
        shared_->changed.notify_all();
        if (n == shared_->hold_at_scan) {
            shared_->changed.wait(lock, [&] { return shared_->released; });
            if (shared_->camera_after_hold) shared_->camera = *shared_->camera_after_hold;
        }
        return shared_->camera;
    }
    WaitEnd wait(std::chrono::milliseconds limit) override {
        std::unique_lock lock(shared_->mutex);
        // Without report following, the base class's own wait decides, which the last test checks.
        if (!shared_->follows_reports) {
            lock.unlock();
            return DeviceScanner::wait(limit);
        }
        // Recording the scan count as each wait begins lets a test see how many passes ran between
        // waits; {1, 2} means one pass before each of two waits.
        shared_->scans_at_wait.push_back(shared_->camera_scans);
        shared_->changed.notify_all();
        shared_->changed.wait_for(lock, limit, [&] { return shared_->woken || shared_->reports > shared_->taken; });
        // A wake is checked first and consumed, so it wins over a pending report.
        if (std::exchange(shared_->woken, false)) return WaitEnd::woken;
        if (shared_->reports == shared_->taken) return WaitEnd::due;
        // All pending reports are taken at once, so several reports before one wait end it with a
        // single changed.
        shared_->taken = shared_->reports;
        return WaitEnd::changed;
    }
    // Marks the shared wake for report-following waits and also calls the base wake, so a wait
    // that deferred to the base class ends too.
    void wake() override {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->woken = true;
        }
        shared_->changed.notify_all();
        DeviceScanner::wake();
    }

private:
    std::shared_ptr<Shared> shared_;
};

// Wraps apps as a device in use.
DeviceUse used_by(std::vector<App> apps) { return DeviceUse{std::move(apps), true}; }
// A default DeviceUse, which the tests use as an idle device.
const DeviceUse kIdle{};

// Binary mode so the text lands byte for byte; an existing file is overwritten.
void write_text(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// A monitor state with its events collected, and a fake scanner.
struct Bench {
    TempDir dir;
    EventLog log;
    MonitorState state;
    std::shared_ptr<FakeScanner::Shared> shared = std::make_shared<FakeScanner::Shared>();
    FakeScanner scanner{shared};

    // The history file sits in the bench's own temp folder, so each test starts with none.
    Bench() {
        state.module_id = "privacy.camera_mic";
        state.sink = log.sink();
        state.history_path = dir / "camera_mic_history.json";
    }
    void pass(std::uint64_t now, DeviceUse camera, DeviceUse microphone) {
        shared->camera = std::move(camera);
        shared->microphone = std::move(microphone);
        // Runs exactly one pass, its clock always answering now.
        monitor_pass(state, scanner, [now] { return now; });
    }
    std::size_t events() { return log.take().size(); }
};

}  // namespace

TEST(Monitor, SessionsCollectEveryAppAndEmitOnlyOnChange) {
    Bench b;
    b.pass(100, used_by({{"zoom", false}}), kIdle);
    // The first pass opens a camera session at 100 and reports it once.
    auto first = b.log.take();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].name, "state");
    EXPECT_EQ(first[0].payload["camera"],
              (Json{{"kind", "camera"}, {"started", 100}, {"ended", nullptr}, {"apps", {{{"name", "zoom"}, {"system", false}}}}}));
    EXPECT_EQ(first[0].payload["microphone"], nullptr);
    // pet_alert is part of the state event and is on unless turned off.
    EXPECT_EQ(first[0].payload["pet_alert"], true);

    b.pass(102, used_by({{"zoom", false}}), kIdle);
    EXPECT_EQ(b.events(), 0u) << "the same apps again";
    // An app that stops while another keeps the camera stays in the session.
    b.pass(104, used_by({{"cheese", false}, {"zoom", false}}), kIdle);
    // A new app joining changes the session, so one event.
    EXPECT_EQ(b.events(), 1u);
    b.pass(106, used_by({{"cheese", false}}), kIdle);
    EXPECT_EQ(b.events(), 0u);
    b.pass(108, kIdle, kIdle);
    // The camera going idle closes the session at 108 and emits once.
    EXPECT_EQ(b.events(), 1u);
    ASSERT_EQ(b.state.history.size(), 1u);
    // The closed session keeps both apps, sorted, with its start and end times.
    EXPECT_EQ(b.state.history[0], (Session{SessionKind::camera, 100, 108, {{"cheese", false}, {"zoom", false}}}));
    EXPECT_TRUE(b.state.open.empty());
    // App order: name bytes, then system false first.
    b.pass(110, kIdle, used_by({{"b", true}, {"B", false}, {"b", false}}));
    // "B" (byte 0x42) sorts before "b" (0x62), and the two "b" entries are ordered by their system
    // flag.
    EXPECT_EQ(b.state.open[0].apps, (std::vector<App>{{"B", false}, {"b", false}, {"b", true}}));
}

TEST(Monitor, BothDevicesCloseInOnePassCameraFirst) {
    Bench b;
    b.pass(10, kIdle, used_by({{"arecord", false}}));
    b.pass(12, used_by({{"cheese", false}}), used_by({{"arecord", false}}));
    // Both sessions close in this pass, both ending at 20, and the camera comes before the
    // microphone in history although the microphone session began first.
    b.pass(20, kIdle, kIdle);
    ASSERT_EQ(b.state.history.size(), 2u);
    EXPECT_EQ(b.state.history[0].kind, SessionKind::camera);
    EXPECT_EQ(b.state.history[1].kind, SessionKind::microphone);
    EXPECT_EQ(b.state.history[0].ended, 20u);
    EXPECT_EQ(b.state.history[1].ended, 20u);
    EXPECT_EQ(b.state.history[1].started, 10u);
    // The file is compact JSON in history order.
    EXPECT_EQ(file_text(b.state.history_path),
              R"([{"kind":"camera","started":12,"ended":20,"apps":[{"name":"cheese","system":false}]},)"
              R"({"kind":"microphone","started":10,"ended":20,"apps":[{"name":"arecord","system":false}]}])");
    // No temporary file is left beside the history file after writing.
    EXPECT_FALSE(fs::exists(b.dir / "camera_mic_history.json.tmp"));
}

TEST(Monitor, TheTwoHundredAndFirstSessionDropsTheOldest) {
    Bench b;
    // Fills the history to its limit with sessions started at 0, 1, 2 and so on.
    for (std::uint64_t i = 0; i < kHistoryLimit; ++i)
        b.state.history.push_back(Session{SessionKind::microphone, i, i + 1, {}});
    b.pass(1000, used_by({{"x", false}}), kIdle);
    b.pass(1002, kIdle, kIdle);
    // Closing one more session keeps the size at the limit by dropping the oldest, so the front
    // now started at 1 and the newest, from 1000, is last.
    ASSERT_EQ(b.state.history.size(), kHistoryLimit);
    EXPECT_EQ(b.state.history.front().started, 1u);
    EXPECT_EQ(b.state.history.back().started, 1000u);
    // The file reads back to exactly the trimmed history.
    auto file = read_history_text(file_text(b.state.history_path));
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(*file, b.state.history);
}

TEST(Monitor, HistoryOffStillOpensClosesAndReports) {
    Bench b;
    b.state.history_on = false;
    b.pass(1, used_by({{"x", false}}), kIdle);
    b.pass(3, kIdle, kIdle);
    // Opening and closing still emit an event each with history off, but nothing is kept and no
    // file is written.
    EXPECT_EQ(b.events(), 2u);
    EXPECT_TRUE(b.state.history.empty());
    EXPECT_FALSE(fs::exists(b.state.history_path));
}

TEST(HistoryFile, ReadsWhatItWritesAndBothElementForms) {
    // Covers quote and backslash escaping, an open session with no end, and an app whose confirmed
    // flag is false.
    std::vector<Session> history = {{SessionKind::camera, 5, 9, {{"a \"quoted\" \\ name", true}}},
                                    {SessionKind::microphone, 7, std::nullopt, {}},
                                    {SessionKind::microphone, 8, 9, {{"rec", false, false}}}};
    std::string text = history_file_text(history);
    // A confirmed app is written as before; only an unconfirmed one says so.
    EXPECT_EQ(text, R"([{"kind":"camera","started":5,"ended":9,"apps":[{"name":"a \"quoted\" \\ name","system":true}]},)"
                    R"({"kind":"microphone","started":7,"ended":null,"apps":[]},)"
                    R"({"kind":"microphone","started":8,"ended":9,"apps":[{"name":"rec","system":false,"confirmed":false}]}])");
    // Reading the written text gives back the same sessions.
    auto back = read_history_text(text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, history);

    // Reading also accepts a session as a four-element array of kind, start, end and apps, or as
    // an object with keys in any order, unknown keys ignored and a missing end read as open; an
    // app may likewise be a [name, system] pair.
    auto forms = read_history_text(R"( [["camera", 1, null, [{"name": "a", "system": false}]],
        {"apps": [["b", true]], "started": 2, "kind": "microphone", "extra": 1}] )");
    ASSERT_TRUE(forms.ok()) << forms.error().display();
    EXPECT_EQ(*forms, (std::vector<Session>{{SessionKind::camera, 1, std::nullopt, {{"a", false}}},
                                            {SessionKind::microphone, 2, std::nullopt, {{"b", true}}}}));
}

TEST(HistoryFile, MalformedTextsAreRefused) {
    // In order: a top-level object, missing apps, a repeated key, an unknown kind, a negative
    // start, a fractional start, an end given as a string, an app without system, a repeated app
    // key, a three-element array session, trailing text, unterminated text, and empty text.
    constexpr std::string_view kBad[] = {
        R"({"kind":"camera"})",
        R"([{"kind":"camera","started":1,"ended":null}])",
        R"([{"kind":"camera","started":1,"started":2,"apps":[]}])",
        R"([{"kind":"video","started":1,"apps":[]}])",
        R"([{"kind":"camera","started":-1,"apps":[]}])",
        R"([{"kind":"camera","started":1.5,"apps":[]}])",
        R"([{"kind":"camera","started":1,"ended":"2","apps":[]}])",
        R"([{"kind":"camera","started":1,"apps":[{"name":"a"}]}])",
        R"([{"kind":"camera","started":1,"apps":[{"name":"a","system":false,"name":"b"}]}])",
        R"([["camera",1,null]])",
        R"([{"kind":"camera","started":1,"apps":[]}] x)",
        R"([)",
        "",
    };
    for (auto text : kBad) EXPECT_FALSE(read_history_text(text).ok()) << text;
}

namespace {

// The registry stand-in lives in a data folder of the test's own.
class ConsentStore : public ::testing::Test {
protected:
    // Points XDG_CONFIG_HOME at the test's temp folder so the registry values written here go
    // there, saving the old value for TearDown.
    void SetUp() override {
        const char* old = getenv("XDG_CONFIG_HOME");
        if (old) old_ = old;
        setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    }
    // Restores the old value, or removes the variable when it had none.
    void TearDown() override {
        if (old_) setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
    }
    // Writes one app's last-use times under the device's consent store key; a missing stop leaves
    // LastUsedTimeStop unset.
    static void use(std::string_view device, const std::string& subkey, std::uint64_t start, std::optional<std::uint64_t> stop) {
        std::string path = "Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\" +
                           std::string(device) + "\\" + subkey;
        auto qword = [](std::uint64_t v) {
            std::vector<std::uint8_t> b;
            // Little-endian eight bytes: 0x0102 becomes 02 01 00 00 00 00 00 00.
            for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
            return b;
        };
        ASSERT_TRUE(reg::set_value(reg::Root::current_user, path, "LastUsedTimeStart", reg::ValueType::qword, qword(start)));
        if (stop) {
            ASSERT_TRUE(reg::set_value(reg::Root::current_user, path, "LastUsedTimeStop", reg::ValueType::qword, qword(*stop)));
        }
    }

    TempDir dir_;
    std::optional<std::string> old_;
};

}  // namespace

TEST_F(ConsentStore, AppsInUseSinceBoot) {
    // The boot time in the same units as the stored start times.
    constexpr std::uint64_t kBoot = 1'000'000;
    use("webcam", "Microsoft.WindowsCamera_8wekyb3d8bbwe", kBoot + 5, 0);
    use("webcam", "Vendor.Meet_abc", kBoot + 5, 0);
    use("webcam", "Old.App_x", kBoot - 1, 0);              // started before boot
    use("webcam", "Done.App_x", kBoot + 5, kBoot + 9);     // stopped
    use("webcam", "NoStop.App_x", kBoot + 5, std::nullopt);
    use("webcam", "Zero.App_x", 0, 0);
    use("webcam", "NonPackaged\\C:#Windows#System32#svchost.exe", kBoot + 5, 0);
    use("webcam", "NonPackaged\\C:#Program Files#Example#bin#Viewer.EXE", kBoot + 5, 0);
    use("webcam", "NonPackaged\\plain.exe", kBoot + 5, 0);
    use("microphone", "NonPackaged\\C:#Tools#rec.exe", kBoot + 5, 0);

    // Counted apps began after boot and have a stop of 0; entries that began before boot, stopped,
    // have no stop value or a start of 0 are left out. A packaged name keeps the part between its
    // first dot and the underscore, a non-packaged one the file stem of its path with # as
    // separator and the extension dropped in any case. Results sort by bytes, so uppercase names
    // come first.
    EXPECT_EQ(consent_store_apps(SessionKind::camera, kBoot),
              (std::vector<App>{{"Meet", false}, {"Viewer", false}, {"WindowsCamera", true}, {"plain", false},
                                {"svchost", true}}));
    EXPECT_EQ(consent_store_apps(SessionKind::microphone, kBoot), (std::vector<App>{{"rec", false}}));

    // Live processes win over the store; with none, the store decides (its entries began after
    // this machine's boot, as FILETIMEs).
    std::uint64_t boot = (*platform::ports::boot_time_seconds() + 11'644'473'600ULL) * 10'000'000ULL;
    // Only this entry began after the real boot; the earlier ones, written relative to kBoot, are
    // far older in FILETIME terms.
    use("microphone", "NonPackaged\\C:#Tools#live.exe", boot + 1, 0);
    // With only pid 0 given, no live process is found, so the store supplies the app.
    auto stored = scan_camera_microphone_use(SessionKind::microphone, {0});
    EXPECT_TRUE(stored.in_use);
    EXPECT_EQ(stored.apps, (std::vector<App>{{"live", false}}));
    // A recorder whose process is not confirmed keeps the device in use, named as it calls itself
    // (and not named at all when it gives no name), never from the store.
    auto unconfirmed = scan_camera_microphone_use(SessionKind::microphone, {}, {"rec", ""});
    EXPECT_TRUE(unconfirmed.in_use);
    EXPECT_EQ(unconfirmed.apps, (std::vector<App>{{"rec", false, false}}));
    auto unnamed = scan_camera_microphone_use(SessionKind::microphone, {3999999}, {""});
    EXPECT_TRUE(unnamed.in_use);
    EXPECT_TRUE(unnamed.apps.empty());
    // The test's own pid is a live process, named after its executable's file name.
    auto live = scan_camera_microphone_use(SessionKind::microphone, {platform::ports::current_pid()});
    EXPECT_TRUE(live.in_use);
    ASSERT_EQ(live.apps.size(), 1u);
    EXPECT_EQ(live.apps[0].name, fs::read_symlink("/proc/self/exe").filename().string());
}

TEST(SystemScanner, FindsAChildHoldingAVideoNode) {
    TempDir dir;
    fs::path node = dir / "video0";
    // An empty file named like a video node, matched by the scanner's dir/video prefix.
    write_text(node, "");
    fs::path program = dir / "camapp.exe";
    // A copy of sleep under a name ending in .exe, so the test can see the scanner drop the
    // extension.
    fs::copy_file("/bin/sleep", program);
    // The shell opens the node as descriptor 3, which exec keeps open, and then replaces itself
    // with the copied program sleeping 30 seconds.
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec 3<\"$0\"; exec \"$1\" 30", node.string(), program.string()};
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, a[0], nullptr, nullptr, a.data(), environ), 0);
    auto scanner = system_scanner((dir / "video").string());
    DeviceUse use;
    // The child opens the node and then becomes camapp.exe; scan until both have happened (up to a
    // minute on a loaded machine).
    for (int i = 0; i < 6000; ++i) {
        use = scanner->scan(SessionKind::camera);
        if (use.in_use && use.apps[0].name == "camapp") break;
        usleep(10'000);
    }
    // The child is killed and reaped before the checks, so it never outlives a failing test.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(use.in_use);
    // The app is expected to be marked system exactly when it runs under a uid below 1000; the
    // child runs under the test's uid.
    EXPECT_EQ(use.apps, (std::vector<App>{{"camapp", ::getuid() < 1000}}));
}

namespace {

class CameraMicModule : public ::testing::Test {
protected:
    // Builds a module whose scanners all share shared_ and whose clock reads now_; thread chooses
    // whether the module runs passes on its own thread at period, and the other tests drive passes
    // with tick.
    void start(bool thread = false, std::chrono::milliseconds period = std::chrono::milliseconds(2000)) {
        AvmonitorOptions options;
        options.scanner = [shared = shared_] { return std::make_unique<FakeScanner>(shared); };
        options.clock = [this] { return now_.load(); };
        options.thread = thread;
        options.period = period;
        auto module = std::make_unique<AvmonitorModule>(dir_.path(), std::move(options));
        // Kept as a raw pointer for tick; the host owns the module.
        module_ = module.get();
        host_ = host_with(std::move(module), dir_.path());
        ASSERT_TRUE(host_);
        ASSERT_TRUE(start_logged(*host_, log_));
    }
    // Sets the uses under the lock, since a module thread may be scanning, then moves the clock
    // and runs one pass.
    void pass(std::uint64_t now, DeviceUse camera, DeviceUse microphone = {}) {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->camera = std::move(camera);
            shared_->microphone = std::move(microphone);
        }
        now_ = now;
        module_->tick();
    }
    Result<Json> call(const std::string& method) { return host_->call("privacy.camera_mic", method, Json::object()); }
    fs::path history_file() const { return dir_ / "camera_mic_history.json"; }

    TempDir dir_;
    EventLog log_;
    std::shared_ptr<FakeScanner::Shared> shared_ = std::make_shared<FakeScanner::Shared>();
    std::atomic<std::uint64_t> now_{0};
    AvmonitorModule* module_ = nullptr;
    std::unique_ptr<ModuleHost> host_;
};

}  // namespace

TEST_F(CameraMicModule, StatusBeforeStartAndWhenIdle) {
    // A module never started refuses status with not_running and its id.
    AvmonitorModule stopped(dir_.path());
    EXPECT_EQ(stopped.call("status", Json::object()).error().display(), "error.module.not_running id=privacy.camera_mic");
    start();
    auto status = call("status");
    ASSERT_TRUE(status.ok());
    // When idle, status has no open sessions, no devices and no history.
    EXPECT_EQ(*status, (Json{{"now", {{"camera", nullptr}, {"microphone", nullptr}, {"pet_alert", true}}},
                             {"devices", Json::array()},
                             {"history", Json::array()}}));
    EXPECT_EQ(call("open").error().display(), "error.module.unknown_method id=privacy.camera_mic method=open");
}

TEST_F(CameraMicModule, HistoryFileByteForByteAndNewestFirst) {
    start();
    pass(1000, used_by({{"zoom", false}}));
    pass(1002, kIdle);
    // The file is written as soon as the session closes.
    EXPECT_EQ(file_text(history_file()),
              R"([{"kind":"camera","started":1000,"ended":1002,"apps":[{"name":"zoom","system":false}]}])");
    pass(1004, kIdle, used_by({{"pipewire", true}}));
    auto open = call("status");
    // An open session shows under now with its start time.
    EXPECT_EQ((*open)["now"]["microphone"]["started"], 1004);
    pass(1006, kIdle);
    auto status = call("status");
    ASSERT_TRUE(status.ok());
    ASSERT_EQ((*status)["history"].size(), 2u);
    // History in status is newest first, the reverse of the file's order.
    EXPECT_EQ((*status)["history"][0]["kind"], "microphone");
    EXPECT_EQ((*status)["history"][1]["kind"], "camera");
    EXPECT_EQ((*status)["history"][1],
              (Json{{"kind", "camera"}, {"started", 1000}, {"ended", 1002}, {"apps", {{{"name", "zoom"}, {"system", false}}}}}));

    // A new start reads the file back; open sessions of the old run are gone.
    pass(1008, used_by({{"zoom", false}}));
    host_->stop(0);
    auto events = log_.take();
    // The stop's last event reports both devices as off, without pet_alert.
    EXPECT_EQ(events.back().payload, (Json{{"camera", nullptr}, {"microphone", nullptr}}));
    host_->start(0);
    // The restarted module reads back the two closed sessions and has no open camera session.
    EXPECT_EQ((*call("status"))["history"].size(), 2u);
    EXPECT_EQ((*call("status"))["now"]["camera"], nullptr);
}

TEST_F(CameraMicModule, MalformedHistoryIsEmptyAndLeftAlone) {
    constexpr std::string_view kFiles[] = {
        R"({"kind":"camera","started":1,"ended":2,"apps":[]})",
        R"([{"kind":"camera","started":1,"ended":2}])",
        "[1, 2",
    };
    // Each malformed file gives an empty history and is neither rewritten nor removed; stopping
    // before the next round lets start run again.
    for (auto text : kFiles) {
        write_text(history_file(), text);
        start();
        EXPECT_EQ((*call("status"))["history"], Json::array()) << text;
        EXPECT_EQ(file_text(history_file()), text);
        host_->stop(0);
    }
}

TEST_F(CameraMicModule, Toggles) {
    const std::string kOld = R"([{"kind":"camera","started":1,"ended":2,"apps":[]}])";
    write_text(history_file(), kOld);
    // History off at start: the file is neither read nor removed.
    {
        // A separate host turns the history toggle off and is destroyed before start; the
        // fixture's host then finds it off, so the setting outlives that host.
        auto host = host_with(std::make_unique<AvmonitorModule>(dir_.path()), dir_.path());
        ASSERT_TRUE(host->set_toggle("privacy.camera_mic", "history", false).ok());
    }
    start();
    EXPECT_EQ((*call("status"))["history"], Json::array());
    EXPECT_EQ(file_text(history_file()), kOld);
    // Turned on, the next closing session overwrites the file.
    ASSERT_TRUE(host_->set_toggle("privacy.camera_mic", "history", true).ok());
    pass(10, used_by({{"a", false}}));
    pass(12, kIdle);
    // The session from kOld is not in the file, since it was never read in.
    EXPECT_EQ(file_text(history_file()), R"([{"kind":"camera","started":10,"ended":12,"apps":[{"name":"a","system":false}]}])");
    // Turned off while running: emptied and removed.
    ASSERT_TRUE(host_->set_toggle("privacy.camera_mic", "history", false).ok());
    EXPECT_FALSE(fs::exists(history_file()));
    EXPECT_EQ((*call("status"))["history"], Json::array());
    // clear_history works with the toggle off too.
    write_text(history_file(), kOld);
    // clear_history answers with an empty object.
    EXPECT_EQ(*call("clear_history"), Json::object());
    EXPECT_FALSE(fs::exists(history_file()));

    log_.take();
    ASSERT_TRUE(host_->set_toggle("privacy.camera_mic", "pet_alert", false).ok());
    // Turning pet_alert off emits one state event at once, with no sessions open.
    auto events = log_.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "state");
    EXPECT_EQ(events[0].payload, (Json{{"camera", nullptr}, {"microphone", nullptr}, {"pet_alert", false}}));
}

// A stop during a pass waits for that pass: what it closes is in the file before the next start
// reads it, and no pass of the old run follows.
TEST_F(CameraMicModule, StopMidPassThenStart) {
    {
        // The first pass sees the camera in use; the second camera scan is held and, once
        // released, sees it idle.
        std::lock_guard lock(shared_->mutex);
        shared_->camera = used_by({{"zoom", false}});
        shared_->hold_at_scan = 2;
        shared_->camera_after_hold = kIdle;
    }
    now_ = 50;
    // Runs passes on the module's thread every millisecond; the first pass opens a session at 50.
    start(true, std::chrono::milliseconds(1));
    {
        std::unique_lock lock(shared_->mutex);
        // Waits until the second pass is held in its camera scan.
        shared_->changed.wait(lock, [&] { return shared_->camera_scans >= 2; });
    }
    // The session is expected to close at 60, so the held pass reads the clock only after its scan
    // returns.
    now_ = 60;
    // Stop runs on another thread because it blocks until the held pass finishes.
    std::thread stopper([&] { host_->stop(0); });
    {
        std::lock_guard lock(shared_->mutex);
        shared_->released = true;
    }
    shared_->changed.notify_all();
    // Once joined, the pass has closed and written its session before stop returned.
    stopper.join();
    EXPECT_EQ(file_text(history_file()), R"([{"kind":"camera","started":50,"ended":60,"apps":[{"name":"zoom","system":false}]}])");
    EXPECT_EQ(log_.take().back().payload, (Json{{"camera", nullptr}, {"microphone", nullptr}}));

    // The restart reads the one session written by the interrupted run.
    host_->start(0);
    auto status = call("status");
    ASSERT_EQ((*status)["history"].size(), 1u);
    host_->stop(0);
}

// Between passes the module sleeps on its scanner: a pass comes after each change the scanner
// reports and none while nothing is reported within the period; a stop ends the sleep at once.
TEST_F(CameraMicModule, PassesFollowTheScannersReports) {
    // Waits now end on reports rather than on time.
    shared_->follows_reports = true;
    now_ = 70;
    // A ten-minute period, so no wait ends by its limit during the test.
    start(true, std::chrono::minutes(10));
    auto until = [&](auto done) {
        std::unique_lock lock(shared_->mutex);
        shared_->changed.wait(lock, done);
    };
    // The first pass has run and the thread is asleep in its first wait.
    until([&] { return shared_->scans_at_wait.size() == 1; });
    {
        std::lock_guard lock(shared_->mutex);
        shared_->camera = used_by({{"zoom", false}});
        // One report, with the camera now in use.
        ++shared_->reports;
    }
    shared_->changed.notify_all();
    until([&] { return shared_->scans_at_wait.size() == 2; });
    {
        std::lock_guard lock(shared_->mutex);
        EXPECT_EQ(shared_->scans_at_wait, (std::vector<int>{1, 2}));  // one pass per report, then a wait
    }
    EXPECT_EQ((*call("status"))["now"]["camera"]["apps"], (Json{{{"name", "zoom"}, {"system", false}}}));
    // Stopping ends the current wait through wake, and no pass runs after it: still two camera
    // scans.
    host_->stop(0);
    std::lock_guard lock(shared_->mutex);
    EXPECT_EQ(shared_->camera_scans, 2);
}

// The waits of a scanner told of no change run their limit, and end early only when woken, even
// by a wake that came before the wait.
TEST(CameraMicScanner, AScannerWithoutReportsWaitsItsLimitOrAWake) {
    // With follows_reports unset, every wait goes to the base DeviceScanner.
    FakeScanner scanner(std::make_shared<FakeScanner::Shared>());
    // With no wake, the 20 ms wait runs to its limit.
    EXPECT_EQ(scanner.wait(std::chrono::milliseconds(20)), WaitEnd::due);
    // Calls the base wake directly, leaving the fake's own woken flag alone.
    scanner.DeviceScanner::wake();
    // A wake given before the wait ends it at once instead of after ten minutes.
    EXPECT_EQ(scanner.wait(std::chrono::minutes(10)), WaitEnd::woken);
    // A wake from another thread 20 ms in ends a wait already under way.
    std::thread waker([&] {
        usleep(20'000);
        scanner.DeviceScanner::wake();
    });
    EXPECT_EQ(scanner.wait(std::chrono::minutes(10)), WaitEnd::woken);
    waker.join();
}
