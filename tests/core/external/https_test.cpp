/*
 * Checks the HTTPS fetch layer: the scheme check, the fixed curl argument list, how curl's error
 * line is trimmed, and how curl's exit code picks a message key. It also checks the capped
 * child-process runner that curl runs under. Pure functions are called directly, and the runner is
 * exercised with small shell programs. Whole fetches go to the local TLS server, and the fixture
 * skips when curl or that server is missing. Failures are judged by their message key and their
 * "detail" parameter, read through detail_of.
 */
#include "core/external/https.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "platform/capped_process.h"
#include "tests/core/external/tls_test_server.h"
#include "tests/support/temp_dir.h"

namespace brisklet {
namespace {

using platform::CappedRun;

std::string detail_of(const Message& m) { return m.param("detail") ? *m.param("detail") : "<none>"; }

TEST(RequireHttps, OnlyTheLowerCaseSchemeWithItsSlashesPasses) {
    struct Case {
        std::string_view url;
        bool ok;
    };
    constexpr Case kCases[] = {
        {"https://example.org/x", true}, {"https://", true},         {"http://example.org/", false},
        {"HTTPS://example.org/", false}, {"https:/", false},         {"", false},
        {" https://example.org", false}, {"ftp://example.org", false},
    };
    for (const Case& c : kCases) {
        Status s = net::require_https(c.url);
        EXPECT_EQ(s.ok(), c.ok) << c.url;
        // Every refusal carries the same key and detail, whatever made the URL fail.
        if (!s.ok()) {
            EXPECT_EQ(s.error().key(), "error.network.failed");
            EXPECT_EQ(detail_of(s.error()), "only https is allowed");
        }
    }
}

TEST(HttpsGet, RefusesOtherSchemesBeforeAnythingRuns) {
    // The port and limits never matter: the scheme check refuses first and no process starts, so
    // this case needs no curl installed.
    Result<std::string> r = net::https_get("http://127.0.0.1:1/", 15, 100);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(detail_of(r.error()), "only https is allowed");
}

TEST(CurlArguments, FixedOptionsComeFirstWithQuietFirstOfAll) {
    // Expected order: the fixed options, then the two numbers written as text (15 after
    // --max-time, 262144 after --max-filesize), then the caller's arguments appended unchanged.
    // curl honours -q only as its very first argument, where it skips reading a config file.
    // "--proto =https" permits only https. "--max-redirs 0" together with --location turns any
    // redirect into a curl error instead of returning the 3xx response.
    std::vector<std::string> want = {"-q", "--silent", "--show-error", "--fail", "--proto", "=https",
                                     "--tlsv1.2", "--location", "--max-redirs", "0", "--speed-limit", "1024",
                                     "--speed-time", "30", "--max-time", "15", "--max-filesize", "262144",
                                     "--user-agent", "Brisklet", "--data-binary", "@-", "https://x/"};
    EXPECT_EQ(net::curl_arguments(15, 262144, {"--data-binary", "@-", "https://x/"}), want);
}

TEST(ErrorDetail, TrimsAndReplacesInvalidBytes) {
    // Leading spaces and the trailing CR LF are removed, and each of the two invalid bytes becomes
    // its own replacement sequence.
    EXPECT_EQ(net::error_detail("  curl: (22) bad \xff\xfe end\r\n"), "curl: (22) bad \xEF\xBF\xBD\xEF\xBF\xBD end");
    // A multibyte sequence cut short at the end becomes a single replacement, not one per byte.
    EXPECT_EQ(net::error_detail("\xE2\x82"), "\xEF\xBF\xBD");
    EXPECT_EQ(net::error_detail("caf\xC3\xA9"), "caf\xC3\xA9");
    // Input made only of whitespace trims to the empty string.
    EXPECT_EQ(net::error_detail(" \n\t"), "");
    // curl's advice after its first line is left out.
    EXPECT_EQ(net::error_detail("curl: (60) SSL certificate problem: self-signed certificate\nMore details here: "
                                "https://curl.se/docs/sslcerts.html\n\ncurl failed to verify\n"),
              "curl: (60) SSL certificate problem: self-signed certificate");
}

// The person reads a sentence for what curl's code says; curl's own line is kept as the detail.
TEST(CurlError, TheCodeChoosesTheSentence) {
    struct Case {
        int code;
        std::string_view key;
    };
    // Several curl codes share a key: 6 and 7 (host not resolved, connection failed) both mean
    // offline, and 60 and 51 both mean an untrusted peer. Any code not listed, including a curl
    // killed by SIGKILL, falls back to the general "failed" key.
    constexpr Case kCases[] = {
        {6, "error.network.offline"},   {7, "error.network.offline"},  {28, "error.network.timed_out"},
        {60, "error.network.untrusted"}, {51, "error.network.untrusted"}, {35, "error.network.secure"},
        {47, "error.network.redirected"}, {22, "error.network.server"},
        {63, "error.network.too_large"}, {1, "error.network.failed"},  {128 + SIGKILL, "error.network.failed"},
    };
    for (const Case& c : kCases) {
        // The detail handed in is kept verbatim whatever the code, so only the key varies across
        // the cases.
        const Message m = net::curl_error(c.code, "curl: (N) text");
        EXPECT_EQ(m.key(), c.key) << c.code;
        EXPECT_EQ(detail_of(m), "curl: (N) text");
    }
}

TEST(FetchHttps, NothingListeningIsTold) {
    // Skips when the curl path that platform::curl_program names is absent, rather than failing.
    if (!std::filesystem::exists(platform::curl_program())) GTEST_SKIP() << "curl is not installed";
    // Port 1 on the loopback address: nothing listens there, the connection is refused at once.
    Result<std::string> r = net::fetch_https({"https://127.0.0.1:1/"}, std::nullopt, 15, 100);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().key(), "error.network.offline");
    // curl's own line names its exit code in parentheses, and code 7 is the connection failure
    // mapped to offline.
    EXPECT_NE(detail_of(r.error()).find("(7)"), std::string::npos) << detail_of(r.error());
}

TEST(CappedProcess, InputOrTheNullDevice) {
    // With a string, the runner writes it to the child's standard input, and cat hands it straight
    // back.
    CappedRun echoed = platform::run_capped("/bin/cat", {}, std::string("request body"), 1000);
    EXPECT_EQ(echoed.outcome, CappedRun::Outcome::exited);
    EXPECT_EQ(echoed.exit_code, 0);
    EXPECT_EQ(echoed.out, "request body");

    // With no input the child reads from the null device, so cat meets end of input at once
    // instead of waiting forever.
    CappedRun nothing = platform::run_capped("/bin/cat", {}, std::nullopt, 1000);
    EXPECT_EQ(nothing.outcome, CappedRun::Outcome::exited);
    EXPECT_EQ(nothing.out, "");
}

TEST(CappedProcess, EndlessOutputStopsOneByteAfterTheCap) {
    // yes never stops writing. The runner keeps one byte past the 100000 cap (100001 bytes), and
    // that extra byte is how it tells "exactly the cap" apart from "over it".
    CappedRun run = platform::run_capped("/usr/bin/yes", {}, std::nullopt, 100000);
    EXPECT_EQ(run.outcome, CappedRun::Outcome::too_large);
    EXPECT_EQ(run.out.size(), 100001u);
    EXPECT_NE(run.exit_code, 0);
}

TEST(CappedProcess, ChildThatGoesOnPastTheCapIsKilled) {
    // Writes past the cap, then stays alive without writing: only a kill ends it in time.
    CappedRun run = platform::run_capped("/bin/sh", {"-c", "head -c 5000 /dev/zero; exec sleep 300"}, std::nullopt, 1000);
    EXPECT_EQ(run.outcome, CappedRun::Outcome::too_large);
    EXPECT_EQ(run.out.size(), 1001u);
    // The killed child is reported with the shell convention 128 plus the signal number.
    EXPECT_EQ(run.exit_code, 128 + SIGKILL);
}

TEST(CappedProcess, ArgumentsReachTheProgramUnchanged) {
    // Arguments go to the program as separate argv entries with no shell in between, so the space,
    // $HOME, the semicolon and the quotes arrive literally; echo joins them with spaces and adds a
    // newline.
    CappedRun run = platform::run_capped("/bin/echo", {"a b", "$HOME", "; ls", "\"q\""}, std::nullopt, 1000);
    EXPECT_EQ(run.out, "a b $HOME ; ls \"q\"\n");
}

TEST(CappedProcess, LargeInputWhileOutputFlows) {
    // Pipe buffers are far smaller than 3 MiB. This passes only if the runner feeds standard input
    // while it drains standard output; writing all the input first would leave cat and the runner
    // blocked on each other.
    std::string big(3 * 1024 * 1024, 'x');
    // The cap equals the output size exactly, so reaching the cap without passing it still counts
    // as exited.
    CappedRun run = platform::run_capped("/bin/cat", {}, big, big.size());
    EXPECT_EQ(run.outcome, CappedRun::Outcome::exited);
    EXPECT_EQ(run.out.size(), big.size());
}

// With a stall bound, a child is waited for as long as it makes progress, however long that
// takes, and ended once it has made none for the bound: a paused one too, but only past it.
TEST(CappedProcess, AChildIsWaitedForWhileItProgressesAndEndedOnceItStalls) {
    using namespace std::chrono_literals;
    const struct {
        const char* what;
        const char* script;
        CappedRun::Outcome outcome;
    } kCases[] = {
        // Three seconds in all, a line every 0.1 s: never a second without progress.
        {"slow but steady", "for i in $(seq 30); do echo $i; sleep 0.1; done", CappedRun::Outcome::exited},
        // Works, then a pause shorter than the bound, then works again.
        // Paused by a signal for a second (its own helper lets it go on).
        {"a short pause", "(sleep 1; kill -CONT $$) & kill -STOP $$; echo after", CappedRun::Outcome::exited},
        {"no progress at all", "exec sleep 300", CappedRun::Outcome::stalled},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const auto start = std::chrono::steady_clock::now();
        // The arguments after the cap are a null pointer and then the stall bound of 3 s. The slow
        // loop never goes 3 s without output, and the one-second stop is shorter than the bound.
        CappedRun run = platform::run_capped("/bin/sh", {"-c", c.script}, std::nullopt, 1000, nullptr, 3s);
        EXPECT_EQ(run.outcome, c.outcome) << run.out;
        if (c.outcome == CappedRun::Outcome::stalled) {
            EXPECT_EQ(run.exit_code, 128 + SIGKILL);
            // sleep 300 would take five minutes, so finishing well under 60 s shows the stall
            // bound ended it.
            EXPECT_LT(std::chrono::steady_clock::now() - start, 60s) << "ended at the bound, not at the child's end";
        }
    }
}

// An outer bound ends a child however it progresses: one that never stops making a little
// progress is ended there, and one done before it is waited for whole.
TEST(CappedProcess, AnOuterBoundEndsAChildThatKeepsProgressing) {
    using namespace std::chrono_literals;
    // The loop prints every 0.2 s, so the 60 s stall bound never fires and only the 2 s outer
    // bound can end it; that ending is reported as overdue.
    CappedRun endless = platform::run_capped("/bin/sh", {"-c", "while :; do echo .; sleep 0.2; done"}, std::nullopt,
                                             1 << 20, nullptr, 60s, 2s);
    EXPECT_EQ(endless.outcome, CappedRun::Outcome::overdue);
    EXPECT_EQ(endless.exit_code, 128 + SIGKILL);
    EXPECT_FALSE(endless.out.empty()) << "it did progress";
    // An outer bound that is never reached leaves a quick child with an ordinary exit and its
    // whole output.
    CappedRun done = platform::run_capped("/bin/sh", {"-c", "echo done"}, std::nullopt, 1000, nullptr, 60s, 600s);
    EXPECT_EQ(done.outcome, CappedRun::Outcome::exited);
    EXPECT_EQ(done.out, "done\n");
}

TEST(FetchHttps, ProgramThatCannotStart) {
    // fetch_https_with takes the program path explicitly. A path that cannot start gives the
    // general failure key, with the system's error text as the detail.
    Result<std::string> r = net::fetch_https_with("/nonexistent/curl", {"https://127.0.0.1/"}, std::nullopt, 5, 10);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().key(), "error.network.failed");
    EXPECT_EQ(detail_of(r.error()), "No such file or directory");
}

