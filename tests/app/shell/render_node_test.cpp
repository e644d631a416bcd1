/*
 * Checks has_render_node against folders built from lists of names. A case holding renderD128 or
 * renderD129 answers true. A card0 entry, a subfolder or lookalikes such as "render", "renderD",
 * "renderD12x" and "xrenderD128" answer false, and so does a path that does not exist.
 */
#include "app/shell/render_node.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using brisklet::shell::has_render_node;
using brisklet::testing::TempDir;

TEST(RenderNode, OnlyARenderDeviceCounts) {
    struct Case {
        std::string name;
        std::vector<std::string> entries;  // a trailing '/' makes a folder
        bool want;
    };
    const Case cases[] = {
        {"empty", {}, false},
        {"card-only", {"card0", "by-path/"}, false},
        {"lookalike", {"card0", "xrenderD128", "render", "renderD", "renderD12x"}, false},
        {"render-node", {"card0", "renderD128", "by-path/"}, true},
        {"second-gpu", {"card1", "renderD129"}, true},
    };
    for (const auto& c : cases) {
        const TempDir folder;
        for (const auto& entry : c.entries) {
            // A trailing slash is cut off to give the subfolder's name. Any other name becomes an
            // empty file.
            if (entry.ends_with('/')) fs::create_directory(folder / entry.substr(0, entry.size() - 1));
            else std::ofstream(folder / entry) << "";
        }
        EXPECT_EQ(has_render_node(folder.path()), c.want) << c.name;
    }
    const TempDir parent;
    // Nothing is ever made under parent, so this path does not exist at all.
    EXPECT_FALSE(has_render_node(parent / "missing")) << "no folder";
}
