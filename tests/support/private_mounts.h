#pragma once

// Tests that mount file systems run in namespaces of their own: the test runs itself again through
// tests/support/own_namespaces.py (a private mount namespace and a PID namespace), so that nothing
// it mounts is seen outside, and every mount and every process it started (a stopped daemon too)
// goes away with that run however it ends.
//
//   if (testing::ran_in_private_mounts()) return;
//   ... the test itself, free to mount

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brisklet::testing {

inline constexpr const char* kInPrivateMountsVariable = "BRISKLET_IN_PRIVATE_MOUNTS";

inline bool in_private_mounts() { return std::getenv(kInPrivateMountsVariable) != nullptr; }

inline std::string own_namespaces_script() { return BRISKLET_SOURCE_DIR "/tests/support/own_namespaces.py"; }

// Runs a program with the environment given (this process's when empty); its exit status, or -1.
inline int run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> vars;
    for (const std::string& e : env) vars.push_back(const_cast<char*>(e.c_str()));
    vars.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), env.empty() ? environ : vars.data()) != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Why this machine cannot give the test a mount namespace of its own; empty when it can.
inline std::string private_mounts_unavailable() {
    if (::geteuid() != 0) return "mounting a file system needs root";
    if (run_program({"python3", own_namespaces_script(), "true"}) != 0)
        return "unshare cannot make a mount and a PID namespace here";
    return "";
}

// Runs the current test alone in this program again, in namespaces of its own; its
// output goes to this one's. Answers the exit status (0 when the test passed).
inline int rerun_in_private_mounts() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return -1;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back(std::string(kInPrivateMountsVariable) + "=1");
    return run_program({"python3", own_namespaces_script(), self.string(),
                        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
                       env);
}

// Outside a mount namespace of its own: runs the calling test again inside one, or skips it where
// there can be none. True then: the caller returns at once.
inline bool ran_in_private_mounts() {
    if (in_private_mounts()) return false;
    if (const std::string why = private_mounts_unavailable(); !why.empty()) {
        [&] { GTEST_SKIP() << why; }();
        return true;
    }
    EXPECT_EQ(rerun_in_private_mounts(), 0) << "the test failed in its mount namespace";
    return true;
}

}  // namespace brisklet::testing
