/*
 * Turns requests and responses into a kind byte plus a payload, and back again. Encoding visits
 * the variant and writes its fields through PayloadWriter. Decoding switches on the kind, reads
 * through PayloadCursor, and wraps each result in finished so the cursor's end check runs. The
 * Found response ends in an optional tail, and each part of it is written only when that part or a
 * later one carries something; the decoder refuses any shape the encoder cannot produce. Drive
 * names are cleaned of control characters before they are sent and checked again when they are
 * received.
 */
#include "core/fastmode/messages.h"

#include <algorithm>
#include <cstdint>

#include "core/fastmode/payload.h"
#include "core/fastmode/tree_wire.h"
#include "core/fastmode/wire_error.h"

namespace brisklet::fastmode {

namespace {

constexpr std::size_t kMinFoundBytes = 4;    // an empty text
constexpr std::size_t kMinTimingBytes = 12;  // an empty name and its value
// Three u64 counters.
constexpr std::size_t kProgressBytes = 24;

// C0, DEL and C1 (U+0080..U+009F, "\xC2\x80".."\xC2\x9F" in UTF-8) characters.
bool control_at(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x20 || c == 0x7F) return true;
    // In valid UTF-8 the byte after 0xC2 is at least 0x80, so this matches exactly U+0080..U+009F.
    // "\xC2\x85" counts as a control, "\xC2\xA0" does not.
    return c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) <= 0x9F;
}

// On receipt a name is refused rather than repaired: it must be absolute, within
// kMaxDriveNameBytes, and free of any control character.
bool readable_drive_name(std::string_view name) {
    if (name.empty() || name.front() != '/' || name.size() > kMaxDriveNameBytes) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (control_at(name, i)) return false;
    return true;
}

// Merges several lambdas into one visitor for std::visit, so each alternative gets its own branch.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

Result<Request> decode_scan(PayloadCursor& in) {
    request::Scan scan;
    scan.path = TRY(in.read_text());
    scan.limit = TRY(in.read_u64());
    return Request{std::move(scan)};
}

Result<Request> decode_search(PayloadCursor& in) {
    request::Search search;
    search.query = TRY(in.read_text());
    // The scope text is always on the wire, and the flag alone decides whether it is kept. A flag
    // of 0 leaves scope unset even if the text is not empty.
    const bool has_scope = TRY(in.read_byte()) != 0;
    std::string scope = TRY(in.read_text());
    if (has_scope) search.scope = std::move(scope);
    search.limit = TRY(in.read_u32());
    return Request{std::move(search)};
}

Result<Response> decode_progress(PayloadCursor& in) {
    // Checks all 24 bytes up front, so a short Progress payload fails with one clear error.
    if (in.remaining() < kProgressBytes) return wire_error("truncated message");
    response::Progress progress;
    progress.dirs = TRY(in.read_u64());
    progress.files = TRY(in.read_u64());
    progress.bytes = TRY(in.read_u64());
    return Response{progress};
}

Status decode_drive_names(PayloadCursor& in, std::vector<std::string>& list) {
    const std::uint32_t drives = TRY(in.read_count(kMinFoundBytes));
    // The cap is checked before reserve, so a claimed count cannot make the reserve exceed
    // kMaxUnansweredDrives.
    if (drives > kMaxUnansweredDrives) return wire_error("bad count");
    list.reserve(drives);
    for (std::uint32_t i = 0; i < drives; ++i) {
        std::string name = TRY(in.read_text());
        if (!readable_drive_name(name)) return wire_error("bad drive name");
        list.push_back(std::move(name));
    }
    return {};
}

Result<Response> decode_found(PayloadCursor& in) {
    const std::uint32_t count = TRY(in.read_count(kMinFoundBytes));
    response::Found found;
    found.paths.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) found.paths.push_back(TRY(in.read_text()));
    // A helper that names no drives, or none refused, ends early.
    for (std::vector<std::string>* list : {&found.not_answering, &found.refused}) {
        if (in.remaining() == 0) break;
        TRY(decode_drive_names(in, *list));
    }
    if (in.remaining() == 0) return Response{std::move(found)};
    found.more_not_answering = TRY(in.read_u32());
    // The count is written only when there are any, or when drives not looked at follow it.
    if (in.remaining() == 0) {
        if (found.more_not_answering == 0) return wire_error("bad count");
        return Response{std::move(found)};
    }
    TRY(decode_drive_names(in, found.not_looked_at));
    if (in.remaining() > 0) {
        // A count after the list not looked at is written only when it is non-zero, so 0 here is
        // refused.
        found.more_not_looked_at = TRY(in.read_u32());
        if (found.more_not_looked_at == 0) return wire_error("bad count");
    } else if (found.not_looked_at.empty()) {
        return wire_error("bad count");  // the list is written only when there are any
    }
    return Response{std::move(found)};
}