// The fixture skips instead of failing when curl or openssl is unavailable, so these fetches run
// only where both exist.
class LocalServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(platform::curl_program())) GTEST_SKIP() << "curl is not installed";
        if (!server_.ready()) GTEST_SKIP() << "could not start the local HTTPS server (openssl missing?)";
    }
    // Passing the server's own certificate with --cacert makes curl trust the throw-away
    // certificate for this call only. No body means a GET.
    Result<std::string> get(const std::string& path, std::uint64_t cap, std::uint64_t seconds = 15) {
        return net::fetch_https({"--cacert", server_.ca_file().string(), server_.url(path)}, std::nullopt, seconds,
                                cap);
    }

    // dir_ is declared before server_, so the directory exists when the server writes its
    // certificate into it and is destroyed only after the server has stopped.
    testing::TempDir dir_;
    testing::TlsTestServer server_{dir_.path()};
};

TEST_F(LocalServer, ARedirectIsNeverFollowed) {
    // The server answers /moved with a 302.
    Result<std::string> r = get("/moved", 1000);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().key(), "error.network.redirected") << r.error().debug();
    // last_request holds the most recent request. If curl had followed the Location to /bytes/10,
    // the record would begin with that path instead of "GET /moved ".
    EXPECT_EQ(server_.last_request().rfind("GET /moved ", 0), 0u) << "nothing was asked after the redirect";
}

