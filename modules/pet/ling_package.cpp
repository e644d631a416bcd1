/*
 * Checks, installs, lists and removes ling packages: zip files holding ling.json, form.json, a
 * thumbnail and one WebP picture per frame of every clip slot. check_package reads the archive
 * within size and entry budgets and checks the info and form records. It requires exactly the
 * frame files the form's counts call for and tests each picture's format, size and decoding before
 * collecting the bytes to write. import_package then stages those files in a hidden folder under
 * the lings folder, flushes them and swaps the folder into place under a process-wide lock.
 * Listing rereads each installed folder's records and rechecks its thumbnail before showing it.
 */
#include "modules/pet/ling_package.h"

#include <openssl/evp.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <numeric>
#include <system_error>
#include <vector>

#include "core/json_record.h"
#include "core/text.h"
#include "core/zip/zip_archive.h"
#include "modules/pet/form.h"
#include "platform/encoding.h"
#include "platform/picture_header.h"
#include "platform/thumbnail.h"

namespace brisklet::modules::pet {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInfoName = "ling.json";
constexpr std::string_view kThumbName = "thumb.webp";
constexpr std::string_view kIncomingPrefix = ".incoming-";
constexpr std::string_view kOutgoingPrefix = ".outgoing-";

// Staging and installing share folders per id; one import at a time in the process.
std::mutex& install_lock() {
    // A function-local static, so the one mutex exists from first use without depending on setup
    // order.
    static std::mutex lock;
    return lock;
}

constexpr std::string_view kBadPackage = "error.ling.bad_package";
constexpr std::string_view kFrameNotWebp = "error.ling.frame_not_webp";
constexpr std::string_view kFrameAnimated = "error.ling.frame_animated";
constexpr std::string_view kFrameNoAlpha = "error.ling.frame_no_alpha";
constexpr std::string_view kFrameDamaged = "error.ling.frame_damaged";

Message not_a_package() { return Message("error.ling.not_a_package"); }
Message bad_package(std::string_view detail) { return Message(std::string(kBadPackage)).with("detail", detail); }
Message save_failed(std::string_view detail) { return Message("error.ling.save_failed").with("detail", detail); }

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Uses the reader's `detail` parameter when there is one and falls back to the message key, so the
// bad_package text is never empty.
std::string reader_detail(const Message& error) {
    const std::string* detail = error.param("detail");
    return detail ? *detail : error.key();
}

// A name key is 2 to 10 bytes of letters, digits or hyphens, such as "en" or "pt-BR"; entries with
// any other key are dropped by clean_names.
bool name_key_ok(std::string_view key) {
    if (key.size() < 2 || key.size() > 10) return false;
    for (unsigned char c : key)
        if (!std::isalnum(c) && c != '-') return false;
    return true;
}

// Counts scalar values; false on a control character or more than 32 of them.
bool name_value_ok(std::string_view value) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < value.size();) {
        // Decodes one UTF-8 sequence starting from its lead byte. C3 A9 gives length 2 and code
        // 0x03, then (0x03 << 6) | 0x29 = 0xE9, which passes. C2 85 gives 0x85, a C1 control, and
        // a lone 0x0A gives 10; both fail. Whether the sequence is well formed is left to
        // is_valid_utf8, which clean_names calls first.
        const unsigned char lead = static_cast<unsigned char>(value[i]);
        std::uint32_t code = lead;
        std::size_t length = 1;
        if (lead >= 0xF0) length = 4, code = lead & 0x07;
        else if (lead >= 0xE0) length = 3, code = lead & 0x0F;
        else if (lead >= 0xC0) length = 2, code = lead & 0x1F;
        for (std::size_t k = 1; k < length && i + k < value.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(value[i + k]) & 0x3F);
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return false;
        i += length;
        ++count;
    }
    return count >= 1 && count <= 32;
}

// Renders slot counts as "[4, 2, 0, ...]" for the frame-count mismatch message.
std::string count_list(const std::array<std::size_t, 11>& counts) {
    std::string text = "[";
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(counts[i]);
    }
    return text + "]";
}

