#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/message.h"
#include "core/result.h"

namespace brisklet::modules {

// Argument records of module methods. Each is read from the call's JSON value: an object whose
// other members are skipped, or an array of the field values in the order below.

struct TargetArgs {
    std::string target;
    bool operator==(const TargetArgs&) const = default;
};

struct NodeArgs {
    std::uint32_t node = 0;
    std::optional<std::uint8_t> depth;
    std::optional<std::uint64_t> offset;
    std::optional<std::uint64_t> limit;
    bool operator==(const NodeArgs&) const = default;
};

struct TreemapArgs {
    std::uint32_t node = 0;
    float width = 0;
    float height = 0;
    bool operator==(const TreemapArgs&) const = default;
};

struct AskArgs {
    std::string target;
    std::string message;
    bool operator==(const AskArgs&) const = default;
};

struct PathArgs {
    std::string path;
    bool operator==(const PathArgs&) const = default;
};

struct SearchArgs {
    std::string query;
    bool contents = false;
    std::optional<std::string> scope;
    bool operator==(const SearchArgs&) const = default;
};

struct IndexArgs {
    std::uint64_t index = 0;
    bool operator==(const IndexArgs&) const = default;
};

struct KeyArgs {
    std::string key;
    bool operator==(const KeyArgs&) const = default;
};

struct EndArgs {
    std::uint32_t pid = 0;
    std::uint64_t started = 0;
    bool force = false;
    bool operator==(const EndArgs&) const = default;
};

// What ends a keep-awake session: {"mode": "minutes", "minutes": n} or "forever", "downloads",
// "idle"; as an array, the name first and then, for minutes, the number.
struct AwakeMode {
    enum class Kind { minutes, forever, downloads, idle };
    Kind kind = Kind::forever;
    std::uint32_t minutes = 0;
    bool operator==(const AwakeMode&) const = default;
};

// Records whose failure has a fixed detail, "<field>: <type>", instead of the reader's text. The
// snapshot and the ling id are read from an object only; the pet's flags from an object or, as
// for the records below, from the first element of an array.
struct SnapshotArgs {
    std::string snapshot;
    bool operator==(const SnapshotArgs&) const = default;
};

struct IdArgs {
    std::string id;
    bool operator==(const IdArgs&) const = default;
};

struct FocusArgs {
    bool focus = false;
    bool operator==(const FocusArgs&) const = default;
};

struct ActiveArgs {
    bool active = false;
    bool operator==(const ActiveArgs&) const = default;
};

// Records that never fail: a missing or ill-typed value falls back to the default. `outcome`,
// `minutes` and `emoji` come from an object or the first element of an array; `kind` and
// `refresh` from an object only.
struct FinishArgs {
    std::string outcome = "done";
    bool operator==(const FinishArgs&) const = default;
};

struct NapArgs {
    std::optional<std::uint64_t> minutes;  // a whole, non-negative number (saturated to u64)
    bool operator==(const NapArgs&) const = default;
};

struct AlertArgs {
    std::optional<std::string> emoji;
    bool operator==(const AlertArgs&) const = default;
};

struct ImportArgs {
    std::string kind = "Ling";
    bool operator==(const ImportArgs&) const = default;
};

struct StoreArgs {
    bool refresh = false;
    bool operator==(const StoreArgs&) const = default;
};

// Reads the record a method takes. On failure: "error.module.bad_args" with `method` and the
// reader's description as `detail`; nothing of the record remains.
template <class Record>
Result<Record> read_args(std::string_view method, const Json& args);

// A path as a JSON string for a result; fails when the path is not valid UTF-8.
Result<Json> json_string_from_os(const std::filesystem::path& path);

}  // namespace brisklet::modules
