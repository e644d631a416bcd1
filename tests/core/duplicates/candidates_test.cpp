/*
 * Tests the rules that pick which files are candidates in a duplicate search. One table checks
 * skipped_folder_name on single folder names. A second checks passes_folder_rule on whole paths,
 * each with or without a home folder. A third checks base_path, which makes a path relative to
 * that home.
 */
#include "core/duplicates/candidates.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using brisklet::duplicates::passes_folder_rule;

// The table expects exact, case-sensitive names except for the .photoslibrary and .app bundle
// extensions, which match in any case. .Trash- counts only with a number after it: .Trash-1000 is
// skipped, while bare .Trash- and .Trash-x1 are not.
TEST(DuplicateCandidates, FolderNamesCompareExactlyAndBundleExtensionsInAnyCase) {
    struct Case {
        std::string_view name;
        bool skipped;
    };
    constexpr Case kCases[] = {
        {"node_modules", true},  {"NODE_MODULES", false}, {".git", true},          {".Git", false},
        {"$Recycle.Bin", true},  {"AppData", true},       {"Library", true},       {".Trash", true},
        {".Trash-1000", true},   {".Trash-", false},      {".Trash-x1", false},    {".local", true},
        {".config", true},       {".cache", true},        {"Photos.photoslibrary", true},
        {"PHOTOS.PHOTOSLIBRARY", true}, {"Tool.App", true}, {"app", false},        {"x.app.old", false},
        {"a.", false},           {".", false},            {"..", false},           {"Documents", false},
    };
    // The name is streamed after the check so that a failing row names its case.
    for (const auto& c : kCases) EXPECT_EQ(brisklet::duplicates::skipped_folder_name(c.name), c.skipped) << c.name;
}

// When the path lies inside home, only the folders below home are checked, so a skipped name above
// home cannot exclude a file. A trailing slash on home gives the same result. A path with no
// parent, or home itself, fails.
TEST(DuplicateCandidates, RuleLooksAtTheParentOfThePathBelowHome) {
    struct Case {
        std::string_view path;
        std::optional<std::string_view> home;
        bool passes;
    };
    const Case kCases[] = {
        {"/home/u/f.bin", "/home/u", true},                      // directly in the home folder
        {"/home/u/.cache/f.bin", "/home/u", false},
        {"/home/u/src/node_modules/x/f.bin", "/home/u", false},
        {"/home/u/src/NODE_MODULES/f.bin", "/home/u", true},
        {"/home/u/node_modules", "/home/u", true},                // the file's own name does not count
        {"/home/u/Pics/Photos.photoslibrary/f", "/home/u/", false},
        {"/home/user2/.cache/f", "/home/u", false},              // not inside: the whole path counts
        {"/home/user2/f", "/home/u", true},
        {"/media/disk/.Trash-1000/files/f", "/home/u", false},
        {"/opt/Library/f", std::nullopt, false},
        {"/srv/data/f", std::nullopt, true},
        {"/", std::nullopt, false},                              // no parent
        {"/home/u", "/home/u", false},                           // the home folder itself
    };
    for (const auto& c : kCases) EXPECT_EQ(passes_folder_rule(c.path, c.home), c.passes) << c.path;
}

// The prefix must end at a separator: "/home/uv" starts with the text "/home/u" but is not inside
// it, so the path comes back unchanged and inside is false.
TEST(DuplicateCandidates, BasePathIsRelativeOnlyForWholeComponents) {
    auto in = brisklet::duplicates::base_path("/home/u/a/b", "/home/u");
    EXPECT_TRUE(in.inside);
    EXPECT_EQ(in.path, "a/b");
    auto out = brisklet::duplicates::base_path("/home/uv/a", "/home/u");
    EXPECT_FALSE(out.inside);
    EXPECT_EQ(out.path, "/home/uv/a");
}

}  // namespace