TEST_F(LocalServer, BodyOfExactlyTheCapAndOneByteMore) {
    // /bytes sends no Content-Length, so curl cannot refuse in advance. A body of exactly the cap
    // is accepted.
    Result<std::string> exact = get("/bytes/5000", 5000);
    ASSERT_TRUE(exact.ok()) << exact.error().debug();
    EXPECT_EQ(exact->size(), 5000u);

    // The 5001st byte is the one past the cap that the runner watches for. The detail is the
    // program's own sentence, not a curl line.
    Result<std::string> over = get("/bytes/5001", 5000);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().key(), "error.network.too_large");
    EXPECT_EQ(detail_of(over.error()), "response too large");
}

TEST_F(LocalServer, EndlessBodyIsCutAtTheCap) {
    // The body never ends, so only the runner's cap stops it.
    Result<std::string> r = get("/endless", 200000);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().key(), "error.network.too_large");
    EXPECT_EQ(detail_of(r.error()), "response too large");
}

// Whether the server sent a length (curl refuses it) or not (the program cuts the body off), the
// person reads the one "too large" sentence.
TEST_F(LocalServer, ListedSizeOverTheCapIsRefusedByCurl) {
    // /sized declares its length up front, and curl refuses it through --max-filesize. The detail
    // is curl's own line, so it is only checked as non-empty.
    Result<std::string> r = get("/sized/5001", 5000);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().key(), "error.network.too_large") << r.error().debug();
    EXPECT_NE(detail_of(r.error()), "");
    // A declared length equal to the cap is still fetched in full.
    EXPECT_EQ(get("/sized/5000", 5000).value().size(), 5000u);
}