// The picture's size from its header alone; none when it is no WebP.
std::optional<std::pair<int, int>> webp_size(std::string_view bytes) {
    int width = 0;
    int height = 0;
    // WebPGetInfo reads only the header, so a picture can pass here and still fail to decode.
    if (!WebPGetInfo(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &width, &height))
        return std::nullopt;
    return std::pair(width, height);
}

// Why a frame or the thumbnail was refused, each reason a message of its own: no WebP picture, an
// animated one, one without transparency, or one that does not decode.
Message frame_refused(const std::string& name, std::string_view bytes) {
    WebPBitstreamFeatures features;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // Damaged is the default. It stays when the header and features read but decoding still
    // failed. The checks run from the coarsest reason to the finest, and each picture gets the
    // first reason that applies.
    std::string_view key = kFrameDamaged;
    if (!WebPGetInfo(data, bytes.size(), nullptr, nullptr)) key = kFrameNotWebp;
    else if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK) key = kFrameDamaged;
    else if (features.has_animation) key = kFrameAnimated;
    else if (!features.has_alpha) key = kFrameNoAlpha;
    return Message(std::string(key)).with("detail", name);
}

std::string size_text(std::string_view name, int width, int height) {
    // The name and the size joined by a multiplication sign, for example "walk_000.webp: 64×48".
    return std::string(name) + ": " + std::to_string(width) + "\u00D7" + std::to_string(height);
}

// Reads entries while keeping the package's total unpacked bytes within bounds.
class EntryReader {
public:
    explicit EntryReader(const zip::ZipArchive& archive) : archive_(archive) {}

    // Only successful reads add to the running total. A read that crosses the budget still returns
    // its data, so callers check over_budget right after each read.
    std::optional<std::vector<std::uint8_t>> read(std::string_view name, std::uint64_t limit) {
        auto data = zip::read_zip_entry(archive_, name, limit);
        if (data) unpacked_ += data->size();
        return data;
    }
    bool over_budget() const { return unpacked_ > kMaxUnpackedBytes; }

private:
    const zip::ZipArchive& archive_;
    std::uint64_t unpacked_ = 0;
};

Message budget_spent() { return bad_package("more than 128 MiB unpacked"); }

// Every frame decoded at the first frame's size; refused before any is decoded when over the budget.
Status check_decoded_size(std::uint64_t frames, int width, int height) {
    // The first frame's size stands for every frame. For example, 300 frames of 1024 × 1024 need
    // 300 × 1024 × 1024 × 4 bytes = 1200 MiB, which is over the 1024 MiB limit, so the message
    // carries size 1200 and limit 1024. 200 such frames (800 MiB) pass. The reported size is
    // rounded up to whole MiB.
    const std::uint64_t bytes = frames * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4;
    if (bytes <= kMaxDecodedFormBytes) return {};
    constexpr std::uint64_t kMiB = 1ull << 20;
    return Message("error.ling.too_large")
        .with("frames", std::to_string(frames))
        .with("width", std::to_string(width))
        .with("height", std::to_string(height))
        .with("size", std::to_string((bytes + kMiB - 1) / kMiB))
        .with("limit", std::to_string(kMaxDecodedFormBytes / kMiB));
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

Status write_flushed(platform::FolderMover& mover, const fs::path& path, std::string_view data) {
    {
        // The stream sits in its own scope so the file is closed before the mover flushes it; a
        // failed open or write reports the C library's errno text.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) return save_failed(std::strerror(errno));
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        out.close();
        if (!out) return save_failed(std::strerror(errno));
    }
    auto flushed = mover.flush(path);
    if (!flushed.ok()) return save_failed(flushed.error().text);
    return {};
}

// Puts the staged folder at `target`: swapped in one step where the file system can, else the
// old copy moves aside and comes back when the new one cannot move in.
Status swap_into_place(platform::FolderMover& mover, const fs::path& staging, const fs::path& target,
                       const fs::path& outgoing) {
    std::error_code ec;
    // symlink_status makes a link at `target`, even a dangling one, count as present, so it takes
    // the swap path.
    const bool exists = fs::exists(fs::symlink_status(target, ec));
    if (!exists) {
        auto moved = mover.move_new(staging, target);
        if (!moved.ok()) return save_failed(moved.error().text);
        return {};
    }
    auto swapped = mover.exchange(staging, target);
    // After a successful exchange, `staging` holds the old copy, which is then discarded.
    if (swapped.ok()) {
        remove_quietly(staging);  // now the old copy
        return {};
    }
    // Only an error that cannot_exchange recognises falls back to moving the old copy aside; any
    // other exchange failure ends the install.
    if (!platform::cannot_exchange(swapped.error())) return save_failed(swapped.error().text);
    // An outgoing folder left from an earlier attempt is cleared before the old copy moves there.
    remove_quietly(outgoing);
    auto aside = mover.move(target, outgoing);
    if (!aside.ok()) return save_failed(aside.error().text);
    auto moved = mover.move_new(staging, target);
    // When the new copy cannot move in, the old one is moved back. The result of that move back is
    // not checked, and the reported error is the failed move in.
    if (!moved.ok()) {
        (void)mover.move(outgoing, target);
        return save_failed(moved.error().text);
    }
    remove_quietly(outgoing);
    return {};
}

}  // namespace

