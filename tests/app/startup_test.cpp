// Stops of start-up: the person is told why in the UI language and the process ends with a
// failure status, without a crash record. Each test is a process of its own (the entry keeps
// process-wide state), with a home of its own.
#include "app/startup.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include "tests/app/support/fake_app.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

using namespace brisklet;
using namespace brisklet::testing;

namespace {

// A user's folders of their own, with the system language given.
class StartHome {
public:
    // home_ is declared before the ScopedEnv members, so it already exists when their initializers
    // read its path. Reordering the fields would read an unbuilt TempDir. LANGUAGE carries the
    // system language that a stop falls back on when no stored language can be read.
    explicit StartHome(const std::string& system_language)
        : config_home_("XDG_CONFIG_HOME", (home_ / "config").string()),
          home_env_("HOME", home_.path().string()),
          runtime_("XDG_RUNTIME_DIR", (home_ / "run").string()),
          language_("LANGUAGE", system_language) {
        // std::ofstream does not create folders, so write_config relies on this folder already
        // being there.
        std::filesystem::create_directories(data());
        std::filesystem::create_directory(home_ / "run");
        // The XDG base directory spec requires the runtime folder to be accessible by its owner
        // alone (mode 0700).
        std::filesystem::permissions(home_ / "run", std::filesystem::perms::owner_all);
    }

    std::filesystem::path data() const { return home_ / "config" / "Brisklet"; }
    std::filesystem::path config() const { return data() / "config.toml"; }
    // A crash record shows up as crashes.jsonl in the data folder. The tests check that it is
    // absent after an expected stop.
    bool crashed() const { return std::filesystem::exists(data() / "crashes.jsonl"); }

    void write_config(std::string_view bytes) const {
        // Binary mode writes the bytes exactly as given, including ones that are not valid UTF-8.
        std::ofstream(config(), std::ios::binary) << bytes;
    }

private:
    TempDir home_;
    ScopedEnv config_home_, home_env_, runtime_, language_;
};

// code is what app_main returned, shells_run counts how often the shell runner was entered, and
// notices holds every stop notice in order.
struct StartRun {
    int code = 0;
    int shells_run = 0;
    std::vector<app::StartStopNotice> notices;
};

// Runs the entry with a shell runner of the test's own.
StartRun start(const std::function<Result<int>(shell::Handlers&, const std::function<void(shell::Shell&)>&)>& shell) {
    // run is captured by reference, and both lambdas are used only while app_main runs. The runner
    // counts each call and then hands over to the test's own function.
    StartRun run;
    const app::ShellRunner runner = [&](const config::AppContext&, shell::Handlers handlers,
                                        std::function<void(shell::Shell&)> on_built) -> Result<int> {
        ++run.shells_run;
        return shell(handlers, on_built);
    };
    // {"brisklet"} stands in for the argument list, holding just the program name.
    run.code = app::app_main({"brisklet"}, runner, [&run](const app::StartStopNotice& notice) { run.notices.push_back(notice); });
    return run;
}

// Makes every thread started from now on fail to start, by asking for a stack larger than the
// address space left to the process; undone when it goes.
class NoNewThreads {
public:
    // Sets the default stack of new threads to 1 GiB (1 << 30), then caps the address space at the
    // bytes mapped now plus 256 MiB (256 << 20). For example, with 500 MiB mapped the cap becomes
    // 756 MiB, and a 1 GiB stack cannot fit under it.
    NoNewThreads() {
        pthread_attr_t big;
        pthread_attr_init(&big);
        // This fills before_attr_ with the current default before it is replaced. The destructor
        // both restores it and destroys it.
        pthread_getattr_default_np(&before_attr_);
        pthread_attr_setstacksize(&big, std::size_t{1} << 30);
        pthread_setattr_default_np(&big);
        pthread_attr_destroy(&big);
        getrlimit(RLIMIT_AS, &before_limit_);
        rlimit limit = before_limit_;
        limit.rlim_cur = mapped_bytes() + (std::size_t{256} << 20);
        setrlimit(RLIMIT_AS, &limit);
    }
    // Undoes the setup in reverse order: first the address-space cap, then the default thread
    // attributes.
    ~NoNewThreads() {
        setrlimit(RLIMIT_AS, &before_limit_);
        pthread_setattr_default_np(&before_attr_);
        pthread_attr_destroy(&before_attr_);
    }

private:
    // The VmSize line is in kB: "VmSize:   123456 kB" gives 123456 * 1024 bytes. stoull skips the
    // leading spaces and stops at " kB". If the line is missing this gives 0, and the cap becomes
    // just 256 MiB.
    static std::size_t mapped_bytes() {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
        return 0;
    }
    pthread_attr_t before_attr_;
    rlimit before_limit_{};
};

// Used as the runner for tests that must stop before any shell is built. Being entered at all
// fails the test.
Result<int> never_built(shell::Handlers&, const std::function<void(shell::Shell&)>&) {
    ADD_FAILURE() << "the shell is not built";
    return 0;
}

}  // namespace