Result<Response> decode_timings(PayloadCursor& in) {
    const std::uint32_t count = TRY(in.read_count(kMinTimingBytes));
    response::Timings timings;
    timings.steps.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name = TRY(in.read_text());
        const std::uint64_t value = TRY(in.read_u64());
        timings.steps.emplace_back(std::move(name), value);
    }
    return Response{std::move(timings)};
}

template <class T>
Result<T> finished(PayloadCursor& in, Result<T> decoded) {
    if (!decoded.ok()) return decoded;
    TRY(in.finish());
    return decoded;
}

}  // namespace

// Returns nothing for a mount point that is not absolute or not valid UTF-8. Each control
// character is replaced by a fixed three-byte sequence, so "/mnt/a\tb" (8 bytes) comes out as 10
// bytes.
std::optional<std::string> wire_drive_name(std::string_view mount_point) {
    if (mount_point.empty() || mount_point.front() != '/' || !is_valid_utf8(mount_point)) return std::nullopt;
    std::string name;
    name.reserve(mount_point.size());
    for (std::size_t i = 0; i < mount_point.size(); ++i) {
        if (!control_at(mount_point, i)) {
            name += mount_point[i];
        } else {
            name += "\xEF\xBF\xBD";
            // A C1 control takes two bytes, so the second is skipped rather than copied alone.
            if (static_cast<unsigned char>(mount_point[i]) == 0xC2) ++i;
        }
    }
    // Length is checked after replacement because replacement can make the name longer. A name
    // that is too long is dropped, not cut short, and is then counted by the encoder instead of
    // named.
    if (name.size() > kMaxDriveNameBytes) return std::nullopt;
    return name;
}

// A Cancel has an empty payload; the frame's id says which scan it cancels.
Encoded encode_request(const Request& request) {
    PayloadWriter out;
    const std::uint8_t kind = std::visit(
        Overloaded{
            [&](const request::Scan& scan) {
                out.text(scan.path);
                out.u64(scan.limit);
                return kRequestScan;
            },
            [&](const request::Search& search) {
                out.text(search.query);
                out.u8(search.scope ? 1 : 0);
                // The text is written even when there is no scope, so the layout matches
                // decode_search.
                out.text(search.scope ? *search.scope : std::string());
                out.u32(search.limit);
                return kRequestSearch;
            },
            [&](const request::Cancel&) { return kRequestCancel; },
        },
        request);
    return {kind, std::move(out.bytes())};
}

