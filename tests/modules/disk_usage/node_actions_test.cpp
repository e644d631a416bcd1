#include "modules/disk_usage/node_actions.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <iterator>
#include <optional>
#include <set>
#include <thread>
#include <variant>

#include "core/disk/targets.h"
#include "core/text.h"
#include "platform/disk_places.h"
#include "platform/identity.h"
#include "platform/path_text.h"
#include "platform/trash.h"
#include "tests/support/file_text.h"
#include "tests/modules/disk_usage/disk_fixture.h"
#include "tests/support/private_mounts.h"
#include "tests/support/scoped_env.h"

using namespace brisklet;
using namespace brisklet::testing;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1 << 20;

// A scanned home folder: documents with a development folder, a 5 MiB folder, an application
// bundle, a cache, a few small files.
class ScannedHome : public ::testing::Test {
protected:
    void SetUp() override {
        write_bytes(home / "Documents/proj/node_modules/big.bin", 2 * kMiB);
        write_bytes(home / "Documents/report.pdf", kMiB);
        write_bytes(home / "five/one.bin", kMiB);
        write_bytes(home / "five/four.bin", 4 * kMiB);
        write_bytes(home / "Tool.app/inner/x.bin", kMiB);
        write_bytes(home / ".cache/c.bin", kMiB);
        for (const char* name : {"a", "b"}) write_bytes(home / name, 10);
        host.save_folders({home.native()});
        host.start();
        const auto started = host.call("start_scan", Json{{"target", disk::folder_target_id(home.native())}});
        ASSERT_TRUE(started.ok()) << started.error().to_json().dump();
        const Json summary = host.call("summary").value();
        ASSERT_EQ(summary["state"], "done") << summary.dump();
    }

    // The id of a node by its names below the root.
    std::uint32_t id(const std::string& relative) {
        std::uint32_t at = 0;
        std::string rest = relative;
        while (!rest.empty()) {
            const auto slash = rest.find('/');
            const std::string name = rest.substr(0, slash);
            rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
            bool found = false;
            const Json rows = host.call("children", Json{{"node", at}}).value();
            for (const auto& row : rows) {
                if (row["name"] == name) {
                    at = row["id"].get<std::uint32_t>();
                    found = true;
                }
            }
            if (!found) ADD_FAILURE() << "no node " << relative;
        }
        return at;
    }
    std::uint32_t bucket() {
        const Json rows = host.call("children", Json{{"node", 0u}}).value();
        for (const auto& row : rows)
            if (row["kind"] == "small_files") return row["id"].get<std::uint32_t>();
        ADD_FAILURE() << "no bucket";
        return 0;
    }
    Json node(std::uint32_t n) { return host.call("node", Json{{"node", n}}).value(); }

    TempDir dir;
    fs::path home = dir / "home";
    ScopedEnv home_env{"HOME", home.string()};
    ScopedEnv data_env{"XDG_DATA_HOME", (dir / "data").string()};
    ScopedEnv config_env{"XDG_CONFIG_HOME", (dir / "config").string()};
    DiskHost host;
};

TEST_F(ScannedHome, PathPreviewAndCheckShown) {
    const std::string report = (home / "Documents/report.pdf").string();
    struct Case {
        const char* method;
        Json args;
        Result<Json> want;
    };
    const Case kCases[] = {
        {"check_shown", Json{{"path", report}}, Message("error.search.not_shown")},  // nothing previewed yet
        {"path", Json{{"node", 0u}}, Json{{"path", home.string()}}},
        {"path", Json{{"node", bucket()}}, Message("error.disk.no_path")},
        {"path", Json{{"node", 100000u}}, Message("error.disk.unknown_node").with("node", "100000")},
        {"preview", Json{{"node", id("Documents")}}, Message("error.disk.no_path")},
        {"check_shown", Json{{"path", report}}, Message("error.search.not_shown")},
        {"preview", Json{{"node", id("Documents/report.pdf")}}, Json{{"path", report}}},
        {"check_shown", Json{{"path", report}}, Json::object()},
        {"check_shown", Json{{"path", (home / "Documents//./report.pdf").string()}}, Json::object()},
        {"check_shown", Json{{"path", "/" + report + "/"}}, Json::object()},
        {"check_shown", Json{{"path", (home / "DOCUMENTS/report.pdf").string()}}, Message("error.search.not_shown")},
        {"check_shown", Json{{"path", (home / "Documents\\report.pdf").string()}}, Message("error.search.not_shown")},
        {"check_shown", Json{{"path", "Documents/report.pdf"}}, Message("error.search.not_shown")},
        {"check_shown", Json{{"node", 1u}}, Message("error.module.bad_args")},
    };
    for (const auto& c : kCases) {
        const auto got = host.call(c.method, c.args);
        SCOPED_TRACE(std::string(c.method) + " " + c.args.dump());
        ASSERT_EQ(got.ok(), c.want.ok());
        if (got.ok())
            EXPECT_EQ(got.value(), c.want.value());
        else if (c.want.error().key() == "error.module.bad_args")
            EXPECT_EQ(got.error().key(), "error.module.bad_args");
        else
            EXPECT_EQ(got.error(), c.want.error());
    }
}

