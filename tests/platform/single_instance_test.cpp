#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace brisklet::platform;

namespace {

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/brisklet-si-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

HandOffOptions no_sleep(int* pauses = nullptr) {
    HandOffOptions options;
    options.sleep = [pauses](std::chrono::milliseconds) {
        if (pauses) ++*pauses;
    };
    return options;
}

// A socket bound at `path` whose listening end lives in a child running another program.
pid_t listen_in_foreign_program(const fs::path& path) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // Connections made before the exec stay queued unaccepted: room for all of them, so that no
    // later connect blocks on a full queue.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, SOMAXCONN) != 0)
        _exit(1);
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(1);
}

}  // namespace

TEST(InstanceMessage, JoinsWithNulAndSplitsKeepingEmptyPieces) {
    const std::vector<std::string> args = {"/usr/bin/brisklet", "", "a.ling", "--tray"};
    const std::string joined = join_instance_message(args);
    EXPECT_EQ(joined, std::string("/usr/bin/brisklet\0\0a.ling\0--tray", 32));
    EXPECT_EQ(split_instance_message(joined), args);
    EXPECT_EQ(split_instance_message(""), std::vector<std::string>{""});
}

TEST(InstanceMessage, InvalidUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xC3\xA9", "\xC3\xA9"},                            // é stays
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not UTF-8
        {"x\xE2\x82", "x\xEF\xBF\xBD\xEF\xBF\xBD"},             // cut short at the end
    };
    for (const auto& c : cases) {
        const auto parts = split_instance_message(c.in);
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts[0], c.want);
    }
}

TEST(InstanceRuntimeDir, IsCreatedPrivateAndRefusedWhenOpenToOthers) {
    TempDir base;
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved_value = saved ? saved : "";
    setenv("XDG_RUNTIME_DIR", base.path().c_str(), 1);

    const auto dir = instance_runtime_dir();
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(*dir, base.path() / "Brisklet");
    struct stat st {};
    ASSERT_EQ(stat(dir->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    chmod(dir->c_str(), 0755);
    EXPECT_FALSE(instance_runtime_dir().has_value());

    fs::remove(*dir);
    fs::create_directory_symlink(base.path(), *dir);
    EXPECT_FALSE(instance_runtime_dir().has_value()) << "a link is never trusted";

    if (saved) setenv("XDG_RUNTIME_DIR", saved_value.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
}

TEST(InstanceLock, SecondHolderFindsItTakenUntilTheFirstIsGone) {
    TempDir dir;
    const fs::path file = instance_lock_path(dir.path(), "brisklet-official");
    EXPECT_EQ(file.filename(), "brisklet-official.lock");
    {
        InstanceLock first = InstanceLock::acquire(file);
        EXPECT_EQ(first.state(), InstanceLock::State::acquired);
        EXPECT_EQ(InstanceLock::acquire(file).state(), InstanceLock::State::held_elsewhere);
    }
    EXPECT_EQ(InstanceLock::acquire(file).state(), InstanceLock::State::acquired);
    EXPECT_EQ(InstanceLock::acquire(dir.path() / "missing" / "x.lock").state(),
              InstanceLock::State::unavailable);
}

TEST(InstanceHandOff, CarriesTheWholeCommandLineToTheServer) {
    TempDir dir;
    const fs::path path = instance_socket_path(dir.path(), "brisklet-official");
    EXPECT_EQ(path.filename(), "brisklet-official-" + std::to_string(getuid()) + ".sock");
    auto server = InstanceServer::listen(path);
    ASSERT_TRUE(server.has_value());
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::vector<std::string> args = {"/opt/brisklet", "--tray", "a b.ling"};
    EXPECT_EQ(hand_off(path, args, no_sleep()), HandOffOutcome::written);
    const auto got = server->accept_one();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(split_instance_message(*got), args);
}

TEST(InstanceHandOff, MessageLimitIsInclusive) {
    TempDir dir;
    const fs::path path = dir.path() / "s.sock";
    auto server = InstanceServer::listen(path);
    ASSERT_TRUE(server.has_value());
    struct Case {
        std::size_t size;
        bool kept;
    };
    for (const Case c : {Case{kInstanceMessageLimit, true}, Case{kInstanceMessageLimit + 1, false}}) {
        const std::vector<std::string> args = {std::string(c.size, 'x')};
        ASSERT_EQ(hand_off(path, args, no_sleep()), HandOffOutcome::written);
        const auto got = server->accept_one();
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->size(), c.kept ? c.size : 0u) << c.size;
    }
}

TEST(InstanceHandOff, GivesUpAfterItsAttemptsWhenNoServerListens) {
    TempDir dir;
    int pauses = 0;
    EXPECT_EQ(hand_off(dir.path() / "none.sock", {"x"}, no_sleep(&pauses)), HandOffOutcome::no_server);
    EXPECT_EQ(pauses, 30);
}

TEST(InstanceHandOff, WritesNothingToAnotherProgram) {
    TempDir dir;
    const fs::path path = dir.path() / "foreign.sock";
    const pid_t child = listen_in_foreign_program(path);
    int pauses = 0;
    HandOffOptions options = no_sleep(&pauses);
    // The child binds before it runs the other program; retry until its socket is there and
    // its executable has changed.
    options.attempts = 1;
    HandOffOutcome outcome = HandOffOutcome::no_server;
    for (int i = 0; i < 1000 && outcome != HandOffOutcome::not_our_program; ++i) {
        outcome = hand_off(path, {"x"}, options);
        if (outcome != HandOffOutcome::not_our_program) usleep(10000);
    }
    EXPECT_EQ(outcome, HandOffOutcome::not_our_program);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST(InstanceServer, RefusesPeersOfAnotherUser) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    const fs::path path = dir.path() / "s.sock";
    auto server = InstanceServer::listen(path);
    ASSERT_TRUE(server.has_value());
    chmod(path.c_str(), 0666);
    const pid_t pid = fork();
    if (pid == 0) {
        const bool other_user = setgid(65534) == 0 && setuid(65534) == 0;
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(3);
        if (!other_user) _exit(2);  // connected all the same, so the server is not left waiting
        // The server may already have refused and closed: the write may fail, but must not kill.
        const char text[] = "/x\0--tray";
        (void)send(fd, text, sizeof text - 1, MSG_NOSIGNAL);
        _exit(0);
    }
    // Should the child fail before it connects, a connection of our own ends the wait.
    std::atomic<bool> accepted{false};
    int status = 0;
    std::thread reaper([&] {
        waitpid(pid, &status, 0);
        if (accepted) return;
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        (void)connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        close(fd);
    });
    const auto got = server->accept_one();
    accepted = true;
    reaper.join();
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->empty());
}

TEST(InstanceServer, ReplacesAStaleSocketButNeverAnotherFile) {
    TempDir dir;
    const fs::path stale = dir.path() / "stale.sock";
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, stale.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        close(fd);
    }
    EXPECT_TRUE(InstanceServer::listen(stale).has_value());

    const fs::path plain = dir.path() / "plain";
    { std::FILE* f = std::fopen(plain.c_str(), "w"); std::fclose(f); }
    EXPECT_FALSE(InstanceServer::listen(plain).has_value());
    EXPECT_TRUE(fs::is_regular_file(plain));
}

