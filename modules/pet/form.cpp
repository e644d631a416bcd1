/*
 * Finds a pet form, checks its form.json and decodes its WebP frames, either from the form
 * compiled into the program or from a folder under the lings directory. load_form chooses the
 * source, parses the manifest into a Manifest, and turns that into a ClipTable whose per-slot
 * counts lay out one flat list of frame sources in slot order. It then decodes the first frame to
 * set the pet's size and picks which frames go into the strip. read_form_file serves raw files by
 * name: the manifest, or a frame named "slot/number". The same frame order is used by
 * ClipTable::first, frame_files and the built-in slots.
 */
#include "modules/pet/form.h"

#include <webp/decode.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "core/json_record.h"
#include "core/text.h"
#include "platform/data_dir.h"

namespace brisklet::modules::pet {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBadPackage = "error.ling.bad_package";
constexpr std::string_view kImage = "error.pet.image";

// Every read and decode failure in this file reports this one message key, with the reason in its
// "detail" parameter.
Message image_error(std::string_view detail) { return Message(std::string(kImage)).with("detail", detail); }

// ---- reading form.json ----

Status check_count(const JsonRecordReader& reader, std::string_view name, std::uint64_t value) {
    // Returns an empty Status when the count is within kMaxClipEntries, so callers can pass it
    // through TRY.
    if (value > kMaxClipEntries)
        return reader.error("`" + std::string(name) + "` is over " + std::to_string(kMaxClipEntries));
    return {};
}

Result<std::vector<double>> number_list(const JsonRecordReader& reader, std::string_view name) {
    auto items = TRY(reader.array_of(name, true));
    // The length is checked before any element is read, so an oversized array fails without
    // converting its values.
    if (items.size() > kMaxClipEntries)
        return reader.error("`" + std::string(name) + "` has over " + std::to_string(kMaxClipEntries) + " entries");
    std::vector<double> out;
    out.reserve(items.size());
    for (const JsonRecordReader& item : items) {
        // Each element must be a JSON number; a string or null fails the whole list.
        if (!item.value().is_number())
            return item.error("invalid type: " + describe_json_value(item.value()) + ", expected f64");
        out.push_back(item.value().get<double>());
    }
    return out;
}

Result<std::uint64_t> frames_of(const JsonRecordReader& clip) {
    std::uint64_t frames = TRY(clip.required_u64("frames"));
    TRY(check_count(clip, "frames", frames));
    return frames;
}

// Absent and null both mean no clip; anything else must be an object.
Result<std::optional<JsonRecordReader>> optional_clip(const JsonRecordReader& root, std::string_view name,
                                                      std::string_view what) {
    const Json* v = TRY(root.member(name));
    if (!v || v->is_null()) return std::optional<JsonRecordReader>();
    JsonRecordReader clip = root.child(name);
    TRY(clip.expect_object(what));
    return std::optional<JsonRecordReader>(clip);
}

Result<std::optional<PacedClip>> paced_clip(const JsonRecordReader& root, std::string_view name) {
    auto clip = TRY(optional_clip(root, name, "struct PacedClip"));
    if (!clip) return std::optional<PacedClip>();
    PacedClip out;
    out.frames = TRY(frames_of(*clip));
    out.fps = TRY(clip->required_number("fps"));
    return std::optional<PacedClip>(out);
}

Result<Manifest> read_manifest_value(const ParsedJson& parsed) {
    JsonRecordReader root(parsed.value, &parsed.source, "");
    TRY(root.expect_object("struct Manifest"));
    Manifest m;
    m.fps = TRY(root.required_number("fps"));

    // walk is the one clip that must be present; every other clip goes through optional_clip and
    // may be left out.
    const Json* walk_value = TRY(root.member("walk"));
    if (!walk_value) return root.error("missing field `walk`");
    JsonRecordReader walk = root.child("walk");
    TRY(walk.expect_object("struct WalkClip"));
    m.walk.frames = TRY(frames_of(walk));
    m.walk.speed_px_per_second = TRY(walk.required_number("speed_px_per_second"));
    m.walk.start_from_stand = TRY(walk.required_u64("start_from_stand"));

    // An optional clip that is present must have all of its own fields, so a partial clip fails
    // the manifest instead of being dropped.
    if (auto stop = TRY(optional_clip(root, "stop", "struct StopClip"))) {
        StopClip clip;
        clip.frames = TRY(frames_of(*stop));
        clip.enter_after_walk_frame = TRY(stop->required_u64("enter_after_walk_frame"));
        clip.advance_px = TRY(number_list(*stop, "advance_px"));
        m.stop = std::move(clip);
    }
    m.sit = TRY(paced_clip(root, "sit"));
    if (auto start = TRY(optional_clip(root, "start", "struct StartClip"))) {
        StartClip clip;
        clip.frames = TRY(frames_of(*start));
        clip.advance_px = TRY(number_list(*start, "advance_px"));
        m.start = std::move(clip);
    }
    m.idle = TRY(paced_clip(root, "idle"));
    m.lie = TRY(paced_clip(root, "lie"));
    m.sleep = TRY(paced_clip(root, "sleep"));
    m.wake = TRY(paced_clip(root, "wake"));
    if (auto run = TRY(optional_clip(root, "run", "struct RunClip"))) {
        RunClip clip;
        clip.frames = TRY(frames_of(*run));
        clip.speed_px_per_second = TRY(run->required_number("speed_px_per_second"));
        clip.enter_after_walk_frame = TRY(run->required_u64("enter_after_walk_frame"));
        clip.speedup_advance_px = TRY(number_list(*run, "speedup_advance_px"));
        clip.slowdown_advance_px = TRY(number_list(*run, "slowdown_advance_px"));
        clip.exit_to_walk_frame = TRY(run->required_u64("exit_to_walk_frame"));
        m.run = std::move(clip);
    }
    return m;
}

// Rates must lie in [1, 60] and speeds in (0, 2000]; isfinite rejects NaN and infinities, which
// would otherwise pass or fail the comparisons unpredictably.
bool rate_ok(double fps) { return std::isfinite(fps) && fps >= 1 && fps <= 60; }
bool speed_ok(double speed) { return std::isfinite(speed) && speed > 0 && speed <= 2000; }

bool in_range(const Manifest& m) {
    if (!rate_ok(m.fps)) return false;
    // Only paced clips that are present are checked; start and stop carry no rate of their own.
    for (const auto* clip : {&m.sit, &m.idle, &m.lie, &m.sleep, &m.wake})
        if (*clip && !rate_ok((*clip)->fps)) return false;
    if (!speed_ok(m.walk.speed_px_per_second)) return false;
    if (m.run && !speed_ok(m.run->speed_px_per_second)) return false;
    // A walk cycle needs at least two frames.
    return m.walk.frames >= 2;
}

// The result always has exactly `count` entries: missing values become 0 and extra values are
// ignored, e.g. {4, 6, 8} with count 2 gives {2, 3}, and {4} with count 3 gives {2, 0, 0}. The
// halving matches load_form halving the first frame's pixel size.
std::vector<double> halved(const std::vector<double>& values, std::size_t count) {
    std::vector<double> out(count, 0.0);
    for (std::size_t i = 0; i < count && i < values.size(); ++i) out[i] = values[i] * 0.5;
    return out;
}

std::vector<double> halved(const std::vector<double>& values) { return halved(values, values.size()); }

// ---- decoding ----

std::string webp_status_text(VP8StatusCode status) {
    // Turns a libwebp status into readable text for the error detail.
    switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
        case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error";
        case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
        case VP8_STATUS_SUSPENDED: return "suspended";
        case VP8_STATUS_USER_ABORT: return "user abort";
        case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data";
        default: return "decoding failed";
    }
}