// The blocks a folder itself takes.
std::uint64_t own_blocks(const fs::path& folder) {
    struct stat st {};
    return lstat(folder.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
}

TEST_F(ScannedHome, TrashDetachesTheNodeOrLeavesAllAsItWas) {
    const std::uint32_t five = id("five");
    const std::uint32_t one = id("five/one.bin");
    const Json before = node(five);
    const Json root_before = node(0);
    const std::uint64_t folder_blocks = own_blocks(home / "five");
    EXPECT_EQ(before["size"], 5 * kMiB + folder_blocks);
    EXPECT_EQ(host.call("trash", Json{{"node", one}}).value(), (Json{{"freed", kMiB}}));
    EXPECT_FALSE(fs::exists(home / "five/one.bin"));
    const Json after = node(five);
    EXPECT_EQ(after["size"], 4 * kMiB + folder_blocks);
    EXPECT_EQ(after["items"].get<std::uint64_t>(), before["items"].get<std::uint64_t>() - 1);
    EXPECT_EQ(node(0)["size"].get<std::uint64_t>(), root_before["size"].get<std::uint64_t>() - kMiB);
    EXPECT_EQ(host.call("node", Json{{"node", one}}).error(), Message("error.disk.unknown_node").with("node", std::to_string(one)));

    // Inside an application bundle: protected, nothing moves and no size changes.
    const std::uint32_t inner = id("Tool.app/inner/x.bin");
    const std::string inner_path = (home / "Tool.app/inner/x.bin").string();
    EXPECT_EQ(host.call("trash", Json{{"node", inner}}).error(), Message("error.disk.protected").with("path", inner_path));
    EXPECT_TRUE(fs::exists(inner_path));
    EXPECT_EQ(node(0)["size"].get<std::uint64_t>(), root_before["size"].get<std::uint64_t>() - kMiB);
    EXPECT_EQ(host.call("trash", Json{{"node", bucket()}}).error(), Message("error.disk.no_path"));
}

// A home holding a folder whose name has the byte 0xff in it, as an old archive or another
// system's disk may bring: a 2 MiB file in it and a copy of that file beside the folder.
class ByteNamedFolder : public ::testing::Test {
protected:
    void SetUp() override {
        write_bytes(bad / "copy\xff.bin", 2 * kMiB);
        write_bytes(home / "copy.bin", 2 * kMiB);
        host.save_folders({home.native()});
        host.start();
        ASSERT_TRUE(host.call("start_scan", Json{{"target", disk::folder_target_id(home.native())}}).ok());
        ASSERT_EQ(host.call("summary").value()["state"], "done");
        auto& shared = *host.module().shared();
        shared.open = [this](const fs::path& path) -> Status {
            acted.push_back("open " + path.native());
            return {};
        };
        shared.reveal = [this](std::string_view path) -> Status {
            acted.push_back("reveal " + std::string(path));
            return {};
        };
    }

    // The id of the child of `parent` shown under `name`.
    std::uint32_t child(std::uint32_t parent, std::string_view name) {
        const Json rows = host.call("children", Json{{"node", parent}}).value();
        for (const auto& row : rows)
            if (row["name"] == name) return row["id"].get<std::uint32_t>();
        ADD_FAILURE() << "no child " << name;
        return 0;
    }

    TempDir dir;
    fs::path home = dir / "home";
    fs::path bad = home / "bad\xffname";
    ScopedEnv home_env{"HOME", home.string()};
    ScopedEnv data_env{"XDG_DATA_HOME", (dir / "data").string()};
    ScopedEnv config_env{"XDG_CONFIG_HOME", (dir / "config").string()};
    DiskHost host{[](std::string name, std::function<void()> body) -> SysResult<platform::WorkerThread> {
        if (!is_thread(name, "disk-scan") && !is_thread(name, "duplicates"))
            return platform::start_thread(std::move(name), std::move(body));
        body();
        return platform::WorkerThread();
    }};
    std::vector<std::string> acted;
};

// What a command prints (arguments are the test's own paths, without quotes).
std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buf[4096];
        while (std::fgets(buf, sizeof buf, pipe)) out += buf;
        ::pclose(pipe);
    }
    return out;
}

TEST_F(ByteNamedFolder, ShownAsTextActedOnByItsBytes) {
    const std::uint32_t folder = child(0, "bad\uFFFDname");
    const std::uint32_t file = child(folder, "copy\uFFFD.bin");
    const fs::path file_path = bad / "copy\xff.bin";
    EXPECT_EQ(host.call("node", Json{{"node", file}}).value()["path"], "bad\uFFFDname/copy\uFFFD.bin");

    // A page path: the bytes percent-encoded, so it names the item when it comes back.
    const std::string page = platform::file_uri(file_path.native());
    struct Case {
        const char* method;
        std::uint32_t node;
        Json want;
        const char* acted;  // what the fake was handed, or nothing
    };
    const Case kCases[] = {
        {"path", folder, Json{{"path", platform::file_uri(bad.native())}}, nullptr},
        {"reveal", folder, Json::object(), "reveal "},
        {"open", file, Json::object(), "open "},
        {"preview", file, Json{{"path", page}}, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.method);
        acted.clear();
        EXPECT_EQ(host.call(c.method, Json{{"node", c.node}}).value(), c.want);
        if (c.acted) {
            EXPECT_EQ(acted, std::vector<std::string>{c.acted + (c.node == folder ? bad : file_path).native()});
        }
    }
    EXPECT_TRUE(page.ends_with("/bad%FFname/copy%FF.bin")) << page;
    EXPECT_EQ(host.call("check_shown", Json{{"path", page}}).value(), Json::object());
    EXPECT_EQ(host.call("check_shown", Json{{"path", utf8_lossy(file_path.native())}}).error(),
              Message("error.search.not_shown"));

    // The preview window's Open and Show in file manager name the file by the page path it was
    // handed out under: acted on by its bytes; any other path, or the file once another one is
    // previewed, is refused and nothing is handed on.
    struct ShownCase {
        const char* method;
        std::string path;
        std::optional<std::string> acted;
    };
    const auto try_shown = [&](const ShownCase& c) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        acted.clear();
        const auto got = host.call(c.method, Json{{"path", c.path}});
        if (c.acted) {
            EXPECT_EQ(got.value(), Json::object());
            EXPECT_EQ(acted, std::vector<std::string>{*c.acted});
        } else {
            EXPECT_EQ(got.error(), Message("error.search.not_shown"));
            EXPECT_TRUE(acted.empty());
        }
    };
    for (const auto& c : {ShownCase{"open", page, "open " + file_path.native()},
                          ShownCase{"reveal", page, "reveal " + file_path.native()},
                          ShownCase{"open", utf8_lossy(file_path.native()), std::nullopt},
                          ShownCase{"reveal", bad.native(), std::nullopt}})
        try_shown(c);
    ASSERT_TRUE(host.call("preview", Json{{"node", child(0, "copy.bin")}}).ok());
    try_shown({"open", page, std::nullopt});
    try_shown({"open", (home / "copy.bin").native(), "open " + (home / "copy.bin").native()});
    EXPECT_EQ(host.call("trash", Json{{"path", (home / "copy.bin").native()}}).error().key(), "error.module.bad_args")
        << "only open and reveal take the previewed file's path";

    // The duplicate search reads the file by its bytes and finds the copy beside the folder.
    ASSERT_TRUE(host.call("find_duplicates").ok());
    const Json status = host.call("duplicates").value();
    ASSERT_EQ(status["total_groups"], 1) << status.dump();
    std::set<std::string> rows;
    for (const auto& f : status["groups"][0]["files"]) rows.insert(f["path"].get<std::string>());
    EXPECT_EQ(rows, (std::set<std::string>{"copy.bin", "bad\uFFFDname/copy\uFFFD.bin"}));
}

