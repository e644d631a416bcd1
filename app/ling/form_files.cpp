/*
 * Serves the files of a ling's form by name, either from the compiled-in built-in form or from an
 * installed ling's folder on disk. read_form_file picks the source by form id. A name is either
 * the manifest or "slot/number". Built-in frames are taken from in-memory spans after a bounds
 * check. Installed frames are mapped to a file name such as slot_007.webp. A bad or missing
 * request gives nullopt, not an error.
 */
#include "app/ling/form_files.h"

#include <system_error>

#include "platform/file_io.h"

namespace brisklet::app {
namespace {

namespace fs = std::filesystem;

// The slot's position among the first `count` slots, or nothing.
std::optional<std::size_t> slot_index(std::string_view slot, std::size_t count) {
    // A linear search. `count` limits it to the first entries of kClipSlots, so the built-in form
    // serves fewer slots than installed ones accept.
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
    // "+7" reads as 7. With limit 10, "12" fails: the value is 1 after the first digit and 12
    // after the second, which is at least 10.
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
    // Splits at the first slash, so "a/b/c" gives the number "b/c", which then fails the digit
    // check.
    std::size_t slash = file.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return FramePath{file.substr(0, slash), file.substr(slash + 1)};
}

std::optional<FormFile> read_builtin(const BuiltinForm& builtin, std::string_view file) {
    if (file == kFormManifestName) {
        // An empty manifest text counts as no manifest.
        if (builtin.form_json.empty()) return std::nullopt;
        return FormFile(builtin.form_json);
    }
    auto frame = split_frame(file);
    if (!frame) return std::nullopt;
    auto slot = slot_index(frame->slot, kBuiltinServedSlots);
    if (!slot) return std::nullopt;
    std::span<const std::string_view> frames = builtin.frames[*slot];
    // The number is bounded by the size of this slot's span, so the index below stays in range.
    auto number = builtin_frame_number(frame->number, frames.size());
    if (!number) return std::nullopt;
    return FormFile(frames[*number]);
}

std::optional<FormFile> read_disk_file(const fs::path& path) {
    std::optional<std::string> bytes = platform::read_file(path);
    if (!bytes) return std::nullopt;
    return FormFile(std::move(*bytes));
}

std::optional<FormFile> read_installed(const fs::path& lings_dir, std::string_view id, std::string_view file) {
    // The id must pass is_valid_ling_id and have a manifest file before any path is built from it.
    if (!is_installed_ling(lings_dir, id)) return std::nullopt;
    fs::path folder = lings_dir / id;
    if (file == kFormManifestName) return read_disk_file(folder / kFormManifestName);
    auto frame = split_frame(file);
    // At most four digits, so stoul always fits. There is no "+" here. "0042" reads as 42 and
    // opens slot_042.webp.
    if (!frame || frame->number.size() > 4 || !all_digits(frame->number)) return std::nullopt;
    if (!slot_index(frame->slot, kClipSlots.size())) return std::nullopt;
    unsigned index = static_cast<unsigned>(std::stoul(std::string(frame->number)));
    return read_disk_file(folder / frame_file_name(frame->slot, index));
}

}  // namespace

bool is_valid_ling_id(std::string_view id) {
    // Only lowercase letters, digits and underscores, 1 to 32 characters, and never the built-in
    // form's id.
    if (id.empty() || id.size() > 32 || id == kBuiltinFormId) return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

bool is_installed_ling(const fs::path& lings_dir, std::string_view id) {
    // A relative lings_dir is refused.
    if (!is_valid_ling_id(id) || !lings_dir.is_absolute()) return false;
    std::error_code ec;
    return fs::is_regular_file(lings_dir / id / kFormManifestName, ec);
}

const BuiltinForm& builtin_form() {
    static const BuiltinForm form{};
    return form;
}

std::string frame_file_name(std::string_view slot, unsigned index) {
    std::string digits = std::to_string(index);
    // Pads to three digits: ("s", 7) gives "s_007.webp", while 1234 stays "1234".
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    return std::string(slot) + "_" + digits + ".webp";
}

std::optional<FormFile> read_form_file(const fs::path& lings_dir, const BuiltinForm& builtin, std::string_view form_id,
                                       std::string_view file) {
    if (form_id == kBuiltinFormId) return read_builtin(builtin, file);
    return read_installed(lings_dir, form_id, file);
}

}  // namespace brisklet::app
