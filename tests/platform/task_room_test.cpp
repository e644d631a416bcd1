/*
 * Tests how much room is left for new tasks: which cgroup folders bound the process, how pids
 * count files and /proc/loadavg are parsed, and which limit has least room left. The parsers get
 * fixed text, task_limits is then read on the live system, and a forked child placed in a group of
 * its own with pids.max 7 must report that file as its tightest limit.
 */
#include "platform/task_room.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace brisklet::platform {
namespace {

TEST(TaskRoom, TheTaskGroupsAreReadFromTheProcessRecordWithEveryGroupAboveIt) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"unified only", "0::/user.slice/user-1000.slice/session-2.scope\n",
         {"/u/user.slice/user-1000.slice/session-2.scope", "/u/user.slice/user-1000.slice", "/u/user.slice"}},
        {"the older pids hierarchy beside the unified one",
         "12:memory:/a\n8:pids:/init.scope\n1:name=systemd:/init.scope\n0::/init.scope\n",
         {"/p/init.scope", "/u/init.scope"}},
        {"pids among other controllers", "3:cpu,pids:/x/y\n", {"/p/x/y", "/p/x"}},
        {"the root group binds nothing of its own", "0::/\n8:pids:/\n", {}},
        {"a line without its fields, a number that is not one", "0:/x\nx::/y\n:pids:/z\n", {}},
        {"a path that climbs or is not absolute", "0::/a/../../etc\n8:pids:relative\n0::/a//b\n", {}},
        {"a controller named like pids", "4:pidsx:/a\n", {}},
        {"no end of line", "0::/a", {"/u/a"}},
    };
    // A "0::" line maps under the unified root "/u", a pids line under "/p", each followed by
    // every parent up to but not including the root; memory lines, the root itself, and malformed,
    // climbing, relative or doubled-slash paths give nothing.
    for (const Case& c : cases) EXPECT_EQ(task_group_folders(c.text, "/u", "/p"), c.want) << c.name;
}

TEST(TaskRoom, CountsAreWholeNumbersAndMaxIsNoLimit) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> want;
    };
    // Only one decimal number within 64 bits counts; "max", empty, negative, two-number and
    // overflowing text all give nullopt.
    const Case cases[] = {{"4915\n", 4915}, {"0", 0}, {"max\n", std::nullopt}, {"", std::nullopt},
                          {"-1", std::nullopt}, {"12 13", std::nullopt}, {"99999999999999999999999", std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(parse_task_count(c.text), c.want) << c.text;
    // The fourth field of /proc/loadavg is running/total, and the total after the slash, 1204, is
    // the count; a field without a slash or with a non-number before it gives nothing.
    EXPECT_EQ(parse_loadavg_tasks("0.52 0.58 0.59 2/1204 56789\n"), 1204u);
    EXPECT_EQ(parse_loadavg_tasks("0.52 0.58 0.59 1204 56789"), std::nullopt);
    EXPECT_EQ(parse_loadavg_tasks("0.52 0.58"), std::nullopt);
    EXPECT_EQ(parse_loadavg_tasks("0.52 0.58 0.59 x/12 1"), std::nullopt);
}

TEST(TaskRoom, TheTightestLimitIsTheOneWithTheLeastRoomNotTheSmallest) {
    // Room is limit less used: login 10813-300 = 10513, group 4915-4900 = 15, kernel 32768-20000 =
    // 12768, and over is 0 because its 150 used exceed its 100 limit.
    const std::vector<TaskLimit> limits{{"login", 10813, 300}, {"group", 4915, 4900}, {"kernel", 32768, 20000},
                                        {"over", 100, 150}};
    EXPECT_EQ(tightest_room(limits)->name, "over") << "a limit lowered under what runs has no room";
    // Without the over-full entry, group has the least room, 15.
    EXPECT_EQ(tightest_room({limits.begin(), limits.begin() + 3})->name, "group");
    EXPECT_EQ(smallest_limit(limits)->name, "over");
    EXPECT_EQ(TaskLimit({"over", 100, 150}).room(), 0u);
    EXPECT_FALSE(tightest_room({}));
    EXPECT_FALSE(smallest_limit({}));
}

TEST(TaskRoom, TheKernelsOwnLimitsAreAlwaysRead) {
    const auto limits = task_limits();
    bool kernel = false;
    for (const TaskLimit& limit : limits)
        if (limit.name == "kernel.pid_max") kernel = limit.limit > 0 && limit.used > 0;
    EXPECT_TRUE(kernel);
}

// A task group of the test's own, with a bound of its own: a process in it finds that bound and
// what it takes, the tightest of its limits. Needs the pids controller and the right to make groups.
TEST(TaskRoom, AProcessInAFilledTaskGroupFindsNoRoomThere) {
    std::string root;
    struct stat info {};
    // cgroup.controllers at the top marks a unified hierarchy; otherwise the older pids hierarchy
    // is tried.
    if (::stat("/sys/fs/cgroup/cgroup.controllers", &info) == 0) root = "/sys/fs/cgroup";
    else if (::stat("/sys/fs/cgroup/pids/cgroup.procs", &info) == 0) root = "/sys/fs/cgroup/pids";
    const std::string group = root + "/brisklet-task-room-test-" + std::to_string(::getpid());
    // The group name carries the test's pid so that separate runs do not share a group; without a
    // hierarchy where a group can be made, the test is skipped.
    if (root.empty() || ::mkdir(group.c_str(), 0755) != 0) GTEST_SKIP() << "no task group of our own can be made here";
    if (!(std::ofstream(group + "/pids.max") << "7\n")) {
        ::rmdir(group.c_str());
        GTEST_SKIP() << "this group has no pids.max";
    }
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    // The child moves itself into the group, so only it is bounded, and sends its tightest limit
    // back over the pipe as "name limit used".
    const pid_t child = ::fork();
    if (child == 0) {
        std::ofstream(group + "/cgroup.procs") << ::getpid() << "\n";
        const auto tightest = tightest_room(task_limits());
        const std::string told = tightest ? tightest->name + " " + std::to_string(tightest->limit) + " " +
                                                std::to_string(tightest->used)
                                          : "none";
        (void)!::write(answer[1], told.data(), told.size());
        _exit(0);
    }
    ::close(answer[1]);
    std::string told;
    char buffer[512];
    for (ssize_t got; (got = ::read(answer[0], buffer, sizeof buffer)) > 0;) told.append(buffer, static_cast<std::size_t>(got));
    ::close(answer[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::rmdir(group.c_str());
    // The child is the group's only member, so it sees 1 used against the limit of 7, named by the
    // group's pids.max path.
    EXPECT_EQ(told, group + "/pids.max 7 1");
}

}  // namespace
}  // namespace brisklet::platform