TEST_F(ByteNamedFolder, MovesToTheTrashUnderItsOwnName) {
    const std::uint32_t folder = child(0, "bad\uFFFDname");
    // The file's bytes and the folder's own blocks, as du counts the folder.
    struct stat folder_stat {};
    ASSERT_EQ(::stat(bad.c_str(), &folder_stat), 0);
    const std::uint64_t folder_blocks = static_cast<std::uint64_t>(folder_stat.st_blocks) * 512;
    EXPECT_EQ(host.call("trash", Json{{"node", folder}}).value(), (Json{{"freed", 2 * kMiB + folder_blocks}}));
    EXPECT_FALSE(fs::exists(bad));
    const fs::path trash = dir / "data/Trash";
    EXPECT_TRUE(fs::exists(trash / "files/bad\xffname/copy\xff.bin"));
    const std::string info = file_text(trash / "info/bad\xffname.trashinfo");
    const std::string want = "[Trash Info]\nPath=" + percent_encode(home.native(), "/") + "/bad%FFname\n";
    EXPECT_TRUE(info.starts_with(want + "DeletionDate=")) << info;
    EXPECT_EQ(host.call("node", Json{{"node", folder}}).error().key(), "error.disk.unknown_node");

    if (::access("/usr/bin/trash-list", X_OK) != 0) GTEST_SKIP() << "needs trash-list (trash-cli)";
    // trash-list reads the same information file and shows the byte as U+FFFD.
    const std::string listed = output_of("/usr/bin/trash-list");
    EXPECT_NE(listed.find(" " + home.native() + "/bad\uFFFDname\n"), std::string::npos) << listed;
}

// A mount table of the test's own.
struct TestMounts final : RunningPlaces {
    std::string table;

    std::string mountinfo() const override { return table; }
    void mount(const fs::path& at) { table += "50 21 8:33 / " + at.native() + " rw - ext4 /dev/sdc1 rw\n"; }
};

// The folder as a scan lists it; links are left out.
// The folder as a walk records it: blocks on disk, inodes and last writes.
scan::RawFolder listed(const fs::path& folder) {
    struct stat self {};
    ::lstat(folder.c_str(), &self);
    scan::RawFolder out;
    out.name = folder.filename().native();
    out.own_size = static_cast<std::uint64_t>(self.st_blocks) * 512;
    out.inode = self.st_ino;
    out.device = self.st_dev;
    out.modified = static_cast<std::uint64_t>(self.st_mtime);
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_symlink()) continue;
        if (entry.is_directory()) {
            out.folders.push_back(listed(entry.path()));
        } else {
            struct stat st {};
            ::lstat(entry.path().c_str(), &st);
            out.files.push_back({entry.path().filename().native(), static_cast<std::uint64_t>(st.st_blocks) * 512,
                                 static_cast<std::uint64_t>(st.st_mtime), st.st_ino});
        }
    }
    return out;
}

