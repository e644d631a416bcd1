#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/folder_swap.h"

namespace brisklet {
class JsonRecordReader;
}

// Ling packages: checking one in memory, installing it into the lings folder, listing and
// removing installed lings.
namespace brisklet::modules::pet {

inline constexpr std::uint64_t kMaxPackageBytes = 64ull << 20;
inline constexpr std::size_t kMaxPackageEntries = 4000;
inline constexpr std::uint64_t kMaxInfoBytes = 256 * 1024;
inline constexpr std::uint64_t kMaxPictureBytes = 1024 * 1024;
// What one package may inflate to in total; real packages (WebP barely deflates) stay near their size.
inline constexpr std::uint64_t kMaxUnpackedBytes = 128ull << 20;

using NameMap = std::map<std::string, std::string>;

// ling.json.
struct Info {
    std::uint32_t format = 1;
    std::string id;
    NameMap name;
    std::optional<std::string> package;
};

// A ling as pages and events see it.
struct LingSummary {
    std::string id;
    std::string thumb;  // data URL of thumb.webp
    std::optional<std::string> package;
    NameMap name;

    // {id, name, thumb}; the package digest stays inside.
    Json to_json() const;
};

// The member `name` of a record: an object of language tag to text.
Result<NameMap> read_name_map(const JsonRecordReader& reader);
// A WebP picture's bytes as a data URL.
std::string webp_data_url(std::string_view bytes);

// A picture from outside (a Hall preview, an installed thumbnail) is shown only when its header
// states a WebP of at most this many pixels a side, and at most platform::kMaxPicturePixels.
inline constexpr std::uint64_t kShownPictureSide = 1024;
// webp_data_url of the picture when it is within those bounds by its header and draws as the
// header says (its frames inside its canvas, its first frame decoded), else "".
std::string bounded_webp_data_url(std::string_view bytes);

// Reads ling.json text: the reader's error as "error.json.read" with `detail`.
Result<Info> read_info(std::string_view text);
// ling.json as the importer writes it: two-space indent, keys format, id, name, package.
std::string write_info(const Info& info);

namespace imported {

// SHA-256 of the package bytes, 64 lower-case hexadecimal characters.
std::string package_digest(std::string_view bytes);

// Keeps entries whose key is 2 to 10 ASCII letters, digits or "-" and whose value is 1 to 32
// characters, none a control character.
NameMap clean_names(const NameMap& names);

struct FrameName {
    std::size_t slot = 0;
    std::size_t index = 0;
};
// "walk_007.webp" -> {walk, 7}: a slot, "_", three characters read as a decimal number (a
// leading "+" allowed), ".webp".
std::optional<FrameName> parse_frame_name(std::string_view name);

// Checks a package held in memory and installs it in `lings_dir`; nothing is written before
// every check has passed. `mover` swaps the checked ling into place.
Result<LingSummary> import_package(const std::filesystem::path& lings_dir, std::string_view bytes,
                                   platform::FolderMover& mover = platform::system_folder_mover());

// Steps 1 to 15 of the import: every check, nothing written. The files to write, in order.
struct CheckedPackage {
    std::string id;
    std::string digest;
    NameMap names;
    std::string thumb;
    std::vector<std::pair<std::string, std::string>> files;  // name -> bytes
};
Result<CheckedPackage> check_package(std::string_view bytes);

// Whether an import refusal blames what the package holds ("error.ling.bad_package" or a refused
// frame, "error.ling.frame_*") rather than how it came or could be saved.
bool refused_for_contents(const Message& error);

}  // namespace imported

// Reads a file of at most 64 MiB and imports it; an unreadable or larger file is
// "error.ling.not_a_package".
Result<LingSummary> import_file(const std::filesystem::path& lings_dir, const std::filesystem::path& file);

namespace store {
// Installed lings with readable ling.json and thumb.webp, sorted by id.
std::vector<LingSummary> installed_lings(const std::filesystem::path& lings_dir);
}  // namespace store

// Removes an installed ling: "error.ling.unknown" when it is not one.
Status remove_ling(const std::filesystem::path& lings_dir, std::string_view id);

}  // namespace brisklet::modules::pet