// ---- serving ----

std::optional<std::size_t> slot_index(std::string_view slot, std::size_t count) {
    // Only the first `count` slot names are searched, so a caller can limit which slots it serves.
    for (std::size_t i = 0; i < count; ++i)
        if (kClipSlots[i] == slot) return i;
    return std::nullopt;
}

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// A built-in frame number: an optional "+", then digits, below `limit`.
std::optional<std::size_t> builtin_frame_number(std::string_view text, std::size_t limit) {
    // "+7" and "7" give the same number; a lone "+" leaves an empty string, which all_digits
    // rejects.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (!all_digits(text)) return std::nullopt;
    std::size_t value = 0;
    for (char c : text) {
        value = value * 10 + static_cast<std::size_t>(c - '0');
        if (value >= limit) return std::nullopt;  // also keeps long digit runs from overflowing
    }
    return value;
}

struct FramePath {
    std::string_view slot;
    std::string_view number;
};

std::optional<FramePath> split_frame(std::string_view file) {
    // The split is at the first slash; any later slash stays in the number part and fails its
    // digit check.
    std::size_t slash = file.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return FramePath{file.substr(0, slash), file.substr(slash + 1)};
}

std::optional<FormFile> read_builtin(const BuiltinFrames& builtin, std::string_view file) {
    if (file == kFormManifestName) {
        // A built-in form with no manifest text serves no manifest.
        if (builtin.form_json.empty()) return std::nullopt;
        return FormFile(builtin.form_json);
    }
    auto frame = split_frame(file);
    if (!frame) return std::nullopt;
    // Built-in frames are served only from the first kBuiltinServedSlots slots.
    auto slot = slot_index(frame->slot, kBuiltinServedSlots);
    if (!slot) return std::nullopt;
    // The limit is the slot's stored frame count, so the index passed to frame() is always in
    // range. For example, with 8 frames "7" gives 7, and "12" fails at 12.
    auto number = builtin_frame_number(frame->number, builtin.slots[*slot].size());
    if (!number) return std::nullopt;
    return FormFile(builtin.frame(*slot, *number));
}