// A finished scan of "/" as the startup disk gives it: the usual top-level folders (only names,
// nothing on disk) and the test's folder, which holds the home folder (reached by $HOME through a
// link), its trash, a volume mounted at vol with its own trash folders, and ordinary folders.
class ScannedStartupDisk : public ::testing::Test {
protected:
    void SetUp() override {
        for (const std::string& file : std::vector<std::string>{"users/me/junk/a.bin", "users/me/.local/share/Trash/files/old.iso",
              "users/me/.local/share/Trash/files/old folder/x.bin", "users/shared/s.bin", "userswork/w.bin",
              "vol/stuff/data.bin", "vol/.Trash-" + uid + "/files/v.bin", "vol/.Trash/" + uid + "/files/t.bin",
              "vol2/b.bin", "later/l.bin"})
            write_bytes(dir / file, 4096);
        fs::create_directory_symlink(dir / "users", dir / "via");
        mounts.table = "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
        mounts.mount(dir / "vol");
        host.start();
        auto& shared = *host.module().shared();
        shared.places = &mounts;
        // The tree names real system folders: whatever the rules let through, only the test's own
        // items are really moved.
        shared.move_to_trash = [here = dir.path().native()](const platform::ScannedItem& item,
                                                            const platform::KeptCopies& kept,
                                                            const platform::TrashWatch* watch) {
            std::string path = item.root;
            for (const std::string& name : item.names) path += (path.ends_with('/') ? "" : "/") + name;
            if (path.starts_with(here + "/")) return platform::trash_scanned_item_watched(item, kept, watch);
            ADD_FAILURE() << "would have moved " << path;
            platform::TrashOutcome refused;
            refused.error = SysError{"", "", 0, "outside the test's folder"};
            return refused;
        };

        std::map<std::string, scan::RawFolder> top;
        for (const char* name : {"var", "run", "home", "root", "mnt", "media", "srv", "tmp", "lost+found", "usr",
                                 "etc", "opt", "boot"})
            top[name].name = name;
        // The test's folder with the folders above it, as far as "/".
        scan::RawFolder chain = listed(dir.path());
        for (fs::path at = dir.path().parent_path(); at.has_relative_path(); at = at.parent_path()) {
            scan::RawFolder outer;
            outer.name = at.filename().native();
            outer.folders.push_back(std::move(chain));
            chain = std::move(outer);
        }
        top[chain.name] = std::move(chain);
        scan::RawFolder root;
        for (auto& [name, folder] : top) root.folders.push_back(std::move(folder));
        root.files.push_back({"initrd.img", 4096, 0});

        auto result = std::make_shared<modules::disk_usage::ScanResult>();
        result->tree = scan::ScanTree("/");
        ASSERT_TRUE(result->tree.add_folder(std::move(root)).ok());
        std::lock_guard guard(shared.scan_lock);
        shared.scan = modules::disk_usage::ScanDone{std::move(result)};
    }

    // The node at an absolute path, found by its names from the root.
    std::uint32_t node_at(const fs::path& path) {
        auto& shared = *host.module().shared();
        std::lock_guard guard(shared.scan_lock);
        const auto& tree = std::get<modules::disk_usage::ScanDone>(shared.scan).result->tree;
        std::uint32_t at = 0;
        for (const auto& name : path.relative_path()) {
            const auto children = tree.node(at).children;
            const auto found = std::find_if(children.begin(), children.end(),
                                            [&](std::uint32_t child) { return tree.node(child).name == name.native(); });
            if (found == children.end()) {
                ADD_FAILURE() << "no node " << path;
                return 0;
            }
            at = *found;
        }
        return at;
    }

    TempDir dir;
    std::string uid = *platform::current_user_sid();
    ScopedEnv home_env{"HOME", (dir / "via/me").string()};
    ScopedEnv data_env{"XDG_DATA_HOME", (dir / "via/me/.local/share").string()};
    ScopedEnv config_env{"XDG_CONFIG_HOME", (dir / "config").string()};
    TestMounts mounts;
    DiskHost host;
};

TEST_F(ScannedStartupDisk, TrashRefusesFoldersThatHoldTheSystemTogether) {
    enum class Want { protected_, in_trash, moved };
    struct Case {
        fs::path path;
        Want want;
    };
    const fs::path here = dir.path();
    const fs::path trash = here / "users/me/.local/share/Trash";
    const Case kCases[] = {
        {"/var", Want::protected_},
        {"/run", Want::protected_},
        {"/home", Want::protected_},
        {"/root", Want::protected_},
        {"/mnt", Want::protected_},
        {"/media", Want::protected_},
        {"/srv", Want::protected_},
        {"/tmp", Want::protected_},
        {"/lost+found", Want::protected_},
        {"/usr", Want::protected_},
        {"/boot", Want::protected_},
        {"/initrd.img", Want::protected_},
        {here / "users", Want::protected_},  // holds the home folders; $HOME names it through a link
        {here / "users/me", Want::protected_},
        {here / "vol", Want::protected_},  // a mount point
        {here / ("vol/.Trash-" + uid), Want::protected_},
        {here / ("vol/.Trash/" + uid), Want::protected_},
        {trash, Want::protected_},
        {trash / "files/old.iso", Want::in_trash},
        {trash / "files/old folder", Want::in_trash},
        {here / ("vol/.Trash-" + uid + "/files/v.bin"), Want::in_trash},
        {here / ("vol/.Trash/" + uid + "/files/t.bin"), Want::in_trash},
        {here / "users/me/junk", Want::moved},
        {here / "users/shared", Want::moved},
        {here / "userswork", Want::moved},
        {here / "vol/stuff", Want::moved},
        {here / "vol2", Want::moved},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path.native());
        const std::uint32_t id = node_at(c.path);
        ASSERT_NE(id, 0u);
        const Result<Json> record = host.call("node", Json{{"node", id}});
        ASSERT_TRUE(record.ok()) << record.error().to_json().dump();
        EXPECT_EQ(record.value()["protected"], c.want != Want::moved);
        const Result<Json> trashed = host.call("trash", Json{{"node", id}});
        const Json got = trashed.ok() ? trashed.value() : trashed.error().to_json();
        switch (c.want) {
            case Want::protected_:
                EXPECT_EQ(got, Message("error.disk.protected").with("path", c.path.native()).to_json());
                if (c.path.native().starts_with(here.native())) {
                    EXPECT_TRUE(fs::exists(c.path));
                }
                break;
            case Want::in_trash:
                EXPECT_EQ(got, Message("error.disk.in_trash").with("path", c.path.native()).to_json());
                EXPECT_TRUE(fs::exists(c.path));
                break;
            case Want::moved:
                EXPECT_TRUE(got.contains("freed")) << got.dump();
                EXPECT_FALSE(fs::exists(c.path));
                EXPECT_TRUE(fs::exists(trash / "files" / c.path.filename()));
                break;
        }
    }

    // Largest files marks the files in a trash folder, not the others.
    std::map<std::string, bool> marked;
    const Json rows = host.call("large_files").value();
    for (const Json& row : rows) marked[row["path"].get<std::string>()] = row["protected"].get<bool>();
    const auto shown = [&](const fs::path& path) { return path.relative_path().native(); };
    EXPECT_EQ(marked.at(shown(trash / "files/old.iso")), true);
    EXPECT_EQ(marked.at(shown(here / ("vol/.Trash/" + uid + "/files/t.bin"))), true);
    EXPECT_EQ(marked.at(shown(here / "later/l.bin")), false);
}