namespace {

// A client of the socket at `path` that connects and then neither writes nor closes.
int connect_raw(const fs::path& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// True once the server has closed its end of the client's connection.
bool closed_by_server(int fd) {
    char byte = 0;
    const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);  // reset when it left bytes unread
}

}  // namespace

TEST(InstanceServer, AStuckClientNeitherDelaysAHandOffNorStaysPastItsDeadline) {
    TempDir dir;
    const fs::path path = dir.path() / "s.sock";
    auto clock = std::make_shared<std::chrono::steady_clock::time_point>();
    InstanceServerOptions options;
    options.read_deadline = std::chrono::milliseconds(1000);
    options.now = [clock] { return *clock; };
    auto server = InstanceServer::listen(path, options);
    ASSERT_TRUE(server.has_value());

    // Connected first and never closed, then a hand-off behind it: the fake clock stands still,
    // so the hand-off can only come out while the stuck client is still being waited for.
    const int stuck = connect_raw(path);
    ASSERT_GE(stuck, 0);
    ASSERT_EQ(write(stuck, "/x\0--tr", 7), 7);
    const std::vector<std::string> args = {"/opt/brisklet", "a.ling"};
    ASSERT_EQ(hand_off(path, args, no_sleep()), HandOffOutcome::written);
    const auto got = server->accept_one();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(split_instance_message(*got), args);
    EXPECT_FALSE(closed_by_server(stuck));

    // Its deadline passed, the stuck client is dropped with nothing kept of its bytes.
    *clock += std::chrono::milliseconds(1000);
    const auto dropped = server->accept_one();
    ASSERT_TRUE(dropped.has_value());
    EXPECT_TRUE(dropped->empty());
    EXPECT_TRUE(closed_by_server(stuck));
    close(stuck);

    // The server goes on answering.
    ASSERT_EQ(hand_off(path, {"/opt/brisklet"}, no_sleep()), HandOffOutcome::written);
    const auto next = server->accept_one();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(split_instance_message(*next), (std::vector<std::string>{"/opt/brisklet"}));
}

TEST(InstanceServer, AnOversizedMessageIsDroppedBeforeItsClientCloses) {
    TempDir dir;
    const fs::path path = dir.path() / "s.sock";
    auto clock = std::make_shared<std::chrono::steady_clock::time_point>();
    InstanceServerOptions options;
    options.now = [clock] { return *clock; };
    auto server = InstanceServer::listen(path, options);
    ASSERT_TRUE(server.has_value());

    // The client writes past the limit and stays open: the server ends it at the limit, not at
    // the deadline (the fake clock never moves).
    const int client = connect_raw(path);
    ASSERT_GE(client, 0);
    const std::string bytes(kInstanceMessageLimit + 1, 'x');
    ASSERT_EQ(send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    const auto got = server->accept_one();
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->empty());
    EXPECT_TRUE(closed_by_server(client));
    close(client);
}