std::optional<FormFile> read_disk_file(const fs::path& path, std::size_t cap) {
    // A missing file, a read error and a file over the cap all give nullopt, with no way to tell
    // them apart.
    std::optional<std::string> bytes = read_file_within(path, cap);
    if (!bytes) return std::nullopt;
    return FormFile(std::move(*bytes));
}

std::optional<FormFile> read_installed(const fs::path& lings_dir, std::string_view id, std::string_view file) {
    // is_installed also checks the id's characters, so `id` is safe to join onto the path below.
    if (!store::is_installed(lings_dir, id)) return std::nullopt;
    fs::path folder = lings_dir / id;
    if (file == kFormManifestName) return read_disk_file(folder / kFormManifestName, kMaxFormJsonBytes);
    auto frame = split_frame(file);
    // At most four digits and no sign, so stoul cannot throw or overflow. The index is not
    // compared with any frame count; a file that does not exist yields nullopt from
    // read_disk_file.
    if (!frame || frame->number.size() > 4 || !all_digits(frame->number)) return std::nullopt;
    if (!slot_index(frame->slot, kClipSlots.size())) return std::nullopt;
    std::size_t index = std::stoul(std::string(frame->number));
    // The name is zero-padded, so "7" and "007" both open "<slot>_007.webp".
    return read_disk_file(folder / frame_file_name(frame->slot, index), kMaxFrameBytes);
}

// An installed form.json as UTF-8 text; "error.pet.image" with the reading error otherwise.
Result<std::string> read_manifest_text(const fs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    // An open failure reports the system error text.
    if (!f) return image_error(std::strerror(errno));
    std::string out;
    char buffer[16384];
    std::string error;
    for (;;) {
        std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
        // fread returns 0 both at end of file and on error; ferror tells the two apart.
        if (n == 0) {
            if (std::ferror(f)) error = std::strerror(errno);
            break;
        }
        // The size is checked before appending, so the buffer never grows past kMaxFormJsonBytes.
        if (out.size() + n > kMaxFormJsonBytes) {
            error = "form.json is larger than 256 KiB";
            break;
        }
        out.append(buffer, n);
    }
    std::fclose(f);
    if (!error.empty()) return image_error(error);
    // UTF-8 is checked only after the whole file is read.
    if (!is_valid_utf8(out)) return image_error("stream did not contain valid UTF-8");
    return out;
}