TEST_F(ScannedStartupDisk, MountedAfterTheScanIsRefusedAtTheRequest) {
    const std::uint32_t later = node_at(dir / "later");
    EXPECT_EQ(host.call("node", Json{{"node", later}}).value()["protected"], false);
    mounts.mount(dir / "later");
    EXPECT_EQ(host.call("trash", Json{{"node", later}}).error(),
              Message("error.disk.protected").with("path", (dir / "later").native()));
    EXPECT_TRUE(fs::exists(dir / "later/l.bin"));
    EXPECT_EQ(host.call("node", Json{{"node", later}}).value()["protected"], true);
}

TEST_F(ScannedHome, ActionsOnADriveThatStoppedAnswerAndTheTreeChangesOnlyOnATimelyMove) {
    auto& shared = *host.module().shared();
    const std::uint32_t one = id("five/one.bin");
    const std::uint32_t four = id("five/four.bin");
    const std::string one_path = (home / "five/one.bin").string();
    const Json five_before = node(id("five"));
    const Message stopped = modules::disk_usage::not_answering(one_path);
    const Message not_moved = modules::disk_usage::trash_not_answering(one_path);
    EXPECT_EQ(not_moved.key(), "error.disk.trash_not_answering");

    // The drive stopped before the request: nothing of the item is touched.
    std::vector<std::string> asked;
    shared.drive_answers = [&](const std::string& path) {
        asked.push_back(path);
        return false;
    };
    for (const char* method : {"trash", "open", "reveal", "preview"}) {
        const auto got = host.call(method, Json{{"node", one}});
        ASSERT_FALSE(got.ok()) << method << " " << got.value().dump();
        EXPECT_EQ(got.error(), std::string_view(method) == "trash" ? not_moved : stopped) << method;
    }
    EXPECT_EQ(asked, std::vector<std::string>(4, one_path));
    EXPECT_EQ(host.call("path", Json{{"node", one}}).value()["path"], one_path);
    EXPECT_TRUE(fs::exists(one_path));

    // The drive stops during the move: each call answers after the deadline, a stuck move's
    // worker is replaced until the stuck moves fill the fixed pool, one thread per item however
    // often it is asked, and the other calls keep answering.
    const char* const stuck[] = {"five/one.bin", "five/four.bin", "Documents/report.pdf", ".cache/c.bin",
                                 "Documents/proj/node_modules/big.bin", "Documents/proj", "Documents/proj/node_modules", ".cache"};
    static_assert(std::size(stuck) == modules::disk_usage::kActionThreads);
    std::vector<std::uint32_t> stuck_ids;
    for (const char* item : stuck) stuck_ids.push_back(id(item));
    const std::uint32_t past_cap = id("Tool.app/inner/x.bin");  // (the views read the gated table too)
    // Each item's drive answers the look before its press, and not the look at its stuck move.
    shared.drive_answers = [looks = std::make_shared<std::map<std::string, int>>()](const std::string& path) {
        return (*looks)[path]++ % 2 == 0;
    };
    shared.action_deadline = std::chrono::milliseconds(100);
    shared.trash_no_progress = std::chrono::milliseconds(100);
    const auto gated = std::make_shared<GatedPlaces>();
    shared.places = gated.get();
    for (std::size_t i = 0; i < stuck_ids.size(); ++i)
        EXPECT_EQ(host.call("trash", Json{{"node", stuck_ids[i]}}).error(),
                  modules::disk_usage::trash_not_answering((home / stuck[i]).string()));
    gated->wait_held(modules::disk_usage::kActionThreads);
    EXPECT_EQ(host.call("trash", Json{{"node", one}}).error(), not_moved) << "asked again, behind its stuck move";
    EXPECT_EQ(host.call("trash", Json{{"node", past_cap}}).error(),
              modules::disk_usage::trash_not_answering((home / "Tool.app/inner/x.bin").string()));
    EXPECT_EQ(shared.actions->counts().threads(), modules::disk_usage::kActionThreads) << "no thread past the cap";
    // (The views that mark protected rows read the gated mount table too.)
    EXPECT_EQ(host.call("summary").value()["state"], "done");
    EXPECT_TRUE(host.call("sunburst", Json{{"node", 0u}}).ok());
    EXPECT_TRUE(host.call("targets").ok());

    // The moves let go come back and move nothing.
    gated->release();
    while (shared.actions->counts().let_go != 0) std::this_thread::yield();
    shared.places = &platform::bounded_places();
    shared.drive_answers = {};
    for (const char* item : stuck) EXPECT_TRUE(fs::exists(home / item)) << item;
    EXPECT_EQ(node(id("five")), five_before);

    // A move in time takes its node out of the tree, unless another scan has replaced it.
    shared.action_deadline = modules::disk_usage::kActionDeadline;
    shared.trash_no_progress = modules::disk_usage::kTrashNoProgress;
    EXPECT_EQ(host.call("trash", Json{{"node", four}}).value(), (Json{{"freed", 4 * kMiB}}));
    EXPECT_EQ(host.call("node", Json{{"node", four}}).error().key(), "error.disk.unknown_node");
    write_bytes(home / "five/again.bin", 2 * kMiB);
    ASSERT_TRUE(host.call("start_scan", Json{{"target", disk::folder_target_id(home.native())}}).ok());
    const std::uint32_t again = id("five/again.bin");
    shared.move_to_trash = [&shared](const platform::ScannedItem& item, const platform::KeptCopies& kept,
                                     const platform::TrashWatch* watch) {
        {
            std::lock_guard guard(shared.scan_lock);
            shared.scan = modules::disk_usage::ScanIdle{};
        }
        return platform::trash_scanned_item_watched(item, kept, watch);
    };
    // The move was real and freed what it freed; the tree it came from is gone.
    EXPECT_EQ(host.call("trash", Json{{"node", again}}).value(), (Json{{"freed", 2 * kMiB}}));
    EXPECT_FALSE(fs::exists(home / "five/again.bin"));
}

