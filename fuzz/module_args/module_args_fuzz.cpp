// Feeds one text to the crash-log line reader and, when it is JSON, to every argument reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/crash_log.h"
#include "core/json_record.h"
#include "modules/args.h"

using namespace brisklet;
using namespace brisklet::modules;

namespace {

// Reads the value as one record type and traps only when the failure carries a key other than the
// bad-arguments one, so every reader's error must come out wrapped by read_args.
template <class Record>
void read_as(const Json& value) {
    auto record = read_args<Record>("fuzz", value);
    if (!record.ok() && record.error().key() != "error.module.bad_args") __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // A crash-log line that parses is written back as compact JSON and must parse to an equal
    // record; the replace handler keeps the dump from throwing on invalid UTF-8 inside strings.
    if (auto record = crash::parse_record_line(text)) {
        const std::string line = record->to_json().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        if (crash::parse_record_line(line) != record) __builtin_trap();
    }
    // Only text that parses as JSON reaches the argument readers, and that one value goes to all
    // nineteen record types in turn.
    auto parsed = parse_json_text(text);
    if (!parsed.ok()) return 0;
    const Json& value = parsed->value;
    read_as<TargetArgs>(value);
    read_as<NodeArgs>(value);
    read_as<TreemapArgs>(value);
    read_as<AskArgs>(value);
    read_as<PathArgs>(value);
    read_as<SearchArgs>(value);
    read_as<IndexArgs>(value);
    read_as<KeyArgs>(value);
    read_as<EndArgs>(value);
    read_as<AwakeMode>(value);
    read_as<SnapshotArgs>(value);
    read_as<IdArgs>(value);
    read_as<FocusArgs>(value);
    read_as<ActiveArgs>(value);
    read_as<FinishArgs>(value);
    read_as<NapArgs>(value);
    read_as<AlertArgs>(value);
    read_as<ImportArgs>(value);
    read_as<StoreArgs>(value);
    return 0;
}
