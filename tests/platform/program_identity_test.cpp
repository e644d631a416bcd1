// Which process runs this program: decided by the file a process runs, never by the text of its
// /proc link, which a process can shape by deleting its file and naming a link after it.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

#include <gtest/gtest.h>

#include "platform/identity.h"
#include "tests/support/temp_dir.h"

extern char** environ;

using namespace brisklet::platform;
namespace fs = std::filesystem;

namespace {

constexpr const char* kSleep = "/bin/sleep";

// A child process, ended and reaped when the object goes.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    // Runs `program` as "sleep 600".
    static Child run(const fs::path& program) {
        const std::string path = program.native();
        char* args[] = {const_cast<char*>(path.c_str()), const_cast<char*>("600"), nullptr};
        pid_t pid = -1;
        if (::posix_spawn(&pid, args[0], nullptr, nullptr, args, environ) != 0) pid = -1;
        return Child(pid);
    }
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
};

TEST(ProgramIdentity, ThisProgramByTheFileItRuns) {
    if (::access(kSleep, X_OK) != 0) GTEST_SKIP() << "no sleep program";
    brisklet::testing::TempDir dir;
    const fs::path own = fs::read_symlink("/proc/self/exe");

    EXPECT_TRUE(runs_this_program(::getpid()));
    EXPECT_FALSE(runs_this_program(-1));
    EXPECT_FALSE(runs_this_program(0));

    // A child that did not run another program runs this one.
    const pid_t forked = ::fork();
    if (forked == 0) {
        ::pause();
        ::_exit(0);
    }
    const Child same(forked);
    EXPECT_TRUE(runs_this_program(same.pid()));

    // Another program that deleted its file and put a link named after it to this program: the
    // link's text leads here, the file it runs does not.
    const fs::path evil = dir / "evil";
    fs::copy_file(kSleep, evil);
    const Child attacker = Child::run(evil);
    ASSERT_GT(attacker.pid(), 0);
    fs::remove(evil);
    fs::create_symlink(own, dir / "evil (deleted)");
    const auto shown = process_image_path(attacker.pid());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->filename(), "evil (deleted)");
    EXPECT_TRUE(same_program_image(*shown, own)) << "the path text is what the attack shapes";
    EXPECT_FALSE(runs_this_program(attacker.pid()));
    EXPECT_FALSE(process_runs_image(attacker.pid(), own));

    // A byte-for-byte copy (as the remembered copy is of the program) counts; another file does not.
    const fs::path copy = dir / "copy";
    fs::copy_file(kSleep, copy);
    const Child copied = Child::run(copy);
    ASSERT_GT(copied.pid(), 0);
    EXPECT_TRUE(process_runs_image(copied.pid(), kSleep));
    EXPECT_TRUE(process_runs_image(copied.pid(), copy));
    EXPECT_TRUE(process_runs_image(attacker.pid(), kSleep));
    EXPECT_FALSE(process_runs_image(copied.pid(), own));
    EXPECT_FALSE(process_runs_image(copied.pid(), dir / "missing"));
}

}  // namespace