// "/" of a stand-in system bound inside the home folder, which lies on a file system of its own;
// run in a mount namespace of its own with the stand-in as its root. The stand-in's folder is
// made, and removed again, outside.
constexpr const char* kStandInVariable = "BRISKLET_STAND_IN_ROOT";

// Makes the stand-in folder "/" of this process, with the system's /proc bound into it.
bool enter_stand_in_root(const fs::path& root) {
    return shell("mount --bind /proc '" + (root / "proc").native() + "'") && ::chroot(root.c_str()) == 0 &&
           ::chdir("/") == 0;
}

// The person's folders inside the stand-in root.
struct StandInHome {
    ScopedEnv home{"HOME", "/home/me"};
    ScopedEnv data{"XDG_DATA_HOME", "/home/me/.local/share"};
    ScopedEnv config{"XDG_CONFIG_HOME", "/home/me/.config"};
};

// Outside a mount namespace of its own: runs the calling test again inside one over a fresh
// stand-in folder, or skips it where there can be none. True then: the caller returns.
bool ran_over_stand_in_root() {
    if (in_private_mounts()) return false;
    if (const std::string why = private_mounts_unavailable(); !why.empty()) {
        [&] { GTEST_SKIP() << why; }();
        return true;
    }
    TempDir outside;
    ScopedEnv stand_in{kStandInVariable, outside.path().string()};
    EXPECT_EQ(rerun_in_private_mounts(), 0) << "the test failed in its mount namespace";
    return true;
}

TEST(BoundRootInHome, EveryFolderThatHoldsTheSystemTogetherIsRefusedByIdentity) {
    if (ran_over_stand_in_root()) return;
    const std::string root = std::getenv(kStandInVariable);
    ASSERT_TRUE(shell("mount -t tmpfs standin '" + root + "'"));
    for (const char* file : {"var/lib/dpkg/status", "srv/site/index.html", "usr/bin/tool", "etc/hostname",
                             "opt/app/run", "tmp/t", "mnt/m"})
        write_bytes(fs::path(root) / file, 10);
    fs::create_directories(fs::path(root) / "home");
    fs::create_directories(fs::path(root) / "proc");
    ASSERT_TRUE(shell("mount -t tmpfs homes '" + root + "/home'"));
    write_bytes(fs::path(root) / "home/me/junk/j.bin", 10);
    fs::create_directories(fs::path(root) / "home/me/bind");
    ASSERT_TRUE(shell("mount --bind '" + root + "' '" + root + "/home/me/bind'"));
    ASSERT_TRUE(enter_stand_in_root(root));
    StandInHome stand_in_home;
    DiskHost host;
    // Saved, the bound "/" is read as "/".
    host.save_folders({"/home/me/bind"});
    host.start();
    std::vector<std::string> folders;
    const Json targets = host.call("targets").value();
    for (const Json& row : targets)
        if (row["folder"].get<bool>()) folders.push_back(row["root"].get<std::string>());
    EXPECT_EQ(folders, std::vector<std::string>{"/"});

    // The tree a scan of the home folder gives, the bound "/" in it. A walk would not enter the
    // bind mount: this tree, which does, holds items of two devices and so records no identities.
    auto& shared = *host.module().shared();
    scan::RawFolder top = listed("/home/me");
    top.device = 0;
    auto result = std::make_shared<modules::disk_usage::ScanResult>();
    result->tree = scan::ScanTree("/home/me");
    ASSERT_TRUE(result->tree.add_folder(std::move(top)).ok());
    {
        std::lock_guard guard(shared.scan_lock);
        shared.scan = modules::disk_usage::ScanDone{std::move(result)};
    }
    const auto node_at = [&](const std::string& path) {
        std::lock_guard guard(shared.scan_lock);
        const auto& tree = std::get<modules::disk_usage::ScanDone>(shared.scan).result->tree;
        const auto found = tree.find_by_path(std::string_view(path).substr(std::string_view("/home/me/").size()));
        EXPECT_TRUE(found) << path;
        return found.value_or(0);
    };

    for (const char* path : {"/home/me/bind", "/home/me/bind/var", "/home/me/bind/srv", "/home/me/bind/home",
                             "/home/me/bind/usr", "/home/me/bind/etc", "/home/me/bind/opt", "/home/me/bind/tmp",
                             "/home/me/bind/mnt", "/home/me/bind/proc", "/home/me/bind/var/lib",
                             "/home/me/bind/var/lib/dpkg", "/home/me/bind/usr/bin"}) {
        const Result<Json> got = host.call("trash", Json{{"node", node_at(path)}});
        EXPECT_EQ(got.ok() ? got.value() : got.error().to_json(),
                  Message("error.disk.protected").with("path", path).to_json());
    }
    for (const char* kept : {"/var/lib/dpkg/status", "/srv/site/index.html", "/usr/bin/tool", "/etc/hostname",
                             "/opt/app/run", "/tmp/t", "/mnt/m", "/home/me/junk/j.bin"})
        EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_FALSE(fs::exists("/.Trash-0"));

    // What lies deeper, outside the system's own folders, still moves.
    EXPECT_TRUE(host.call("trash", Json{{"node", node_at("/home/me/bind/srv/site")}}).ok());
    EXPECT_FALSE(fs::exists("/srv/site"));
    EXPECT_TRUE(host.call("trash", Json{{"node", node_at("/home/me/junk")}}).ok());
    EXPECT_TRUE(fs::exists("/home/me/.local/share/Trash/files/junk/j.bin"));
}

