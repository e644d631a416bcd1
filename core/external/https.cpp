/*
 * Runs curl as a child process to make HTTPS requests and turns each result into either the
 * response body or a keyed error message. curl_arguments builds the fixed flags: https only, TLS
 * 1.2 or later, redirects refused, a stall limit and a total time limit, a size cap and a user
 * agent. The caller's arguments go after them. fetch_https_with passes these arguments to
 * run_capped, which applies the same size cap to the bytes it reads. A run that does not exit
 * normally becomes a network or too-large error, and a nonzero exit code is mapped by curl_error,
 * using the first line of curl's standard error as the detail.
 */
#include "core/external/https.h"

#include "core/text.h"
#include "platform/capped_process.h"

namespace brisklet::net {
namespace {

// Matches the six white-space characters that isspace accepts in the C locale, without depending
// on the locale or on whether char is signed.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Returns a view into the same storage, so the input must outlive the result; an input made only
// of white space gives an empty view.
std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

Message network_error(std::string_view detail) { return Message("error.network.failed").with("detail", detail); }

Message too_large_error(std::string_view detail) {
    return Message("error.network.too_large").with("detail", detail);
}

// Only the exit code picks the key, and the detail is attached unchanged in every case; 5 and 6
// fall through to the key of 7, so exit 6 gives "error.network.offline".
Message curl_error(int exit_code, std::string_view detail) {
    // curl(1), EXIT CODES.
    const char* key = "error.network.failed";
    switch (exit_code) {
    case 5:  // proxy not resolved
    case 6:  // host not resolved
    case 7: key = "error.network.offline"; break;  // no connection
    case 28: key = "error.network.timed_out"; break;
    case 22: key = "error.network.server"; break;  // --fail: an HTTP status of 400 or more
    case 47: key = "error.network.redirected"; break;  // --max-redirs 0: any redirect
    case 63: key = "error.network.too_large"; break;   // --max-filesize: the announced length
    case 51:  // the peer's name does not match
    case 60:  // the peer's certificate does not verify (unknown issuer, expired, wrong host)
    case 83:  // issuer check failed
    case 90:  // pinned key does not match
    case 91: key = "error.network.untrusted"; break;  // bad certificate status
    // These codes all share the ".secure" key; any code not named in the switch keeps
    // "error.network.failed".
    case 35:
    case 53:
    case 54:
    case 58:
    case 59:
    case 64:
    case 66:
    case 77:
    case 80:
    case 82: key = "error.network.secure"; break;
    default: break;
    }
    return Message(key).with("detail", detail);
}

Status require_https(std::string_view url) {
    if (url.substr(0, 8) != "https://") return network_error("only https is allowed");
    return {};
}

std::vector<std::string> curl_arguments(std::uint64_t time_limit_seconds, std::uint64_t size_cap,
                                        const std::vector<std::string>& extra_args) {
    // "--location" together with "--max-redirs 0" makes any redirect end as exit 47 instead of
    // returning the redirect's own body. With a time limit of 20 and kSmallResponseCap, the list
    // holds "--max-time", "20", "--max-filesize", "262144".
    std::vector<std::string> args = {"-q", "--silent", "--show-error", "--fail", "--proto", "=https",
                                     "--tlsv1.2", "--location", "--max-redirs", "0",
                                     "--speed-limit", std::to_string(kProgressBytesPerSecond),
                                     "--speed-time", std::to_string(kNoProgressSeconds),
                                     "--max-time", std::to_string(time_limit_seconds),
                                     "--max-filesize", std::to_string(size_cap), "--user-agent", "Brisklet"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    return args;
}

std::string error_detail(std::string_view stderr_bytes) {
    // Later lines are curl's advice ("More details here: ..."), not what happened.
    std::string_view text = trim(stderr_bytes);
    // find returns npos when there is no newline, and substr(0, npos) keeps the whole text; "curl:
    // (6) ...\nMore details" becomes "curl: (6) ...".
    text = text.substr(0, text.find('\n'));
    // Trimming again removes the '\r' that a "\r\n" line ending leaves at the end of the cut line.
    return std::string(trim(utf8_lossy(text)));
}

Result<std::string> fetch_https_with(const std::filesystem::path& curl, const std::vector<std::string>& extra_args,
                                     const std::optional<std::string>& body, std::uint64_t time_limit_seconds,
                                     std::uint64_t size_cap, const platform::ProcessStop* stop) {
    using Outcome = platform::CappedRun::Outcome;
    // The cap is given twice: curl's --max-filesize refuses a length the server announces (exit
    // 63), and run_capped stops a body that passes size_cap while it is being read.
    platform::CappedRun run =
        platform::run_capped(curl, curl_arguments(time_limit_seconds, size_cap, extra_args), body, size_cap, stop);
    switch (run.outcome) {
    case Outcome::too_large: return too_large_error("response too large");
    case Outcome::start_failed:
    case Outcome::write_failed:
    case Outcome::wait_failed: return network_error(run.error);
    case Outcome::stopped: return network_error("stopped");
    case Outcome::exited: break;
    }
    // The exit code is read only after a normal exit; because of --fail, an HTTP error status
    // gives a nonzero code, so an error page is never returned as a body.
    if (run.exit_code != 0) return curl_error(run.exit_code, error_detail(run.err));
    return std::move(run.out);
}

Result<std::string> fetch_https(const std::vector<std::string>& extra_args, const std::optional<std::string>& body,
                                std::uint64_t time_limit_seconds, std::uint64_t size_cap,
                                const platform::ProcessStop* stop) {
    return fetch_https_with(platform::curl_program(), extra_args, body, time_limit_seconds, size_cap, stop);
}

Result<std::string> https_get(std::string_view url, std::uint64_t time_limit_seconds, std::uint64_t size_cap) {
    // TRY returns the scheme error before curl starts; the URL is the only extra argument and no
    // body is sent, and no stop is passed, so the request cannot be cancelled.
    TRY(require_https(url));
    return fetch_https({std::string(url)}, std::nullopt, time_limit_seconds, size_cap);
}

}  // namespace brisklet::net
