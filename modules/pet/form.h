#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "modules/pet/builtin_form.h"

namespace brisklet::modules::pet {

// The eleven clip slots of a form, in their fixed order (also the order of the frame list).
inline constexpr std::array<std::string_view, 11> kClipSlots = {
    "walk", "stop", "sit", "start", "idle", "lie", "sleep", "wake", "speedup", "run", "slowdown"};
enum Slot : std::size_t { kWalk, kStop, kSit, kStart, kIdle, kLie, kSleep, kWake, kSpeedup, kRun, kSlowdown };
// The built-in form serves the first eight slots only.
inline constexpr std::size_t kBuiltinServedSlots = 8;

inline constexpr std::string_view kBuiltinFormId = "tabby";
inline constexpr std::string_view kFormManifestName = "form.json";

// Bounds on what an installed form may hold, so a hand-edited form cannot exhaust memory.
inline constexpr std::size_t kMaxFormJsonBytes = 256 * 1024;
inline constexpr std::size_t kMaxFrameBytes = 1024 * 1024;
inline constexpr std::uint64_t kMaxClipEntries = 1000;
inline constexpr std::uint32_t kMaxPictureSide = 1024;
// What every frame of a form may take decoded (frames x width x height x 4); a package over it is refused.
inline constexpr std::uint64_t kMaxDecodedFormBytes = 1ull << 30;
// What the frames kept decoded for the window (the strip) may take; frames past it are decoded as shown.
inline constexpr std::uint64_t kMaxStripBytes = 256ull << 20;

// The folder of installed lings: the data folder joined with "lings". Neither created nor checked.
std::filesystem::path lings_dir();

// 1 to 32 bytes of a-z, 0-9 and "_", never the built-in form's id.
bool is_valid_ling_id(std::string_view id);

namespace store {
// An installed ling: a valid id whose folder in the lings folder holds a "form.json" file.
bool is_installed(const std::filesystem::path& lings_dir, std::string_view id);
}  // namespace store

// ---- form.json ----

struct WalkClip {
    std::uint64_t frames = 0;
    double speed_px_per_second = 0;
    std::uint64_t start_from_stand = 0;
};
struct StopClip {
    std::uint64_t frames = 0;
    std::uint64_t enter_after_walk_frame = 0;
    std::vector<double> advance_px;
};
struct StartClip {
    std::uint64_t frames = 0;
    std::vector<double> advance_px;
};
struct PacedClip {
    std::uint64_t frames = 0;
    double fps = 0;
};
struct RunClip {
    std::uint64_t frames = 0;
    double speed_px_per_second = 0;
    std::uint64_t enter_after_walk_frame = 0;
    std::vector<double> speedup_advance_px;
    std::vector<double> slowdown_advance_px;
    std::uint64_t exit_to_walk_frame = 0;
};

// The numbers the pet loop works with; distances and speeds are half the frame-pixel values.
struct ClipTable {
    std::vector<double> start_advance;
    std::vector<double> stop_advance;
    std::vector<double> speedup_advance;
    std::vector<double> slowdown_advance;
    double fps = 0;
    std::size_t walk_frames = 1;
    double walk_speed = 0;
    std::size_t start_from_stand = 0;
    std::size_t stop_enter_after = 0;
    std::size_t sit_frames = 0;
    double sit_fps = 0;
    std::size_t idle_frames = 0;
    double idle_fps = 0;
    std::size_t lie_frames = 0;
    double lie_fps = 0;
    std::size_t sleep_frames = 0;
    double sleep_fps = 0;
    std::size_t wake_frames = 0;
    double wake_fps = 0;
    std::size_t run_frames = 0;
    double run_speed = 0;
    std::size_t run_enter_after = 0;
    std::size_t run_exit_to = 0;

