// Ling packages made by the zip tool from cwebp frames (tests/modules/pet/make_lings.py).
#include "modules/pet/ling_package.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "modules/pet/form.h"
#include "tests/support/file_text.h"
#include "tests/support/sockets.h"
#include "tests/support/temp_dir.h"
#include "tests/support/write_file.h"

namespace brisklet::modules::pet {
namespace {
namespace fs = std::filesystem;

// Builds every package fixture once per suite by running make_lings.py into a shared temporary
// folder, while each test imports into its own empty lings folder under dir_.
class LingPackages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fixtures_ = new testing::TempDir();
        // The macro and the script path join as adjacent string literals, then the output folder
        // is appended, each part single-quoted for the shell.
        const std::string command = "python3 '" BRISKLET_SOURCE_DIR "/tests/modules/pet/make_lings.py' '" +
                                    fixtures_->path().string() + "'";
        // A failed script is recorded, not asserted, so every test then fails in SetUp with the
        // reason.
        made_ = std::system(command.c_str()) == 0;
    }
    static void TearDownTestSuite() {
        // fixtures_ lives on the heap so its folder lasts for the whole suite; it is removed only
        // here.
        delete fixtures_;
        fixtures_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(made_) << "make_lings.py failed (needs cwebp and zip)"; }

    static fs::path fixture(const std::string& name) { return fixtures_->path() / (name + ".ling"); }
    static std::string bytes_of(const std::string& name) { return testing::file_text(fixture(name)); }

    // Imports a fixture named without its .ling suffix into this test's lings folder.
    Result<LingSummary> import(const std::string& name) { return import_file(lings(), fixture(name)); }
    fs::path lings() const { return dir_.path() / "lings"; }

    // File names one level deep, as a set, so comparisons do not depend on directory order.
    static std::set<std::string> files_in(const fs::path& folder) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
        return names;
    }

    testing::TempDir dir_;
    static inline testing::TempDir* fixtures_ = nullptr;
    static inline bool made_ = false;
};

TEST_F(LingPackages, AGoodPackageInstallsExactlyItsFilesAndItsInfo) {
    // Both fixtures must install alike; lings is cleared before each one.
    for (const char* name : {"good", "good_stored"}) {
        fs::remove_all(lings());
        auto ling = import(name);
        ASSERT_TRUE(ling.ok()) << name << ": " << ling.error().display();
        EXPECT_EQ(ling->id, "fox");
        EXPECT_EQ(ling->name, (NameMap{{"en", "Fox"}, {"ja", "キツネ"}}));
        // The package field must equal the first 64 characters of sha256sum's output for the same
        // file.
        const std::string sum = testing::command_output("sha256sum '" + fixture(name).string() + "'");
        EXPECT_EQ(ling->package, sum.substr(0, 64));
        // The thumb is returned as a base64 data URL of the WebP thumbnail.
        EXPECT_TRUE(ling->thumb.starts_with("data:image/webp;base64,UklGR"));
        EXPECT_EQ(files_in(lings() / "fox"),
                  (std::set<std::string>{"form.json", "ling.json", "thumb.webp", "walk_000.webp", "walk_001.webp",
                                         "walk_002.webp"}));
        // ling.json is written with two-space indents, keys as shown and no trailing newline, and
        // it records the package digest.
        EXPECT_EQ(testing::file_text(lings() / "fox" / "ling.json"),
                  "{\n  \"format\": 1,\n  \"id\": \"fox\",\n  \"name\": {\n    \"en\": \"Fox\",\n    \"ja\": \"キツネ\"\n  },\n"
                  "  \"package\": \"" + sum.substr(0, 64) + "\"\n}");
        EXPECT_TRUE(store::is_installed(lings(), "fox"));
        // to_json leaves out the package digest and gives only id, name and thumb.
        EXPECT_EQ(ling->to_json(), (Json{{"id", "fox"}, {"name", {{"en", "Fox"}, {"ja", "キツネ"}}}, {"thumb", ling->thumb}}));
    }
    // No staging folder is left behind.
    EXPECT_EQ(files_in(lings()), std::set<std::string>{"fox"});
}