// The `name` member must be an object whose values are all strings. The first value that is not a
// string is reported with a pointer to its key, such as "/name/en". Keys are kept as they are, for
// clean_names to judge.
Result<NameMap> read_name_map(const JsonRecordReader& reader) {
    const Json* names = TRY(reader.member("name"));
    if (names == nullptr) return reader.error("missing field `name`");
    if (!names->is_object())
        return reader.error_at(reader.pointer() + "/name", describe_json_value(*names) + ", expected a map");
    NameMap map;
    for (const auto& [key, value] : names->items()) {
        if (!value.is_string())
            return reader.error_at(reader.pointer() + "/name/" + json_pointer_token(key),
                                   describe_json_value(value) + ", expected a string");
        map[key] = value.get<std::string>();
    }
    return map;
}

std::string webp_data_url(std::string_view bytes) {
    return platform::data_url("image/webp", std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

namespace {

// Whether the picture draws as its header says. A header may state one size around frames of
// another (a 64 x 64 canvas holding a 16383 x 16383 frame) or around data that does not decode;
// an engine shows either as a broken picture. The demuxer checks every frame against the canvas;
// the first frame, no larger than the canvas already checked, is decoded whole.
bool draws_as_stated(std::string_view bytes, const platform::PictureSize& size) {
    const WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    WebPDemuxer* demuxer = WebPDemux(&data);
    if (demuxer == nullptr) return false;
    bool drawn = WebPDemuxGetI(demuxer, WEBP_FF_CANVAS_WIDTH) == size.width &&
                 WebPDemuxGetI(demuxer, WEBP_FF_CANVAS_HEIGHT) == size.height;
    WebPIterator frame;
    // Demux frame numbers start at 1, so this is the first frame; a picture with no first frame
    // counts as not drawn.
    if (drawn && WebPDemuxGetFrame(demuxer, 1, &frame)) {
        WebPDecoderConfig config;
        drawn = WebPInitDecoderConfig(&config) &&
                WebPGetFeatures(frame.fragment.bytes, frame.fragment.size, &config.input) == VP8_STATUS_OK &&
                config.input.width == frame.width && config.input.height == frame.height &&
                static_cast<std::uint64_t>(frame.width) <= size.width &&
                static_cast<std::uint64_t>(frame.height) <= size.height;
        if (drawn) {
            // The decoder writes into this buffer of width × height × 4 bytes, with rows width × 4
            // bytes apart.
            std::vector<std::uint8_t> pixels(static_cast<std::size_t>(frame.width) * frame.height * 4);
            config.output.colorspace = MODE_RGBA;
            config.output.is_external_memory = 1;
            config.output.u.RGBA.rgba = pixels.data();
            config.output.u.RGBA.stride = frame.width * 4;
            config.output.u.RGBA.size = pixels.size();
            drawn = WebPDecode(frame.fragment.bytes, frame.fragment.size, &config) == VP8_STATUS_OK;
            WebPFreeDecBuffer(&config.output);
        }
        WebPDemuxReleaseIterator(&frame);
    } else {
        drawn = false;
    }
    WebPDemuxDelete(demuxer);
    return drawn;
}

}  // namespace

std::string bounded_webp_data_url(std::string_view bytes) {
    // Checks the RIFF tag in bytes 0–3 and the WEBP tag in bytes 8–11 before reading the header
    // size. A missing, zero or over-large size, or a picture that fails draws_as_stated, gives an
    // empty string instead of a data URL.
    const bool webp = bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP";
    const auto size = webp ? platform::picture_size(bytes, "webp") : std::nullopt;
    if (!size || size->width == 0 || size->height == 0 || size->width > kShownPictureSide ||
        size->height > kShownPictureSide || size->pixels() > platform::kMaxPicturePixels)
        return {};
    if (!draws_as_stated(bytes, *size)) return {};
    return webp_data_url(bytes);
}

Json LingSummary::to_json() const {
    return Json{{"id", id}, {"name", Json(name)}, {"thumb", thumb}};
}

// format, id and name are required, and format must fit a u32, so 4294967296 is refused with a
// pointer to /format. package is optional and is not checked here.
Result<Info> read_info(std::string_view text) {
    ParsedJson parsed = TRY(parse_json_text(text));
    JsonRecordReader reader(parsed.value, &parsed.source, "");
    TRY(reader.expect_object("struct Info"));
    Info info;
    const std::uint64_t format = TRY(reader.required_u64("format"));
    if (format > UINT32_MAX) return reader.error_at("/format", "invalid value: integer `" + std::to_string(format) + "`, expected u32");
    info.format = static_cast<std::uint32_t>(format);
    info.id = TRY(reader.required_string("id"));
    info.name = TRY(read_name_map(reader));
    info.package = TRY(reader.optional_string("package"));
    return info;
}

std::string write_info(const Info& info) {
    // nlohmann's object sorts its keys; these four happen to sort in the wanted order.
    Json record = {{"format", info.format}, {"id", info.id}, {"name", Json(info.name)}};
    // A missing package is written as null rather than left out, so all four keys always appear.
    record["package"] = info.package ? Json(*info.package) : Json(nullptr);
    return record.dump(2);
}

namespace imported {

// True for errors that blame the package's contents: a bad package or one of the four frame
// refusals. Not a package, newer format, too large and save failures give false.
bool refused_for_contents(const Message& error) {
    const std::string_view key = error.key();
    return key == kBadPackage || key == kFrameNotWebp || key == kFrameAnimated || key == kFrameNoAlpha ||
           key == kFrameDamaged;
}

// The SHA-256 of the whole package as lowercase hex, 64 characters; check_package stores it as the
// package field of the rewritten ling.json.
std::string package_digest(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return lower_hex(std::span(digest.data(), length));
}

// Keeps only entries whose key passes and whose value is UTF-8 of 1 to 32 characters without
// controls; an empty result makes check_package refuse the package.
NameMap clean_names(const NameMap& names) {
    NameMap kept;
    for (const auto& [key, value] : names)
        if (name_key_ok(key) && is_valid_utf8(value) && name_value_ok(value)) kept.emplace(key, value);
    return kept;
}

// Accepts a slot name, "_", three digit characters and ".webp". "walk_007.webp" gives slot 0,
// index 7, while "walk_1000.webp" and "fly_000.webp" give nothing.
std::optional<FrameName> parse_frame_name(std::string_view name) {
    constexpr std::string_view kSuffix = ".webp";
    const std::size_t underscore = name.find('_');
    if (underscore == std::string_view::npos) return std::nullopt;
    const std::string_view slot = name.substr(0, underscore);
    std::string_view rest = name.substr(underscore + 1);
    if (rest.size() != 3 + kSuffix.size() || !rest.ends_with(kSuffix)) return std::nullopt;
    std::string_view digits = rest.substr(0, 3);
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::size_t index = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        index = index * 10 + static_cast<std::size_t>(c - '0');
    }
    for (std::size_t s = 0; s < kClipSlots.size(); ++s)
        if (kClipSlots[s] == slot) return FrameName{s, index};
    return std::nullopt;
}

Result<CheckedPackage> check_package(std::string_view bytes) {
    // Oversized bytes are refused before hashing or copying; the digest covers the raw package
    // bytes, taken before any entry is read.
    if (bytes.size() > kMaxPackageBytes) return not_a_package();
    CheckedPackage checked;
    checked.digest = package_digest(bytes);
    auto archive = zip::read_zip_central_directory(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    if (!archive) return not_a_package();
    if (archive->names.size() > kMaxPackageEntries) return bad_package("too many files");
    EntryReader entries(*archive);

    auto info_bytes = entries.read(kInfoName, kMaxInfoBytes);
    if (!info_bytes) return not_a_package();
    auto info = read_info(utf8_lossy(as_text(*info_bytes)));
    if (!info) return bad_package("ling.json: " + reader_detail(info.error()));
    // Formats 0 and 1 are read; anything higher is reported as newer rather than as a bad package.
    if (info->format > 1) return Message("error.ling.newer_format");
    if (!is_valid_ling_id(info->id)) return bad_package("id " + Json(info->id).dump());
    checked.id = info->id;
    checked.names = clean_names(info->name);
    if (checked.names.empty()) return bad_package("ling.json: no name");

    auto form_bytes = entries.read(kFormManifestName, kMaxInfoBytes);
    if (!form_bytes) return bad_package("no form.json");
    // The form text is kept as read, after lossy UTF-8 conversion, and is later written unchanged
    // as the installed form.json.
    std::string form_text = utf8_lossy(as_text(*form_bytes));
    auto form = imported::check_form(form_text);
    if (!form) return form.take_error();
    const std::array<std::size_t, 11> wanted = form->clips.counts();

    std::array<std::size_t, 11> found{};
    // Every entry other than the three fixed files must be a safe name that parses as a frame
    // whose index lies within its slot's count; with a walk count of 8, "walk_008.webp" is
    // refused. `found` must then equal the form's counts slot by slot.
    for (const std::string& name : archive->names) {
        if (name == kInfoName || name == kFormManifestName || name == kThumbName) continue;
        const auto frame = zip::is_safe_entry_name(name) ? parse_frame_name(name) : std::nullopt;
        if (!frame || frame->index >= wanted[frame->slot]) return bad_package("unexpected file " + name);
        ++found[frame->slot];
    }
    if (found != wanted) return bad_package("frames " + count_list(found) + ", expected " + count_list(wanted));

    std::optional<std::pair<int, int>> first_size;
    // Frames are read slot by slot in index order, the order frame_files lists them. The first
    // frame fixes the size all others must match, and the decoded-size budget is checked once,
    // from that frame, before it is decoded.
    for (std::size_t slot = 0; slot < kClipSlots.size(); ++slot) {
        for (std::size_t index = 0; index < wanted[slot]; ++index) {
            const std::string name = frame_file_name(kClipSlots[slot], index);
            auto data = entries.read(name, kMaxPictureBytes);
            if (!data) return bad_package(name + " unreadable");
            if (entries.over_budget()) return budget_spent();
            const std::string_view picture = as_text(*data);
            const auto size = webp_size(picture);
            if (!size) return frame_refused(name, picture);
            const auto [width, height] = *size;
            if (width > 1024 || height > 1024 || (first_size && *size != *first_size))
                return bad_package(size_text(name, width, height));
            if (!first_size) {
                const std::uint64_t frames = std::accumulate(wanted.begin(), wanted.end(), std::uint64_t{0});
                TRY(check_decoded_size(frames, width, height));
            }
            // A frame whose header reads but does not fully decode is still refused, with the
            // reason worked out by frame_refused.
            if (!decode_webp(picture)) return frame_refused(name, picture);
            if (!first_size) first_size = size;
            checked.files.emplace_back(name, std::string(picture));
        }
    }

    auto thumb = entries.read(kThumbName, kMaxPictureBytes);
    if (!thumb) return bad_package("no thumb.webp");
    if (entries.over_budget()) return budget_spent();
    const std::string_view thumb_bytes = as_text(*thumb);
    const auto thumb_size = webp_size(thumb_bytes);
    if (!thumb_size) return frame_refused(std::string(kThumbName), thumb_bytes);
    // The thumbnail may be up to 1024 on each side and need not match the frames' size.
    if (thumb_size->first >= 1025 || thumb_size->second >= 1025) return bad_package("thumb.webp too large");
    if (!decode_webp(thumb_bytes)) return frame_refused(std::string(kThumbName), thumb_bytes);
    checked.thumb = std::string(thumb_bytes);

    // The thumbnail, form.json and a fresh ling.json come last in the file list. The fresh
    // ling.json holds format 1, the checked id, only the kept names, and the digest as package.
    checked.files.emplace_back(std::string(kThumbName), checked.thumb);
    checked.files.emplace_back(std::string(kFormManifestName), std::move(form_text));
    Info written{1, checked.id, checked.names, checked.digest};
    checked.files.emplace_back(std::string(kInfoName), write_info(written));
    return checked;
}

Result<LingSummary> import_package(const fs::path& lings_dir, std::string_view bytes, platform::FolderMover& mover) {
    CheckedPackage checked = TRY(check_package(bytes));
    // The lock is taken only after checking, so only staging and swapping are serialized; imports
    // of one id share the staging and outgoing folders.
    std::lock_guard guard(install_lock());
    const fs::path staging = lings_dir / (std::string(kIncomingPrefix) + checked.id);
    const fs::path target = lings_dir / checked.id;
    // Clears any staging folder an earlier failed run left for this id.
    remove_quietly(staging);
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) return save_failed(ec.message());
    for (const auto& [name, data] : checked.files) {
        if (Status written = write_flushed(mover, staging / name, data); !written) {
            remove_quietly(staging);
            return written.take_error();
        }
    }
    if (auto flushed = mover.flush(staging); !flushed.ok()) {
        remove_quietly(staging);
        return save_failed(flushed.error().text);
    }
    const fs::path outgoing = lings_dir / (std::string(kOutgoingPrefix) + checked.id);
    if (Status placed = swap_into_place(mover, staging, target, outgoing); !placed) {
        remove_quietly(staging);
        return placed.take_error();
    }
    (void)mover.flush(lings_dir);
    // The summary's thumb is built from the checked bytes without the rechecks
    // bounded_webp_data_url makes, since check_package has just decoded them.
    return LingSummary{checked.id, webp_data_url(checked.thumb), checked.digest, checked.names};
}

}  // namespace imported

Result<LingSummary> import_file(const fs::path& lings_dir, const fs::path& file) {
    std::error_code ec;
    const auto status = fs::status(file, ec);
    // Only a regular file within the package cap is read; read_file_within applies the same cap
    // again in case the file grows after the size check.
    if (ec || !fs::is_regular_file(status)) return not_a_package();
    const auto size = fs::file_size(file, ec);
    if (ec || size > kMaxPackageBytes) return not_a_package();
    auto bytes = read_file_within(file, kMaxPackageBytes);
    if (!bytes) return not_a_package();
    return imported::import_package(lings_dir, *bytes);
}

namespace store {

std::vector<LingSummary> installed_lings(const fs::path& lings_dir) {
    std::vector<LingSummary> found;
    std::error_code ec;
    // An error while listing ends the walk, keeping what was found so far.
    for (fs::directory_iterator it(lings_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Names that are not valid UTF-8 or not installed lings are skipped. Ids allow only a-z,
        // 0-9 and "_", so the .incoming- and .outgoing- folders never qualify.
        if (!is_valid_utf8(name) || !is_installed(lings_dir, name)) continue;
        auto info_text = read_file_within(it->path() / kInfoName, kMaxInfoBytes);
        if (!info_text) continue;
        auto info = read_info(*info_text);
        if (!info) continue;
        auto thumb = read_file_within(it->path() / kThumbName, kMaxPictureBytes);
        if (!thumb) continue;
        // Checked when imported; the folder may have been changed since.
        found.push_back(LingSummary{name, bounded_webp_data_url(*thumb), info->package, info->name});
    }
    // The directory yields folders in no set order, so the list is sorted by id.
    std::sort(found.begin(), found.end(), [](const LingSummary& a, const LingSummary& b) { return a.id < b.id; });
    return found;
}

}  // namespace store

Status remove_ling(const fs::path& lings_dir, std::string_view id) {
    // Only an installed ling's folder is removed, so an invalid id or a staging folder gives
    // error.ling.unknown.
    if (!store::is_installed(lings_dir, id)) return Message("error.ling.unknown");
    std::error_code ec;
    fs::remove_all(lings_dir / std::string(id), ec);
    if (ec) return save_failed(ec.message());
    return {};
}

}  // namespace brisklet::modules::pet
