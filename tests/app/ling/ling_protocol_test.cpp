// The `ling` scheme as the shell calls it: the answer in the shell's response form, with the
// installed lings found under the data folder.
#include "app/ling_protocol.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/file_io.h"
#include "tests/support/temp_dir.h"

namespace brisklet::app {
namespace {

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
    EXPECT_EQ(found.headers, (std::map<std::string, std::string>{{"Access-Control-Allow-Origin", "brisklet://localhost"},
                                                                   {"Cache-Control", "max-age=31536000, immutable"}}));
    EXPECT_EQ(found.body, "{\"fps\":12}");

    request.path = "/my_ling%2Fsit%2F4";
    EXPECT_EQ(serve_ling_protocol(request).mime_type, "image/webp");

    request.path = "/my_ling%2F..%2F..%2F..%2Fconfig.toml";
    shell::SchemeResponse missing = serve_ling_protocol(request);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.headers, (std::map<std::string, std::string>{{"Access-Control-Allow-Origin", "brisklet://localhost"}}))
        << "only our own pages may read a failure";
    EXPECT_EQ(missing.body, "");
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace brisklet::app
