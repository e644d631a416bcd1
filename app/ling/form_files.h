#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace brisklet::app {

// The eleven clip slots of a form, in their fixed order.
inline constexpr std::array<std::string_view, 11> kClipSlots = {
    "walk", "stop", "sit", "start", "idle", "lie", "sleep", "wake", "speedup", "run", "slowdown"};
// The built-in form serves the first eight only.
inline constexpr std::size_t kBuiltinServedSlots = 8;

inline constexpr std::string_view kBuiltinFormId = "tabby";
inline constexpr std::string_view kFormManifestName = "form.json";

// 1 to 32 bytes of a-z, 0-9 and "_", never the built-in form's id.
bool is_valid_ling_id(std::string_view id);

// An installed ling: a valid id whose folder under the lings folder holds a "form.json" file.
bool is_installed_ling(const std::filesystem::path& lings_dir, std::string_view id);

// Bytes of a form file: compiled-in bytes are lent, never copied; files read from disk are owned.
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

// The compiled-in form: its form.json text and, per served slot, its frame pictures.
struct BuiltinForm {
    std::string_view form_json;
    std::array<std::span<const std::string_view>, kBuiltinServedSlots> frames;
};

// The built-in form as compiled into this build. Until its pictures are added it holds nothing,
// so every request for it is answered with nothing.
const BuiltinForm& builtin_form();

// A frame's file name in an installed ling's folder: the slot, "_", the index with at least
// three digits, ".webp" (walk_007.webp, walk_1234.webp).
std::string frame_file_name(std::string_view slot, unsigned index);

// The bytes of one file of a form, or nothing. `file` is "form.json" or a slot, "/" and a frame
// number. Unknown forms, files, slots and frames, and read errors, give nothing.
std::optional<FormFile> read_form_file(const std::filesystem::path& lings_dir, const BuiltinForm& builtin,
                                       std::string_view form_id, std::string_view file);

}  // namespace brisklet::app
