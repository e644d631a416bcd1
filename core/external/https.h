#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/capped_process.h"

namespace brisklet::net {

// The size caps the callers give.
inline constexpr std::uint64_t kSmallResponseCap = 262144;
inline constexpr std::uint64_t kPictureCap = 1048576;
inline constexpr std::uint64_t kPackageCap = 67108864;

// A request slower than kProgressBytesPerSecond for kNoProgressSeconds on end (a server that
// stopped answering, or one that trickles) ends as timed out.
inline constexpr std::uint64_t kNoProgressSeconds = 30;
inline constexpr std::uint64_t kProgressBytesPerSecond = 1024;

// "error.network.failed" with `detail`.
Message network_error(std::string_view detail);

// "error.network.too_large" with `detail`: the answer passed the size cap, whether the server
// announced its length (and curl refused it) or the program cut it off.
Message too_large_error(std::string_view detail);

// The message of a curl run that ended with `exit_code` (curl's own codes), `detail` its text:
// "error.network.offline" when the host could not be found or reached, ".timed_out" (also for no
// progress), ".untrusted" for a certificate that is not trusted, ".secure" for another TLS
// failure, ".redirected" for a redirect (never followed), ".server" for an HTTP error status,
// ".too_large" for an announced length over the cap, else "error.network.failed". The detail is
// curl's text, kept for a closer look; the key alone makes the sentence a person reads.
Message curl_error(int exit_code, std::string_view detail);

// Succeeds when the URL begins with exactly "https://"; else "only https is allowed".
Status require_https(std::string_view url);

// The fixed curl arguments followed by the caller's. "-q" stays first: only there does curl
// take it, and then it reads no configuration file.
std::vector<std::string> curl_arguments(std::uint64_t time_limit_seconds, std::uint64_t size_cap,
                                        const std::vector<std::string>& extra_args);

// Runs curl with the extra arguments and the optional request body on its standard input; the
// body it answers is at most `size_cap` bytes ("error.network.too_large" otherwise). Blocks the
// calling thread until curl ends; curl's own time limit bounds the wait, and a `stop` that is
// stopped ends curl at once ("error.network.failed" with "stopped").
Result<std::string> fetch_https(const std::vector<std::string>& extra_args, const std::optional<std::string>& body,
                                std::uint64_t time_limit_seconds, std::uint64_t size_cap,
                                const platform::ProcessStop* stop = nullptr);

// As fetch_https, with the curl program given (tests).
Result<std::string> fetch_https_with(const std::filesystem::path& curl, const std::vector<std::string>& extra_args,
                                     const std::optional<std::string>& body, std::uint64_t time_limit_seconds,
                                     std::uint64_t size_cap, const platform::ProcessStop* stop = nullptr);

// GET of an https URL.
Result<std::string> https_get(std::string_view url, std::uint64_t time_limit_seconds, std::uint64_t size_cap);

// The first line of curl's standard error as a detail: invalid UTF-8 replaced, white space trimmed.
std::string error_detail(std::string_view stderr_bytes);

}  // namespace brisklet::net