// Loops and resting poses, in frame order, as many as fit kMaxStripBytes at the first frame's size.
void build_strip(PetForm& form, std::uint64_t frame_bytes) {
    const ClipTable& c = form.clips;
    auto counts = c.counts();
    // room is the number of frames of the first frame's RGBA size that fit in kMaxStripBytes. For
    // a 100x100 first frame that is kMaxStripBytes / 40000 entries. A size of 0 makes room 0, so
    // the strip stays empty.
    const std::uint64_t room = frame_bytes == 0 ? 0 : kMaxStripBytes / frame_bytes;
    auto add = [&](std::size_t index) {
        // Indices past `room` are dropped without error. Because of this order, the walk cycle is
        // kept first and the run frames are cut first.
        if (form.strip.size() < room) form.strip.push_back(index);
    };
    auto add_range = [&](Slot slot) {
        std::size_t first = c.first(slot);
        for (std::size_t i = 0; i < counts[slot]; ++i) add(first + i);
    };
    auto add_last = [&](Slot slot) {
        // The last frame of stop and of sit is the pose the pet holds after those clips.
        if (counts[slot] != 0) add(c.first(slot) + counts[slot] - 1);
    };
    add_range(kWalk);
    add_last(kStop);
    add_last(kSit);
    add_range(kIdle);
    // Sleep frames are added only when the form has a lie clip.
    if (counts[kLie] != 0) add_range(kSleep);
    add_range(kRun);
}

}  // namespace

// ---- ids and folders ----

fs::path lings_dir() { return platform::app_data_dir() / "lings"; }