TEST_F(LingPackages, EachCheckRefusesWithItsOwnText) {
    struct Case {
        const char* fixture;
        const char* key;
        std::string detail;  // exact, or a prefix when it ends with "*"
    };
    const std::string counts_tail = ", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]";
    // Failures before the contents are read give not_a_package with no detail. A file of exactly
    // 64 MiB is still opened while a larger one is not, and 4000 entries are read while 4001 are
    // too many. Each content check has its own detail.
    const Case cases[] = {
        {"not_a_zip", "error.ling.not_a_package", ""},
        {"no_ling_json", "error.ling.not_a_package", ""},
        {"over_64mib", "error.ling.not_a_package", ""},
        {"exactly_64mib", "error.ling.bad_package", "unexpected file filler"},
        {"entries_4000", "error.ling.bad_package", "unexpected file x00000"},
        {"entries_4001", "error.ling.bad_package", "too many files"},
        {"format2", "error.ling.newer_format", ""},
        {"no_format", "error.ling.bad_package", "ling.json: *"},
        {"repeated_key", "error.ling.bad_package", "ling.json: *"},
        {"id_tabby", "error.ling.bad_package", "id \"tabby\""},
        {"id_upper", "error.ling.bad_package", "id \"Tabby\""},
        {"id_empty", "error.ling.bad_package", "id \"\""},
        {"id_long", "error.ling.bad_package", "id \"" + std::string(33, 'a') + "\""},
        {"name_empty_value", "error.ling.bad_package", "ling.json: no name"},
        {"name_long_key", "error.ling.bad_package", "ling.json: no name"},
        {"name_long_value", "error.ling.bad_package", "ling.json: no name"},
        {"no_run_clip", "error.ling.bad_package", "unexpected file run_000.webp"},
        {"walk_1000", "error.ling.bad_package", "unexpected file walk_1000.webp"},
        {"walk_7", "error.ling.bad_package", "unexpected file walk_7.webp"},
        {"hostile_dotdot", "error.ling.bad_package", "unexpected file ../walk_000.webp"},
        {"hostile_absolute", "error.ling.bad_package", "unexpected file /walk_000.webp"},
        {"hostile_backslash", "error.ling.bad_package", "unexpected file ..\\walk_000.webp"},
        {"hostile_folder", "error.ling.bad_package", "unexpected file walk/walk_000.webp"},
        {"missing_frame", "error.ling.bad_package", "frames [34" + counts_tail + ", expected [35" + counts_tail},
        {"frame_wide", "error.ling.bad_package", "walk_000.webp: 1025\u00D78"},
        {"frame_narrow", "error.ling.bad_package", "walk_001.webp: 39\u00D730"},
        {"frame_opaque", "error.ling.frame_no_alpha", "walk_001.webp"},
        {"thumb_opaque", "error.ling.frame_no_alpha", "thumb.webp"},
        {"no_thumb", "error.ling.bad_package", "no thumb.webp"},
        {"bomb", "error.ling.bad_package", "more than 128 MiB unpacked"},
    };
    for (const Case& c : cases) {
        auto ling = import(c.fixture);
        ASSERT_FALSE(ling.ok()) << c.fixture;
        EXPECT_EQ(ling.error().key(), c.key) << c.fixture;
        // What the package holds is blamed; not being a package or being too new is not.
        const std::string_view key = c.key;
        // Only bad_package and frame_ keys blame the contents; refused_for_contents must agree.
        const bool contents = key == "error.ling.bad_package" || key.starts_with("error.ling.frame_");
        EXPECT_EQ(imported::refused_for_contents(ling.error()), contents) << c.fixture;
        const std::string* detail = ling.error().param("detail");
        const std::string got = detail ? *detail : "";
        // A trailing "*" turns the expected detail into a prefix.
        if (c.detail.ends_with('*'))
            EXPECT_TRUE(got.starts_with(c.detail.substr(0, c.detail.size() - 1))) << c.fixture << ": " << got;
        else
            EXPECT_EQ(got, c.detail) << c.fixture;
    }
    // Nothing was written by any of them.
    EXPECT_FALSE(fs::exists(lings()));
}

// What the frames take decoded is checked from the first frame's size, before any frame is decoded.
TEST_F(LingPackages, TheDecodedSizeIsBounded) {
    // 257 frames of 1024 x 1024 at 4 bytes each come to 1028 MiB, over kMaxDecodedFormBytes, whose
    // limit is reported in MiB by shifting right 20 bits.
    auto over = import("over_decoded_budget");
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), Message("error.ling.too_large")
                                .with("frames", "257")
                                .with("width", "1024")
                                .with("height", "1024")
                                .with("size", "1028")
                                .with("limit", std::to_string(kMaxDecodedFormBytes >> 20)));
    EXPECT_FALSE(fs::exists(lings()));

    // A package at the budget is accepted, so the bound admits equality.
    auto at = import("at_decoded_budget");
    ASSERT_TRUE(at.ok()) << at.error().display();
    EXPECT_TRUE(store::is_installed(lings(), "fox"));
}