    // Frames per slot, in slot order.
    std::array<std::size_t, 11> counts() const;
    // The index of a slot's first frame in the flat frame list.
    std::size_t first(Slot slot) const;
    std::size_t total_frames() const;
};

struct Manifest {
    double fps = 0;
    WalkClip walk;
    std::optional<StopClip> stop;
    std::optional<PacedClip> sit;
    std::optional<StartClip> start;
    std::optional<PacedClip> idle;
    std::optional<PacedClip> lie;
    std::optional<PacedClip> sleep;
    std::optional<PacedClip> wake;
    std::optional<RunClip> run;

    ClipTable clip_table() const;
};

// Reads a form.json text (no range checks). Errors are "error.json.read" with the reader's detail.
Result<Manifest> read_manifest(std::string_view text);

namespace imported {
struct CheckedForm {
    Manifest manifest;
    ClipTable clips;
};
// Reads and checks an installed or imported form.json: "error.ling.bad_package" with detail
// "form.json: " and the reader's message, or "form.json: rates or speeds out of range".
Result<CheckedForm> check_form(std::string_view text);
}  // namespace imported

// ---- frames ----

// A frame's file name: the slot, "_", the index with at least three digits, ".webp".
std::string frame_file_name(std::string_view slot, std::size_t index);
std::filesystem::path frame_file_path(const std::filesystem::path& lings_dir, std::string_view form_id,
                                      std::size_t slot, std::size_t index);
// Every frame of every slot for the counts of `clips`, slot by slot.
std::vector<std::filesystem::path> frame_files(const std::filesystem::path& lings_dir, std::string_view form_id,
                                               const ClipTable& clips);

// One decoded picture: RGBA, 8 bits a channel, rows top to bottom, alpha not premultiplied.
struct FrameImage {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Where a frame comes from: bytes inside the program, or a frame file of an installed form.
using FrameSource = std::variant<std::string_view, std::filesystem::path>;

// A WebP picture with alpha as RGBA; "error.pet.image" with `detail` otherwise ("no alpha
// channel", "picture too large", the decoder's message).
Result<FrameImage> decode_webp(std::string_view bytes);
Result<FrameImage> decode_frame(const FrameSource& source);

// A loaded form, ready for the pet loop.
struct PetForm {
    ClipTable clips;
    std::vector<FrameSource> sources;
    std::vector<std::size_t> strip;  // indices into `sources` the window keeps decoded, within kMaxStripBytes
    double width = 0;                // logical pixels: half the first frame's size
    double height = 0;
};

// The chosen form, or the built-in one when the id is `tabby` or not an installed ling.
Result<PetForm> load_form(const std::filesystem::path& lings_dir, std::string_view form_id);
// As above with another built-in form (tests).
Result<PetForm> load_form(const std::filesystem::path& lings_dir, const BuiltinFrames& builtin,
                          std::string_view form_id);

// The decoded frames at `indices`, in order, or the first failure.
Result<std::vector<FrameImage>> frame_strip(const PetForm& form, std::span<const std::size_t> indices);

// ---- serving form files ----

// Bytes of a form file: built-in bytes are lent, never copied; files read from disk are owned.
class FormFile {
public:
    explicit FormFile(std::string_view lent) : bytes_(lent) {}
    explicit FormFile(std::string owned) : bytes_(std::move(owned)) {}
    std::string_view bytes() const {
        if (const auto* lent = std::get_if<std::string_view>(&bytes_)) return *lent;
        return std::get<std::string>(bytes_);
    }

private:
    std::variant<std::string_view, std::string> bytes_;
};

// The bytes of one file of a form, or nothing. `file` is "form.json" or a slot, "/" and a frame
// number. Unknown forms, files, slots and frames, oversized files and read errors give nothing.
std::optional<FormFile> read_form_file(const std::filesystem::path& lings_dir, std::string_view form_id,
                                       std::string_view file);
std::optional<FormFile> read_form_file(const std::filesystem::path& lings_dir, const BuiltinFrames& builtin,
                                       std::string_view form_id, std::string_view file);

// A file's bytes when it holds at most `cap` bytes; nothing when it is larger or unreadable.
std::optional<std::string> read_file_within(const std::filesystem::path& path, std::size_t cap);

}  // namespace brisklet::modules::pet
