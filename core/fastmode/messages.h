#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/fastmode/frame.h"
#include "core/result.h"
#include "core/scan/raw_folder.h"
#include "core/scan/step_times.h"
#include "platform/stream_socket.h"

namespace brisklet::fastmode {

// What the program asks of its helper.
namespace request {
struct Scan {
    std::string path;    // folder to scan
    std::uint64_t limit = 0;  // files smaller than this are summed into their folder
    bool operator==(const Scan&) const = default;
};
struct Search {
    std::string query;
    std::optional<std::string> scope;
    std::uint32_t limit = 0;  // most results wanted
    bool operator==(const Search&) const = default;
};
// Stops the scan whose request id the frame carries.
struct Cancel {
    bool operator==(const Cancel&) const = default;
};
}  // namespace request

using Request = std::variant<request::Scan, request::Search, request::Cancel>;

// What the helper answers, each reply under the id of its request.
namespace response {
struct Progress {
    std::uint64_t dirs = 0;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    bool operator==(const Progress&) const = default;
};
struct Tree {
    scan::RawFolder folder;
    bool operator==(const Tree&) const = default;
};
struct Found {
    std::vector<std::string> paths;  // best first
    // Mount points of the drives left out because they did not answer; on the wire only when
    // there are any (a reply without them reads as none).
    std::vector<std::string> not_answering;
    // Mount points of the drives whose volumes fast mode holds no index of (refused or unreadable):
    // their names are the desktop index's. On the wire after `not_answering` (written then even
    // when empty), only when there are any.
    std::vector<std::string> refused;
    // How many drives left out because they did not answer are not named in `not_answering`
    // (past the names a reply carries, or with names that cannot be carried). On the wire after
    // `refused` (both lists written then even when empty), only when not zero.
    std::uint32_t more_not_answering = 0;
    // Mount points of the drives left out because their look or index build found no place
    // before the deadline (not looked at yet: asked again at the next search), and how many more
    // are not named. On the wire after `more_not_answering` (everything before it written then,
    // that count even when zero), only when there are any; the count last, only when not zero.
    std::vector<std::string> not_looked_at;
    std::uint32_t more_not_looked_at = 0;
    bool operator==(const Found&) const = default;
};
struct Timings {
    std::vector<scan::StepTime> steps;
    bool operator==(const Timings&) const = default;
};
struct Error {
    std::string text;
    bool operator==(const Error&) const = default;
};
// A scan that fast mode does not do for its drive, and why: the refusal's name
// (platform::refusal_name), or another word from a later helper.
struct Refused {
    std::string reason;
    std::string text;  // as an Error's
    bool operator==(const Refused&) const = default;
};
}  // namespace response

using Response = std::variant<response::Progress, response::Tree, response::Found, response::Timings, response::Error,
                              response::Refused>;

// Wire kinds. Error is 4 and Timings 5 on the wire, whatever the order above.
inline constexpr std::uint8_t kRequestScan = 1;
inline constexpr std::uint8_t kRequestSearch = 2;
inline constexpr std::uint8_t kRequestCancel = 3;
inline constexpr std::uint8_t kResponseProgress = 1;
inline constexpr std::uint8_t kResponseTree = 2;
inline constexpr std::uint8_t kResponseFound = 3;
inline constexpr std::uint8_t kResponseError = 4;
inline constexpr std::uint8_t kResponseTimings = 5;
inline constexpr std::uint8_t kResponseRefused = 6;

// Most drives a Found names as not answering, as refused, and as not looked at, and the longest
// name of one (bytes): a reply past any does not decode. The writer keeps to them, the first names
// kept, and counts the drives not answering (not looked at) it leaves unnamed in
// more_not_answering (more_not_looked_at).
inline constexpr std::uint32_t kMaxUnansweredDrives = 64;
inline constexpr std::size_t kMaxDriveNameBytes = 4096;

// A mount point as a Found carries it: absolute, its control characters as U+FFFD; nothing when
// it is longer than kMaxDriveNameBytes then or not valid UTF-8.
std::optional<std::string> wire_drive_name(std::string_view mount_point);

struct Encoded {
    std::uint8_t kind = 0;
    std::vector<std::uint8_t> payload;
};

Encoded encode_request(const Request& request);
Encoded encode_response(const Response& response);

// Decodes a payload exactly: "unknown request" / "unknown response" for a kind outside the
// table, the cursor's errors, and "trailing bytes" when anything is left over.
Result<Request> decode_request_payload(std::uint8_t kind, std::span<const std::uint8_t> payload);
Result<Response> decode_response(std::uint8_t kind, std::span<const std::uint8_t> payload);

// Reads one frame and decodes it as a request (the helper's side).
Result<std::pair<std::uint32_t, Request>> decode_request(BufferedReader& reader);

// Encodes and writes one frame; the caller holds its side's writer lock.
Status send_request(platform::ByteStream& stream, std::uint32_t id, const Request& request);
Status send_response(platform::ByteStream& stream, std::uint32_t id, const Response& response);

}  // namespace brisklet::fastmode