// Folders of /opt (a file system of its own), of /usr/share (another) and of /usr (on "/"), and the
// trash folder, each bound inside the home folder, saved as Disk folders and scanned: whatever
// the path says, what lies there is refused as what it is. Run like the test above.
TEST(BoundSystemFoldersInHome, NothingInThemMovesAndTheRefusalSaysWhy) {
    if (ran_over_stand_in_root()) return;
    const fs::path root = std::getenv(kStandInVariable);
    ASSERT_TRUE(shell("mount -t tmpfs standin '" + root.native() + "'"));
    for (const char* folder : {"opt", "usr/share", "home", "proc", "tmp"}) fs::create_directories(root / folder);
    ASSERT_TRUE(shell("mount -t tmpfs opt '" + (root / "opt").native() + "'"));
    ASSERT_TRUE(shell("mount -t tmpfs share '" + (root / "usr/share").native() + "'"));
    ASSERT_TRUE(shell("mount -t tmpfs homes '" + (root / "home").native() + "'"));
    const std::vector<std::string> kept{"/opt/app/bin/tool", "/opt/app/lib/libapp.so", "/usr/share/app/doc/readme",
                                        "/usr/lib/z/sub/libz.so", "/home/me/.local/share/Trash/files/old.iso",
                                        "/home/me/.local/share/Trash/info/old.iso.trashinfo"};
    for (const std::string& file : kept) write_bytes(root / file.substr(1), 10);
    write_bytes(root / "home/me/notes/old/n.txt", 10);
    const std::pair<const char*, const char*> binds[] = {{"opt/app", "home/me/x"},
                                                        {"usr/share/app", "home/me/y"},
                                                        {"usr/lib/z", "home/me/z"},
                                                        {"home/me/.local/share/Trash", "home/me/t"}};
    for (const auto& [from, at] : binds) {
        fs::create_directories(root / at);
        ASSERT_TRUE(shell("mount --bind '" + (root / from).native() + "' '" + (root / at).native() + "'"));
    }
    ASSERT_TRUE(enter_stand_in_root(root));
    StandInHome stand_in_home;
    DiskHost host;
    host.save_folders({"/home/me/x", "/home/me/y", "/home/me/z", "/home/me/t", "/home/me/notes"});
    host.start();
    // Every node below each folder's root: each is marked protected, and a trash of it is refused.
    const auto check = [&](const std::string& folder, std::string_view refusal) {
        const auto started = host.call("start_scan", Json{{"target", disk::folder_target_id(folder)}});
        ASSERT_TRUE(started.ok()) << started.error().to_json().dump();
        ASSERT_EQ(host.call("summary").value()["state"], "done") << folder;
        std::vector<std::pair<std::uint32_t, std::string>> nodes{{0u, folder}};
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const Json rows = host.call("children", Json{{"node", nodes[i].first}}).value();
            for (const Json& row : rows)
                if (row["kind"] == "dir" || row["kind"] == "file")
                    nodes.emplace_back(row["id"].get<std::uint32_t>(), nodes[i].second + "/" + row["name"].get<std::string>());
        }
        EXPECT_GE(nodes.size(), 2u) << folder;
        for (const auto& [id, path] : nodes) {
            if (id != 0) {
                EXPECT_TRUE(host.call("node", Json{{"node", id}}).value()["protected"].get<bool>()) << path;
            }
            const Result<Json> got = host.call("trash", Json{{"node", id}});
            EXPECT_EQ(got.ok() ? got.value() : got.error().to_json(),
                      Message(std::string(id == 0 ? "error.disk.protected" : refusal)).with("path", path).to_json());
        }
    };
    check("/home/me/x", "error.disk.protected");
    check("/home/me/y", "error.disk.protected");
    check("/home/me/z", "error.disk.protected");
    check("/home/me/t", "error.disk.in_trash");
    for (const std::string& file : kept) EXPECT_TRUE(fs::exists(file)) << file;

    // What lies in the home folder itself still moves.
    const auto started = host.call("start_scan", Json{{"target", disk::folder_target_id("/home/me/notes")}});
    ASSERT_TRUE(started.ok());
    const Json rows = host.call("children", Json{{"node", 0u}}).value();
    ASSERT_EQ(rows.size(), 1u) << rows.dump();
    EXPECT_FALSE(rows[0]["protected"].get<bool>());
    EXPECT_TRUE(host.call("trash", Json{{"node", rows[0]["id"]}}).ok());
    EXPECT_TRUE(fs::exists("/home/me/.local/share/Trash/files/old/n.txt"));
}

Json treemap(DiskHost& host, std::uint32_t node, double width, double height) {
    return host.call("treemap", Json{{"node", node}, {"width", width}, {"height", height}}).value();
}

const Json* tile_named(const Json& map, std::string_view name) {
    for (const auto& t : map["tiles"])
        if (t["n"] == name) return &t;
    return nullptr;
}

