// Run on a session bus of its own (dbus-run-session); the system bus is pointed at it too.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/systemd_units.h"

namespace {

// The fake service manager as a child process, started and stopped by the test.
class FakeManager {
public:
    // Forks a Python fake that takes the unit=state pairs as arguments and writes its standard
    // output to a pipe, then blocks on the first read. ready() is true only if that read starts
    // with "ready". If exec fails, the child exits 127 and the pipe reaches end of file, so the
    // read returns 0 and ready() stays false.
    explicit FakeManager(std::vector<std::string> states) {
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            std::string script = std::string(BRISKLET_SOURCE_DIR) + "/tests/core/autostart/bus/fake_systemd.py";
            std::vector<char*> argv{const_cast<char*>("python3"), script.data()};
            for (auto& s : states) argv.push_back(s.data());
            argv.push_back(nullptr);
            ::execv("/usr/bin/python3", argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // One byte of the buffer stays zero as a terminator, so std::string(buf) stops inside it.
        char buf[16] = {};
        ssize_t n = ::read(out[0], buf, sizeof buf - 1);
        ready_ = n > 0 && std::string(buf).starts_with("ready");
        ::close(out[0]);
    }
    ~FakeManager() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace

TEST(UnitStateBus, ActiveStateFromTheManager) {
    const char* session = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!session) GTEST_SKIP() << "needs a session bus (dbus-run-session)";
    // The system bus is pointed at the session bus so that queries with user=false reach the same
    // fake manager.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", session, 1);
    using brisklet::platform::systemd_unit_active;
    EXPECT_EQ(systemd_unit_active(true, "a.service"), std::nullopt);  // no manager on the bus yet

    FakeManager manager({"a.service=active", "b.service=inactive", "c.service=activating"});
    ASSERT_TRUE(manager.ready());
    // Once the manager is present, "activating" and an unknown unit both count as not running
    // (false), unlike the nullopt returned before the manager existed.
    struct Case {
        bool user;
        const char* unit;
        std::optional<bool> running;
    } cases[] = {{true, "a.service", true},   {false, "a.service", true}, {true, "b.service", false},
                 {true, "c.service", false},  {true, "gone.service", false}};
    for (const auto& c : cases) EXPECT_EQ(systemd_unit_active(c.user, c.unit), c.running) << c.unit;
}