TEST_F(LingPackages, AcceptedVariants) {
    // All five import into one lings folder, so the fox imports replace one another in turn.
    for (const char* name : {"format0", "id_fox_2", "thumb_1024", "with_run", "name_en_x"}) {
        auto ling = import(name);
        EXPECT_TRUE(ling.ok()) << name << ": " << (ling.ok() ? "" : ling.error().display());
    }
    // The listing is ordered by id, one entry for each installed folder.
    auto fox_2 = store::installed_lings(lings());
    ASSERT_EQ(fox_2.size(), 2u);
    EXPECT_EQ(fox_2[0].id, "fox");
    EXPECT_EQ(fox_2[0].name, (NameMap{{"en", "Fox"}}));  // name_en_x was the last "fox": "x" dropped
    EXPECT_EQ(fox_2[1].id, "fox_2");
    EXPECT_TRUE(fs::exists(lings() / "fox" / "walk_002.webp"));
}

TEST_F(LingPackages, ReimportAndReplacement) {
    auto first = import("good");
    ASSERT_TRUE(first.ok());
    const std::string info = testing::file_text(lings() / "fox" / "ling.json");
    auto again = import("good");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->package, first->package);
    // A second import of the same package leaves ling.json byte for byte the same.
    EXPECT_EQ(testing::file_text(lings() / "fox" / "ling.json"), info);

    auto other = import("other_fox");
    ASSERT_TRUE(other.ok()) << other.error().display();
    EXPECT_NE(other->package, first->package);
    // Replacement leaves exactly the new package's files: the old walk_002.webp is gone, and no
    // staging folder is left.
    EXPECT_EQ(files_in(lings() / "fox"),
              (std::set<std::string>{"form.json", "ling.json", "thumb.webp", "walk_000.webp", "walk_001.webp"}));
    EXPECT_EQ(files_in(lings()), std::set<std::string>{"fox"});
}

TEST_F(LingPackages, ListingAndRemoving) {
    ASSERT_TRUE(import("id_fox_2").ok());
    ASSERT_TRUE(import("good").ok());
    fs::create_directories(lings() / "Bad-Id");
    testing::write_file(lings() / "Bad-Id" / "form.json", "{}");
    fs::create_directories(lings() / "no_form");
    fs::create_directories(lings() / "broken");
    testing::write_file(lings() / "broken" / "form.json", "{}");
    testing::write_file(lings() / "broken" / "ling.json", "not json");
    testing::write_file(lings() / "broken" / "thumb.webp", "x");

    std::vector<std::string> ids;
    for (const auto& ling : store::installed_lings(lings())) ids.push_back(ling.id);
    // Folders with an invalid id, no form.json or an unreadable ling.json are left out of the
    // listing.
    EXPECT_EQ(ids, (std::vector<std::string>{"fox", "fox_2"}));

    EXPECT_EQ(remove_ling(lings(), "Bad-Id").error().key(), "error.ling.unknown");
    EXPECT_EQ(remove_ling(lings(), "no_form").error().key(), "error.ling.unknown");
    EXPECT_EQ(remove_ling(lings(), "tabby").error().key(), "error.ling.unknown");
    // broken is not listed but can still be removed, since it has a form.json.
    EXPECT_TRUE(remove_ling(lings(), "broken").ok());
    EXPECT_TRUE(remove_ling(lings(), "fox").ok());
    EXPECT_FALSE(fs::exists(lings() / "fox"));
    // A lings folder that does not exist lists nothing rather than failing.
    EXPECT_TRUE(store::installed_lings(fs::path(dir_.path() / "nowhere")).empty());
}

TEST_F(LingPackages, FilesThatAreNoPackages) {
    // Neither a folder with the .ling suffix nor a path that does not exist counts as a package.
    fs::create_directories(dir_.path() / "x.ling");
    for (const fs::path& path : {dir_.path() / "x.ling", dir_.path() / "missing.ling"}) {
        auto ling = import_file(lings(), path);
        ASSERT_FALSE(ling.ok());
        EXPECT_EQ(ling.error().key(), "error.ling.not_a_package") << path;
    }
}

