// Any bytes as an archive: the directory is parsed, and every entry read within a limit.
#include <cstddef>
#include <cstdint>

#include "core/text.h"
#include "core/zip/zip_archive.h"

using namespace brisklet;
using namespace brisklet::zip;

namespace {

// Each read is capped at 64 KiB, and only the first 64 names are read in full.
constexpr std::uint64_t kLimit = 64 << 10;
constexpr std::size_t kMaxEntriesRead = 64;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto archive = read_zip_central_directory(std::vector<std::uint8_t>(data, data + size));
    if (!archive) return 0;
    // Entries are looked up by name, so they can be fewer than the names listed, yet each name
    // must resolve to exactly one entry.
    check(archive->entries.size() <= archive->names.size());
    check(archive->bytes.size() == size);
    std::size_t read = 0;
    for (const auto& name : archive->names) {
        check(is_valid_utf8(name));
        check(archive->entries.count(name) == 1);
        is_safe_entry_name(name);
        // Names past the 64th still get the name checks, but their contents are not read, which
        // bounds the work per input.
        if (++read > kMaxEntriesRead) continue;
        auto bytes = read_zip_entry(*archive, name, kLimit);
        check(!bytes || bytes->size() <= kLimit);
        // The text reader is handed the name with a leading slash; whatever it returns must be
        // valid UTF-8.
        auto text = read_zip_text(*archive, "/" + name, kLimit);
        check(!text || is_valid_utf8(*text));
    }
    return 0;
}
