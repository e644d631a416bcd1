// Process records split into pid, command name and the fields after the name.
#include "platform/proc_stat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace brisklet::platform;

// Each case checks that the name runs from the first "(" to the last ")", so inner parentheses
// survive: "42 (a) (b c) S 1" gives "a) (b c". It also checks that fields after the name split on
// any run of spaces, tabs or newlines.
TEST(ProcStat, SplitsTheNameAtTheFirstOpenAndLastCloseParenthesis) {
    struct Case {
        std::string text;
        int pid;
        std::string name;
        std::vector<std::string> fields;
    };
    const std::vector<Case> cases{
        {"1 (systemd) S 0 1\n", 1, "systemd", {"S", "0", "1"}},
        {"4242 (Web Content) R 4000", 4242, "Web Content", {"R", "4000"}},
        {"42 (a) (b c) S 1", 42, "a) (b c", {"S", "1"}},
        {"7 ((sd-pam)) S 1", 7, "(sd-pam)", {"S", "1"}},
        {"8 (x)) S 1", 8, "x)", {"S", "1"}},
        {"9 (line\nbreak) S 1\n", 9, "line\nbreak", {"S", "1"}},
        {"10 () Z", 10, "", {"Z"}},
        {"11 (pkexec)", 11, "pkexec", {}},
        {"  12 (tabbed)\tS\t\t1 ", 12, "tabbed", {"S", "1"}},
    };
    for (const Case& c : cases) {
        const auto stat = split_proc_stat(c.text);
        // A missing result stops this test here, so the dereferences below never touch an empty
        // result; streaming c.text names the failing line.
        ASSERT_TRUE(stat) << c.text;
        EXPECT_EQ(stat->pid, c.pid) << c.text;
        EXPECT_EQ(stat->name, c.name) << c.text;
        // The fields are copied into a std::vector so they compare with the expected list.
        EXPECT_EQ(std::vector<std::string>(stat->fields.begin(), stat->fields.end()), c.fields) << c.text;
    }
}

// Refused lines lack a positive decimal pid that fits, or lack a name opened and then closed; pid
// 0 counts as missing.
TEST(ProcStat, RefusesLinesWithoutAPidOrAClosedName) {
    for (const char* bad : {"", "\n", "42", "42 (cut", "42 cut) S 1", "42 )x( S 1", "(x) S 1", "x (y) S 1", "0 (idle) S 1",
                            "-3 (x) S 1", "12x (y) S 1", "99999999999999999999 (x) S 1"})
        EXPECT_FALSE(split_proc_stat(bad)) << bad;
}

// Fields are numbered from 1 with pid as 1 and name as 2, so the state letter is 3 and the first
// number is 4.
TEST(ProcStat, NumbersFieldsAsTheManualDoes) {
    const auto stat = split_proc_stat("5 (a b) S 1 2 -1 0x10 18446744073709551615 18446744073709551616");
    ASSERT_TRUE(stat);
    const std::vector<std::pair<std::size_t, std::optional<std::uint64_t>>> cases{
        {1, std::nullopt},  // pid and name are not fields after the name
        {2, std::nullopt},
        {3, std::nullopt},  // the state letter
        {4, 1u},
        {5, 2u},
        {6, std::nullopt},  // negative
        {7, std::nullopt},  // not decimal
        {8, 18446744073709551615u},
        {9, std::nullopt},  // too large
        {10, std::nullopt},  // past the end
    };
    // Only unsigned decimals that fit in 64 bits give a value: 18446744073709551615 does, one more
    // does not, and field 10 lies past the last field.
    for (const auto& [field, value] : cases) EXPECT_EQ(stat->number(field), value) << field;
}