Encoded encode_response(const Response& response) {
    PayloadWriter out;
    const std::uint8_t kind = std::visit(
        Overloaded{
            [&](const response::Progress& p) {
                out.u64(p.dirs);
                out.u64(p.files);
                out.u64(p.bytes);
                return kResponseProgress;
            },
            [&](const response::Tree& tree) {
                encode_tree_node(tree.folder, out);
                return kResponseTree;
            },
            [&](const response::Found& found) {
                out.u32(static_cast<std::uint32_t>(found.paths.size()));
                for (const std::string& path : found.paths) out.text(path);
                const auto wire_names = [](const std::vector<std::string>& from) {
                    std::vector<std::string> drives;
                    for (const std::string& drive : from) {
                        // Stops at kMaxUnansweredDrives and drops the names wire_drive_name
                        // rejects, so a list the decoder would refuse for its count is never
                        // written.
                        if (drives.size() == kMaxUnansweredDrives) break;
                        if (auto name = wire_drive_name(drive)) drives.push_back(std::move(*name));
                    }
                    return drives;
                };
                // The drives not named are counted.
                const auto unnamed = [](std::uint32_t more, std::size_t given, std::size_t named) {
                    // The names dropped are added to the count already carried: more=3, 5 given, 4
                    // named gives 4. The sum saturates at UINT32_MAX.
                    const std::uint64_t all = static_cast<std::uint64_t>(more) + (given - named);
                    return static_cast<std::uint32_t>(std::min<std::uint64_t>(all, UINT32_MAX));
                };
                const std::vector<std::string> silent = wire_names(found.not_answering);
                const std::vector<std::string> refused = wire_names(found.refused);
                const std::vector<std::string> unlooked = wire_names(found.not_looked_at);
                const std::uint32_t more = unnamed(found.more_not_answering, found.not_answering.size(), silent.size());
                const std::uint32_t more_unlooked =
                    unnamed(found.more_not_looked_at, found.not_looked_at.size(), unlooked.size());
                const bool any_unlooked = !unlooked.empty() || more_unlooked > 0;
                const auto names = [&out](const std::vector<std::string>& drives) {
                    out.u32(static_cast<std::uint32_t>(drives.size()));
                    for (const std::string& drive : drives) out.text(drive);
                };
                // Each part of the tail is written only if it or a later part has content. With
                // only refused drives, the output is silent (count 0) then refused, and it stops
                // there. With nothing at all, the payload ends after the paths.
                if (!silent.empty() || !refused.empty() || more > 0 || any_unlooked) names(silent);
                if (!refused.empty() || more > 0 || any_unlooked) names(refused);
                // Written even when 0 if drives not looked at follow, because the decoder needs it
                // as a separator.
                if (more > 0 || any_unlooked) out.u32(more);
                if (any_unlooked) names(unlooked);
                // Left out when it is zero, matching the decoder's refusal of a trailing 0.
                if (more_unlooked > 0) out.u32(more_unlooked);
                return kResponseFound;
            },
            [&](const response::Timings& timings) {
                out.u32(static_cast<std::uint32_t>(timings.steps.size()));
                for (const scan::StepTime& step : timings.steps) {
                    out.text(step.first);
                    out.u64(step.second);
                }
                return kResponseTimings;
            },
            [&](const response::Error& error) {
                out.text(error.text);
                return kResponseError;
            },
            [&](const response::Refused& refused) {
                out.text(refused.reason);
                out.text(refused.text);
                return kResponseRefused;
            },
        },
        response);
    return {kind, std::move(out.bytes())};
}

// An unknown kind is an error. Because of the finish check, a Cancel must also arrive with nothing
// in its payload.
Result<Request> decode_request_payload(std::uint8_t kind, std::span<const std::uint8_t> payload) {
    PayloadCursor in(payload);
    switch (kind) {
    case kRequestScan: return finished(in, decode_scan(in));
    case kRequestSearch: return finished(in, decode_search(in));
    case kRequestCancel: return finished(in, Result<Request>(request::Cancel{}));
    default: return wire_error("unknown request");
    }
}

Result<Response> decode_response(std::uint8_t kind, std::span<const std::uint8_t> payload) {
    PayloadCursor in(payload);
    switch (kind) {
    case kResponseProgress: return finished(in, decode_progress(in));
    case kResponseTree: {
        // The tree is decoded from depth 0. A tree error comes back before the finish check runs.
        Result<scan::RawFolder> tree = decode_tree_node(in, 0);
        if (!tree.ok()) return tree.take_error();
        return finished(in, Result<Response>(response::Tree{tree.take_value()}));
    }
    case kResponseFound: return finished(in, decode_found(in));
    case kResponseError: {
        Result<std::string> text = in.read_text();
        if (!text.ok()) return text.take_error();
        return finished(in, Result<Response>(response::Error{text.take_value()}));
    }
    case kResponseTimings: return finished(in, decode_timings(in));
    case kResponseRefused: {
        Result<std::string> reason = in.read_text();
        if (!reason.ok()) return reason.take_error();
        Result<std::string> text = in.read_text();
        if (!text.ok()) return text.take_error();
        return finished(in, Result<Response>(response::Refused{reason.take_value(), text.take_value()}));
    }
    default: return wire_error("unknown response");
    }
}

Result<std::pair<std::uint32_t, Request>> decode_request(BufferedReader& reader) {
    // Errors from read_frame, the end of data among them, pass through unchanged. The helper's
    // loop stops on any of them.
    Frame frame = TRY(read_frame(reader));
    Request request = TRY(decode_request_payload(frame.kind, frame.payload));
    return std::pair<std::uint32_t, Request>{frame.id, std::move(request)};
}

Status send_request(platform::ByteStream& stream, std::uint32_t id, const Request& request) {
    const Encoded encoded = encode_request(request);
    // Encodes first and then writes one frame. Senders on a shared stream must serialize whole
    // calls, as HelperState::reply does with its writer lock.
    return write_frame(stream, id, encoded.kind, encoded.payload);
}

Status send_response(platform::ByteStream& stream, std::uint32_t id, const Response& response) {
    const Encoded encoded = encode_response(response);
    return write_frame(stream, id, encoded.kind, encoded.payload);
}

}  // namespace brisklet::fastmode
