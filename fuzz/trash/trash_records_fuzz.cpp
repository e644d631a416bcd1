// Feeds one text to the reader of the trash records; a record it takes can only name one entry of
// one absolute trash folder, one absolute place of the item, an aside name of the program's own
// at the aside stage alone, and reads back unchanged from what the writer makes of it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/trash_record.h"

using namespace brisklet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto record = platform::parse_trash_record(text);
    if (!record) return 0;
    if (!platform::is_single_entry_name(record->entry) || !record->trash.starts_with('/') ||
        record->trash.find('\0') != std::string::npos || record->written.find('\0') != std::string::npos ||
        !record->place.starts_with('/') || record->place.find('\0') != std::string::npos)
        __builtin_trap();
    const bool aside = record->stage == platform::TrashStage::aside;
    if (aside != !record->aside.empty() ||
        (aside && (!record->aside.starts_with(platform::kTrashAsidePrefix) ||
                   !platform::is_single_entry_name(record->aside))))
        __builtin_trap();
    const auto again = platform::parse_trash_record(platform::format_trash_record(*record));
    if (!again || *again != *record) __builtin_trap();
    return 0;
}