TEST_F(LocalServer, HttpErrorGivesCurlsLineNotThePage) {
    // With --fail, an HTTP 404 becomes a curl error. The detail quotes curl's line naming the
    // status and never the page body the server sent.
    Result<std::string> r = get("/missing", 1000);
    ASSERT_FALSE(r.ok());
    std::string detail = detail_of(r.error());
    EXPECT_NE(detail.find("404"), std::string::npos) << detail;
    EXPECT_EQ(detail.find("page body"), std::string::npos) << detail;
    // Running error_detail again leaves the detail unchanged, which shows it was already trimmed
    // to one line.
    EXPECT_EQ(detail, net::error_detail(detail));  // already trimmed
    EXPECT_EQ(r.error().key(), "error.network.server");
}

TEST_F(LocalServer, RequestBodyGoesOnStandardInput) {
    std::string body = R"({"ping":1})";
    // "@-" makes curl read the request body from standard input, where fetch_https writes the
    // string it was given; /echo sends that body back.
    Result<std::string> r = net::fetch_https({"--cacert", server_.ca_file().string(), "--header",
                                              "Content-Type: application/json", "--data-binary", "@-",
                                              server_.url("/echo")},
                                             body, 15, 1000);
    ASSERT_TRUE(r.ok()) << r.error().debug();
    EXPECT_EQ(*r, body);
    std::string request = server_.last_request();
    EXPECT_EQ(request.rfind("POST /echo ", 0), 0u) << request;
    EXPECT_NE(request.find("Content-Type: application/json\r\n"), std::string::npos);
    // The user agent comes from the fixed options, not from the arguments this test passes.
    EXPECT_NE(request.find("User-Agent: Brisklet\r\n"), std::string::npos);
}

TEST_F(LocalServer, UntrustedCertificateFails) {
    // Without --cacert, curl has no reason to trust the throw-away certificate and refuses the
    // connection.
    Result<std::string> r = net::fetch_https({server_.url("/bytes/3")}, std::nullopt, 15, 100);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(detail_of(r.error()), "");
    // Only curl's first line survives; the advice curl prints after it is dropped.
    EXPECT_EQ(detail_of(r.error()).find('\n'), std::string::npos) << "curl's first line only";
    EXPECT_EQ(r.error().key(), "error.network.untrusted");
}

TEST_F(LocalServer, TimeLimitEndsASilentServer) {
    // The third argument, 1 s, becomes curl's --max-time. /silent never answers, so curl gives up
    // with its timeout code 28.
    Result<std::string> r = get("/silent", 100, 1);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(detail_of(r.error()).find("(28)"), std::string::npos) << detail_of(r.error());
    EXPECT_EQ(r.error().key(), "error.network.timed_out");
}

TEST_F(LocalServer, HttpsGetUsesTheSystemTrustSettings) {
    // curl reads its CA bundle from the environment, which the child inherits.
    setenv("CURL_CA_BUNDLE", server_.ca_file().c_str(), 1);
    Result<std::string> r = net::https_get(server_.url("/head"), 15, 10000);
    unsetenv("CURL_CA_BUNDLE");
    ASSERT_TRUE(r.ok()) << r.error().debug();
    // /head returns the request head, which must start with the GET line for this path.
    EXPECT_EQ(r->rfind("GET /head HTTP/1.1\r\n", 0), 0u) << *r;
}

}  // namespace
}  // namespace brisklet