// A move that throws fails alone: the press is answered with a failure of its own, the drive is not
// taken for one that stopped, the item stays in the tree and the next press is served.
TEST_F(ScannedHome, AMoveThatThrowsIsAnsweredAsFailedAndTheNextOneRuns) {
    auto& shared = *host.module().shared();
    std::vector<std::string> asked;
    shared.drive_answers = [&](const std::string& path) {
        asked.push_back(path);
        return true;
    };
    const auto real = shared.move_to_trash;
    shared.move_to_trash = [](const platform::ScannedItem&, const platform::KeptCopies&,
                              const platform::TrashWatch*) -> platform::TrashOutcome {
        throw std::runtime_error("a fault inside the move");
    };
    const std::uint32_t one = id("five/one.bin");
    const auto failed = host.call("trash", Json{{"node", one}});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), Message("error.disk.action_failed").with("path", (home / "five/one.bin").string()));
    EXPECT_TRUE(fs::exists(home / "five/one.bin"));
    EXPECT_EQ(node(one)["id"], one);
    shared.move_to_trash = real;
    EXPECT_EQ(host.call("trash", Json{{"node", one}}).value(), (Json{{"freed", kMiB}}));
    EXPECT_EQ(asked.size(), 2u) << "the drive was asked before each press, and never marked";
}

// A refusal of the move itself reaches the press through its tree's lane with its own words, and
// the item stays in the tree.
TEST_F(ScannedHome, AMoveRefusedForItsDriveOrAForeignItemIsAnsweredSoThroughItsLane) {
    auto& shared = *host.module().shared();
    shared.drive_answers = [](const std::string&) { return true; };
    const std::string path = (home / "five/one.bin").string();
    struct Case {
        platform::TrashOutcome::Kind kind;
        Message answer;
    };
    const Case cases[] = {
        {platform::TrashOutcome::Kind::no_safe_move, Message("error.disk.trash_no_safe_move").with("path", path)},
        {platform::TrashOutcome::Kind::foreign_in_trash,
         Message("error.disk.trash_foreign").with("path", path).with("name", "one.bin.2").with("trash", "/t/.Trash-1000")},
    };
    const std::uint32_t one = id("five/one.bin");
    for (const Case& c : cases) {
        shared.move_to_trash = [kind = c.kind](const platform::ScannedItem&, const platform::KeptCopies&,
                                               const platform::TrashWatch*) {
            platform::TrashOutcome out;
            out.kind = kind;
            out.name = "one.bin.2";
            out.trash = "/t/.Trash-1000";
            return out;
        };
        const auto refused = host.call("trash", Json{{"node", one}});
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), c.answer);
        EXPECT_EQ(node(one)["id"], one);
    }
}

TEST_F(ScannedHome, TreemapPlacesKindsAndClamps) {
    EXPECT_EQ(treemap(host, id("five/four.bin"), 800, 600),
              (Json{{"tiles", Json::array()}, {"places", Json::array()}, {"types", Json::array()}}));
    EXPECT_EQ(treemap(host, bucket(), 800, 600),
              (Json{{"tiles", Json::array()}, {"places", Json::array()}, {"types", Json::array()}}));

    const Json root = treemap(host, 0, 800, 600);
    struct Case {
        std::string_view name;
        std::string_view place;
    };
    constexpr Case kPlaces[] = {
        {"Documents", "documents"}, {"node_modules", "dev"}, {".cache", "caches"}, {"five", "other"}, {"four.bin", "other"}};
    for (const auto& c : kPlaces) {
        const Json* t = tile_named(root, c.name);
        ASSERT_NE(t, nullptr) << c.name;
        EXPECT_EQ((*t)["g"], c.place) << c.name;
    }
    EXPECT_EQ((*tile_named(root, "report.pdf"))["t"], "document");
    EXPECT_FALSE(tile_named(root, "five")->contains("t"));
    EXPECT_FALSE(tile_named(root, "report.pdf")->contains("sys"));
    // Totals without zeros, largest first: "other" holds five/ and the bundle (6 MiB).
    ASSERT_GE(root["places"].size(), 3u);
    EXPECT_EQ(root["places"][0]["key"], "other");
    for (std::size_t i = 1; i < root["places"].size(); ++i) {
        EXPECT_GE(root["places"][i - 1]["size"], root["places"][i]["size"]);
        EXPECT_GT(root["places"][i]["size"], 0);
    }
    EXPECT_GE(root["types"].size(), 2u);

    // The folder's own place comes from its ancestors; a folder's own blocks count in its place.
    const Json docs = treemap(host, id("Documents/proj"), 800, 600);
    EXPECT_EQ((*tile_named(docs, "node_modules"))["g"], "dev");
    Json want = Json::array({{{"key", "dev"}, {"size", 2 * kMiB + own_blocks(home / "Documents/proj/node_modules")}}});
    if (const std::uint64_t proj = own_blocks(home / "Documents/proj"); proj != 0)
        want.push_back({{"key", "documents"}, {"size", proj}});
    EXPECT_EQ(docs["places"], want);

    // Width below 80 and height above 10,000 are clamped.
    const Json small = treemap(host, 0, 20, 50000);
    for (const auto& t : small["tiles"]) {
        EXPECT_LE(t["x"].get<double>() + t["w"].get<double>(), 80.01);
        EXPECT_LE(t["y"].get<double>() + t["h"].get<double>(), 10000.01);
    }
}

TEST(TreemapNumbers, RoundedToTwoDecimalsInSinglePrecision) {
    struct Case {
        float in;
        Json want;
    };
    const Case kCases[] = {{12.345f, 12.35},
                           {0.005f, 0.01},
                           {-1.005f, -1.01},  // the product is -100.5 in single precision: away from zero
                           {80.0f, 80.0},
                           {std::numeric_limits<float>::infinity(), nullptr},
                           {std::nanf(""), nullptr}};
    for (const auto& c : kCases) EXPECT_EQ(modules::disk_usage::tile_number(c.in), c.want) << c.in;
}

}  // namespace