// The stored language value holds bytes that are not valid UTF-8, so there is no stored language.
// The notice is therefore in Korean, taken from LANGUAGE.
TEST(StartStops, SettingsThatAreNotUtf8StopTheStartInTheSystemLanguage) {
    StartHome home("ko_KR.UTF-8");
    home.write_config("schema_version = 1\nlanguage = \"\xff\xfe\"\n");
    const StartRun run = start(never_built);
    EXPECT_EQ(run.code, 1);
    ASSERT_EQ(run.notices.size(), 1u);
    EXPECT_EQ(run.notices[0].text,
              "설정 파일 " + home.config().string() + "을(를) 읽지 못했습니다")
        << "the system's English text is left out of a Korean sentence";
    EXPECT_EQ(run.notices[0].close_label, "닫기");
    EXPECT_FALSE(home.crashed()) << "an expected stop is not a crash";
    EXPECT_TRUE(std::filesystem::exists(home.config())) << "the file is left as it was";
}

TEST(StartStops, SettingsThatCannotBeReadStopTheStartWithTheSystemsReason) {
    StartHome home("en_US.UTF-8");
    // A folder sits where the settings file should be, so reading it fails with EISDIR. The
    // system's reason appears in English because the system language is English.
    std::filesystem::create_directory(home.config());
    const StartRun run = start(never_built);
    EXPECT_EQ(run.code, 1);
    ASSERT_EQ(run.notices.size(), 1u);
    EXPECT_EQ(run.notices[0].text, "Could not read the settings file " + home.config().string() + ": Is a directory");
    EXPECT_FALSE(home.crashed());
}

TEST(StartStops, AShellThatCannotBeBuiltIsToldInTheStoredLanguage) {
    StartHome home("ko_KR.UTF-8");
    // The stored Japanese setting outranks the Korean system language for the notice.
    home.write_config("schema_version = 1\nlanguage = \"ja\"\n");
    const StartRun run = start([](shell::Handlers&, const std::function<void(shell::Shell&)>&) -> Result<int> {
        // Only the generic text is expected below, so this detail never reaches the notice.
        return Message("error.unknown").with("detail", "cannot build the application: cannot open display :9");
    });
    EXPECT_EQ(run.shells_run, 1);
    EXPECT_EQ(run.code, 1);
    ASSERT_EQ(run.notices.size(), 1u);
    EXPECT_EQ(run.notices[0].text, "問題が発生しました");
    EXPECT_EQ(run.notices[0].close_label, "閉じる");
    EXPECT_FALSE(home.crashed());
}

TEST(StartStops, AFailedSetupIsToldOnceInTheStoredLanguageAndEndsTheRun) {
    StartHome home("en_US.UTF-8");
    home.write_config("schema_version = 1\nlanguage = \"zh-CN\"\n");
    FakeShell fake;
    // fail_tray makes create_tray return an error, which makes the handlers' setup fail.
    fake.fail_tray = true;
    const StartRun run = start([&fake](shell::Handlers& handlers, const std::function<void(shell::Shell&)>& on_built) -> Result<int> {
        on_built(fake);
        // The runner's exit code mirrors whether setup succeeded.
        return handlers.setup().ok() ? 0 : 1;
    });
    EXPECT_EQ(run.code, 1);
    ASSERT_EQ(run.notices.size(), 1u);
    EXPECT_EQ(run.notices[0].text, "出了点问题");
    EXPECT_EQ(run.notices[0].close_label, "关闭");
    EXPECT_TRUE(fake.created.empty()) << "no window";
    EXPECT_FALSE(home.crashed());
}

// Host work and reactions have threads of their own; the main loop never takes their work over.
TEST(StartStops, AWorkerThreadThatCannotStartStopsTheStartInTheStoredLanguage) {
    StartHome home("en_US.UTF-8");
    home.write_config("schema_version = 1\nlanguage = \"ko\"\n");
    StartRun run;
    {
        NoNewThreads refused;
        run = start(never_built);
    }
    EXPECT_EQ(run.code, 1);
    ASSERT_EQ(run.notices.size(), 1u);
    EXPECT_EQ(run.notices[0].text, "문제가 발생했습니다");
    EXPECT_FALSE(home.crashed());
}

// With no settings file, the shell's own exit code 7 comes back unchanged and no notice is given.
TEST(StartStops, AStartThatGoesOnTellsNothing) {
    StartHome home("en_US.UTF-8");
    const StartRun run = start([](shell::Handlers&, const std::function<void(shell::Shell&)>&) -> Result<int> { return 7; });
    EXPECT_EQ(run.code, 7);
    EXPECT_TRUE(run.notices.empty());
}