bool is_valid_ling_id(std::string_view id) {
    // An id is 1 to 32 characters of lowercase letters, digits or underscores, and never the
    // built-in id, so no folder can stand in for the built-in form.
    if (id.empty() || id.size() > 32 || id == kBuiltinFormId) return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

bool store::is_installed(const fs::path& lings_dir, std::string_view id) {
    if (!is_valid_ling_id(id) || !lings_dir.is_absolute()) return false;
    std::error_code ec;
    // The error_code overload makes filesystem errors return false instead of throwing.
    return fs::is_regular_file(lings_dir / id / kFormManifestName, ec);
}

// ---- form.json ----

std::array<std::size_t, 11> ClipTable::counts() const {
    // The entry order must match the Slot numbering, because first() sums this array by index.
    // Stop, start, speedup and slowdown are counted by the length of their advance lists.
    return {walk_frames,         stop_advance.size(), sit_frames, start_advance.size(),
            idle_frames,         lie_frames,          sleep_frames, wake_frames,
            speedup_advance.size(), run_frames,       slowdown_advance.size()};
}

std::size_t ClipTable::first(Slot slot) const {
    auto c = counts();
    std::size_t sum = 0;
    // The sum of all earlier slots' counts is the slot's first index in form.sources. For example,
    // with walk 8, stop 3 and sit 4, first(kSit) is 11.
    for (std::size_t i = 0; i < slot; ++i) sum += c[i];
    return sum;
}

// Slowdown is the last slot, so this sum covers every frame.
std::size_t ClipTable::total_frames() const { return first(kSlowdown) + slowdown_advance.size(); }

ClipTable Manifest::clip_table() const {
    ClipTable t;
    // The advance lists are sized to the clip's frame count, so counts() reports frames even when
    // the list in form.json is shorter or longer.
    if (start) t.start_advance = halved(start->advance_px, start->frames);
    if (stop) t.stop_advance = halved(stop->advance_px, stop->frames);
    // Run is used only when it has frames and a speedup list. Otherwise every run field keeps its
    // default, and counts() sees no speedup, run or slowdown frames.
    const bool run_usable = run && run->frames != 0 && !run->speedup_advance_px.empty();
    if (run_usable) {
        t.speedup_advance = halved(run->speedup_advance_px);
        t.slowdown_advance = halved(run->slowdown_advance_px);
    }
    t.fps = fps;
    // walk_frames is at least 1, so the modulo operations below never divide by zero. For example,
    // start_from_stand 10 with 8 walk frames gives 2.
    t.walk_frames = std::max<std::size_t>(walk.frames, 1);
    t.walk_speed = walk.speed_px_per_second * 0.5;
    t.start_from_stand = walk.start_from_stand % t.walk_frames;
    t.stop_enter_after = stop ? stop->enter_after_walk_frame : 0;
    // An absent clip takes the manifest's overall rate.
    auto rate = [&](const std::optional<PacedClip>& clip) { return clip ? clip->fps : fps; };
    t.sit_frames = sit ? sit->frames : 0;
    t.sit_fps = rate(sit);
    // Each clip counts only when the clips it depends on exist: idle needs sit; lie and sleep need
    // sit, lie and sleep; wake needs all of those.
    t.idle_frames = sit && idle ? idle->frames : 0;
    t.idle_fps = rate(idle);
    const bool resting = sit && lie && sleep;
    t.lie_frames = resting ? lie->frames : 0;
    t.lie_fps = rate(lie);
    t.sleep_frames = resting ? sleep->frames : 0;
    t.sleep_fps = rate(sleep);
    t.wake_frames = resting && wake ? wake->frames : 0;
    t.wake_fps = rate(wake);
    if (run_usable) {
        t.run_frames = run->frames;
        t.run_speed = run->speed_px_per_second * 0.5;
        t.run_enter_after = run->enter_after_walk_frame % t.walk_frames;
        t.run_exit_to = run->exit_to_walk_frame % t.walk_frames;
    }
    return t;
}

Result<Manifest> read_manifest(std::string_view text) {
    auto parsed = TRY(parse_json_text(text));
    return read_manifest_value(parsed);
}

Result<imported::CheckedForm> imported::check_form(std::string_view text) {
    // A parse failure is reported again as a bad-package message, keeping the original detail
    // after a "form.json: " prefix (empty if there was none).
    auto manifest = read_manifest(text);
    if (!manifest) {
        const std::string* detail = manifest.error().param("detail");
        return Message(std::string(kBadPackage)).with("detail", "form.json: " + (detail ? *detail : std::string()));
    }
    if (!in_range(*manifest))
        return Message(std::string(kBadPackage)).with("detail", "form.json: rates or speeds out of range");
    ClipTable clips = manifest->clip_table();
    // take_value moves the parsed manifest out instead of copying it.
    return CheckedForm{manifest.take_value(), std::move(clips)};
}

// ---- frames ----

std::string frame_file_name(std::string_view slot, std::size_t index) {
    std::string digits = std::to_string(index);
    // Indices are padded to at least three digits; 1234 stays "1234".
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    return std::string(slot) + "_" + digits + ".webp";
}

fs::path frame_file_path(const fs::path& lings_dir, std::string_view form_id, std::size_t slot, std::size_t index) {
    return lings_dir / form_id / frame_file_name(kClipSlots[slot], index);
}

std::vector<fs::path> frame_files(const fs::path& lings_dir, std::string_view form_id, const ClipTable& clips) {
    std::vector<fs::path> out;
    auto counts = clips.counts();
    // One path per clip frame, in slot order; the files are not checked for existence here.
    for (std::size_t slot = 0; slot < counts.size(); ++slot)
        for (std::size_t i = 0; i < counts[slot]; ++i) out.push_back(frame_file_path(lings_dir, form_id, slot, i));
    return out;
}

Result<FrameImage> decode_webp(std::string_view bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    WebPBitstreamFeatures features;
    // WebPGetFeatures reads only the header, so the size checks below happen before any pixel
    // buffer is allocated.
    VP8StatusCode status = WebPGetFeatures(data, bytes.size(), &features);
    if (status != VP8_STATUS_OK) return image_error(webp_status_text(status));
    if (!features.has_alpha) return image_error("no alpha channel");
    // Each side must be positive and at most kMaxPictureSide, which bounds the width * height * 4
    // allocation.
    if (features.width <= 0 || features.height <= 0 || features.width > static_cast<int>(kMaxPictureSide) ||
        features.height > static_cast<int>(kMaxPictureSide))
        return image_error("picture too large");
    FrameImage image;
    image.width = static_cast<std::uint32_t>(features.width);
    image.height = static_cast<std::uint32_t>(features.height);
    image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return image_error("decoder version mismatch");
    config.output.colorspace = MODE_RGBA;
    // libwebp writes straight into image.rgba; WebPFreeDecBuffer does not free memory marked as
    // external.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = image.rgba.data();
    config.output.u.RGBA.stride = static_cast<int>(image.width * 4);
    config.output.u.RGBA.size = image.rgba.size();
    status = WebPDecode(data, bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return image_error(webp_status_text(status));
    return image;
}

Result<FrameImage> decode_frame(const FrameSource& source) {
    // A string_view source holds built-in bytes in memory; any other source is a path, read with
    // the frame size cap.
    if (const auto* bytes = std::get_if<std::string_view>(&source)) return decode_webp(*bytes);
    std::optional<std::string> bytes = read_file_within(std::get<fs::path>(source), kMaxFrameBytes);
    if (!bytes) return image_error("frame missing");
    return decode_webp(*bytes);
}

Result<PetForm> load_form(const fs::path& lings_dir, std::string_view form_id) {
    return load_form(lings_dir, builtin_frames(), form_id);
}

Result<PetForm> load_form(const fs::path& lings_dir, const BuiltinFrames& builtin, std::string_view form_id) {
    PetForm form;
    // An id that is not installed falls back to the built-in form without an error.
    if (form_id == kBuiltinFormId || !store::is_installed(lings_dir, form_id)) {
        auto manifest = read_manifest(builtin.form_json);
        if (!manifest) {
            const std::string* detail = manifest.error().param("detail");
            return image_error(std::string(kBuiltinFormId) + ": " + (detail ? *detail : std::string()));
        }
        form.clips = manifest->clip_table();
        // Built-in sources take every stored frame, slot by slot, which is the order
        // ClipTable::first indexes into.
        for (std::size_t slot = 0; slot < builtin.slots.size(); ++slot)
            for (std::size_t i = 0; i < builtin.slots[slot].size(); ++i)
                form.sources.emplace_back(builtin.frame(slot, i));
    } else {
        fs::path path = lings_dir / form_id / kFormManifestName;
        auto text = read_manifest_text(path);
        // A failure to read the file keeps its image error; only parsing and range problems become
        // bad-package errors.
        if (!text) return text.take_error();
        auto checked = TRY(imported::check_form(*text));
        form.clips = std::move(checked.clips);
        for (fs::path& file : frame_files(lings_dir, form_id, form.clips)) form.sources.emplace_back(std::move(file));
    }
    // A form with no frames at all fails with the bare image message.
    if (form.sources.empty()) return Message(std::string(kImage));
    FrameImage first = TRY(decode_frame(form.sources.front()));
    // The stored pictures are twice the logical size, so width and height are halved, like the
    // clip speeds and advances. The strip budget uses the full pixel size.
    form.width = first.width * 0.5;
    form.height = first.height * 0.5;
    build_strip(form, std::uint64_t{first.width} * first.height * 4);
    return form;
}

Result<std::vector<FrameImage>> frame_strip(const PetForm& form, std::span<const std::size_t> indices) {
    std::vector<FrameImage> out;
    out.reserve(indices.size());
    for (std::size_t index : indices) {
        // One bad index fails the whole strip, and nothing decoded so far is returned.
        if (index >= form.sources.size()) return Message(std::string(kImage));
        out.push_back(TRY(decode_frame(form.sources[index])));
    }
    return out;
}

// ---- serving ----

std::optional<FormFile> read_form_file(const fs::path& lings_dir, std::string_view form_id, std::string_view file) {
    return read_form_file(lings_dir, builtin_frames(), form_id, file);
}

std::optional<FormFile> read_form_file(const fs::path& lings_dir, const BuiltinFrames& builtin,
                                       std::string_view form_id, std::string_view file) {
    // Unlike load_form, an id that is not installed gets no built-in fallback here.
    if (form_id == kBuiltinFormId) return read_builtin(builtin, file);
    return read_installed(lings_dir, form_id, file);
}

std::optional<std::string> read_file_within(const fs::path& path, std::size_t cap) {
    // Returns nullopt on an open error, a read error, or more than `cap` bytes; a file of exactly
    // `cap` bytes is accepted.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    std::string out;
    char buffer[65536];
    bool ok = true;
    for (;;) {
        std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
        if (n == 0) {
            ok = !std::ferror(f);
            break;
        }
        if (out.size() + n > cap) {
            ok = false;
            break;
        }
        out.append(buffer, n);
    }
    std::fclose(f);
    if (!ok) return std::nullopt;
    return out;
}

}  // namespace brisklet::modules::pet
