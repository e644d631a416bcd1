#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/asset_range.h"
#include "app/shell/asset_scope.h"
#include "core/result.h"

namespace brisklet::shell {

// An admitted file opened for an answer, its size and the MIME type it is served as.
struct AssetFile {
    platform::ContentFile file;
    std::string mime_type;
    std::uint64_t change_ns = 0;  // the admitted file's: every read checks the file is unchanged since

    std::uint64_t size() const { return file.opened_size(); }
};

// The type a file is served as: guessed from its admitted name alone (what the preview asked to
// show), never from its bytes or a link's target; "application/octet-stream" when unknown.
std::string asset_mime_type(const std::filesystem::path& name);

// Opens an admitted file (open_admitted's refusals); "error.asset.changed" for one admitted while
// it was still changing (AdmittedFile::settled). May wait on the file system.
Result<AssetFile> open_asset_file(const AdmittedFile& admitted);

// Reads up to `length` bytes from `start` into `out`: how many (fewer when the file ended early),
// nullopt when reading fails or the file was written to since it was admitted.
std::optional<std::uint64_t> read_asset_into(const AssetFile& file, std::uint64_t start, std::uint64_t length, char* out);

// Reads `length` bytes from `start`; false when reading fails. Fewer bytes when the file ended
// early.
// Whether the file changed since its window admitted it (what is read from it is not served then).
bool changed_since_admission(const AssetFile& file);
bool read_asset_range(const AssetFile& file, std::uint64_t start, std::uint64_t length, std::string& out);

// Several ranges of a file in one answer: its type, with a boundary of its own, and its body.
struct AssetParts {
    std::string type;
    std::string body;
};

// Reads `parts` of `file` into one multipart/byteranges answer; nullopt when a part cannot be read
// or comes short. May wait on the file system.
std::optional<AssetParts> read_asset_parts(const AssetFile& file, const std::vector<AssetPart>& parts);

}  // namespace brisklet::shell