TEST(LingPackageParts, FrameNamesAndNameCleaning) {
    struct Case {
        std::string_view name;
        std::optional<std::pair<std::size_t, std::size_t>> want;
    };
    // A name gives a slot number (walk 0, run 9, slowdown 10) and an index. The index must be
    // exactly three characters, and a leading plus may be one of them. Only top-level .webp names
    // of known clips parse.
    const Case cases[] = {
        {"walk_000.webp", std::pair<std::size_t, std::size_t>{0, 0}},
        {"slowdown_044.webp", std::pair<std::size_t, std::size_t>{10, 44}},
        {"run_+12.webp", std::pair<std::size_t, std::size_t>{9, 12}},
        {"walk_1000.webp", std::nullopt},
        {"walk_7.webp", std::nullopt},
        {"walk_00a.webp", std::nullopt},
        {"jump_000.webp", std::nullopt},
        {"walk_000.png", std::nullopt},
        {"../walk_000.webp", std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = imported::parse_frame_name(c.name);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
        if (got) EXPECT_EQ(std::pair(got->slot, got->index), *c.want) << c.name;
    }
    // Entries whose key is "x" or an 11-character key are dropped, and so are values that are
    // empty or 33 characters long. Values with DEL or U+0085 go too. A 32-character value stays.
    const NameMap names{{"en", "Fox"},          {"x", "Y"},          {"zh-CN", "狐狸"},
                        {"de", ""},             {"toolongkey1", "Z"}, {"fr", std::string(33, 'f')},
                        {"ko", "\x7f" "bad"},   {"ja", "キツネ\u0085"}, {"pt", std::string(32, 'p')}};
    EXPECT_EQ(imported::clean_names(names),
              (NameMap{{"en", "Fox"}, {"pt", std::string(32, 'p')}, {"zh-CN", "狐狸"}}));
    // The digest is given as lowercase hex.
    EXPECT_EQ(imported::package_digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// A mover whose steps can be made to fail; the others go to the system.
class FailingMover final : public platform::FolderMover {
public:
    // Each flag makes one step fail with its own error; with all three false, every call goes to
    // the system mover.
    bool exchange_unsupported = false;
    bool exchange_fails = false;
    bool move_new_fails = false;

    SysStatus exchange(const fs::path& a, const fs::path& b) override {
        // EOPNOTSUPP reports that exchange is not available, which sends the importer to move_new,
        // as the test below shows.
        if (exchange_unsupported) return SysError{"renameat2", a.string(), EOPNOTSUPP, "not here"};
        if (exchange_fails) return SysError{"renameat2", a.string(), ENOSPC, "no space left"};
        return system().exchange(a, b);
    }
    SysStatus move_new(const fs::path& from, const fs::path& to) override {
        if (move_new_fails) return SysError{"renameat2", from.string(), EIO, "input/output error"};
        return system().move_new(from, to);
    }
    SysStatus move(const fs::path& from, const fs::path& to) override { return system().move(from, to); }
    SysStatus flush(const fs::path& path) override { return system().flush(path); }

private:
    // The real mover, used for every step that is not made to fail.
    static platform::FolderMover& system() { return platform::system_folder_mover(); }
};

TEST_F(LingPackages, AFailedMoveKeepsTheInstalledLing) {
    ASSERT_TRUE(import("good").ok());
    const std::string old_info = testing::file_text(lings() / "fox" / "ling.json");
    const std::string replacement = bytes_of("other_fox");

    FailingMover failing;
    failing.exchange_fails = true;
    // A failed exchange gives save_failed, with the system message as detail, and the installed
    // fox keeps its old ling.json.
    auto swapped = imported::import_package(lings(), replacement, failing);
    ASSERT_FALSE(swapped.ok());
    EXPECT_EQ(swapped.error().key(), "error.ling.save_failed");
    EXPECT_EQ(*swapped.error().param("detail"), "no space left");
    EXPECT_EQ(testing::file_text(lings() / "fox" / "ling.json"), old_info);
    EXPECT_EQ(files_in(lings()), std::set<std::string>{"fox"}) << "the staged copy goes";

    FailingMover no_exchange;
    no_exchange.exchange_unsupported = true;
    no_exchange.move_new_fails = true;
    // With exchange unsupported the importer moves the new copy with move_new; when that fails
    // too, the old ling still survives.
    auto fallback = imported::import_package(lings(), replacement, no_exchange);
    ASSERT_FALSE(fallback.ok());
    EXPECT_EQ(testing::file_text(lings() / "fox" / "ling.json"), old_info);
    EXPECT_EQ(files_in(lings()), std::set<std::string>{"fox"});

    no_exchange.move_new_fails = false;
    // The same path with the move allowed: the replacement lands, and only fox remains.
    auto moved = imported::import_package(lings(), replacement, no_exchange);
    ASSERT_TRUE(moved.ok()) << moved.error().display();
    EXPECT_NE(testing::file_text(lings() / "fox" / "ling.json"), old_info);
    EXPECT_EQ(files_in(lings()), std::set<std::string>{"fox"});

    // The first import of an id moves in without replacing anything.
    ASSERT_TRUE(imported::import_package(lings(), bytes_of("id_fox_2"), failing).ok());
    EXPECT_TRUE(store::is_installed(lings(), "fox_2"));
}

}  // namespace
}  // namespace brisklet::modules::pet
