// The `ling` scheme as the shell calls it: the answer in the shell's response form, with the
// installed lings found under the data folder.
#include "app/ling_protocol.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/shell/asset_range.h"
#include "platform/file_io.h"
#include "tests/support/temp_dir.h"

namespace brisklet::app {
namespace {

// The headers every answer carries: the file-answer policy and nosniff, readable by our pages only.
std::map<std::string, std::string> with_policy(std::map<std::string, std::string> headers) {
    for (const auto& [name, value] : shell::asset_policy_headers("")) headers[name] = value;
    headers["Access-Control-Allow-Origin"] = "brisklet://localhost";
    return headers;
}

TEST(LingProtocol, AnswersInTheShellsFormFromTheDataFolder) {
    testing::TempDir dir;
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    auto folder = dir.path() / "Brisklet" / "lings" / "my_ling";
    ASSERT_TRUE(platform::write_file_atomically(folder / "form.json", "{\"fps\":12}").ok());
    ASSERT_TRUE(platform::write_file_atomically(folder / "sit_004.webp", "RIFF").ok());

    shell::SchemeRequest request;
    request.uri = "ling://localhost/my_ling%2Fform.json";
    request.path = "/my_ling%2Fform.json";
    shell::SchemeResponse found = serve_ling_protocol(request);
    EXPECT_EQ(found.status, 200);
    EXPECT_EQ(found.mime_type, "application/json");
    EXPECT_EQ(found.headers, with_policy({{"Cache-Control", "max-age=31536000, immutable"}}));
    EXPECT_EQ(found.headers.at("X-Content-Type-Options"), "nosniff");
    EXPECT_NE(found.headers.at("Content-Security-Policy").find("sandbox"), std::string::npos);
    EXPECT_EQ(found.body, "{\"fps\":12}");

    request.path = "/my_ling%2Fsit%2F4";
    EXPECT_EQ(serve_ling_protocol(request).mime_type, "image/webp");

    request.path = "/my_ling%2F..%2F..%2F..%2Fconfig.toml";
    shell::SchemeResponse missing = serve_ling_protocol(request);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.headers, with_policy({}))
        << "only our own pages may read a failure";
    EXPECT_EQ(missing.body, "");
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace brisklet::app
