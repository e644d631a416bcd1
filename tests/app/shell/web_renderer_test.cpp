/*
 * Runs the same render-node cases as a table, each against one fixed folder under the test temp
 * directory. Every entry there is a plain file, even "by-path". The last check asks about the
 * folder after it has been removed.
 */
#include "app/shell/web_renderer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

TEST(WebRenderer, FindsOnlyRenderNodes) {
    const fs::path root = fs::path(testing::TempDir()) / "web_renderer_dri";
    struct Case {
        std::vector<std::string> entries;
        bool render_node;
    };
    const std::vector<Case> cases = {
        {{}, false},
        {{"card0", "by-path"}, false},  // a display controller without a render node
        {{"card0", "renderD128"}, true},
        {{"renderD"}, false},
        {{"renderD12x", "render"}, false},
        {{"renderD129"}, true},
    };
    for (const Case& c : cases) {
        // The root is shared by all cases, so it is wiped and remade first. Without this, entries
        // from an earlier case would carry into the next.
        fs::remove_all(root);
        fs::create_directories(root);
        for (const std::string& name : c.entries) std::ofstream(root / name).put('x');
        EXPECT_EQ(brisklet::shell::has_render_node(root), c.render_node) << testing::PrintToString(c.entries);
    }
    // After this removal the path is gone, so the last check asks about a missing folder.
    fs::remove_all(root);
    EXPECT_FALSE(brisklet::shell::has_render_node(root)) << "a missing folder";
}

}  // namespace
