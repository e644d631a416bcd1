#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/manifest.h"
#include "core/module.h"
#include "modules/method_table.h"

namespace brisklet::modules {

// Reads a manifest compiled into the program. A text that does not read is a programming error:
// the program stops with `stop_text`, ": " and the debug form of the reader's Message.
ModuleManifest read_embedded_manifest(std::string_view text, std::string_view stop_text);

// What every module shares: it owns its manifest for the whole run and hands out that record.
class ModuleBase : public Module {
public:
    explicit ModuleBase(ModuleManifest manifest) : manifest_(std::move(manifest)) {}
    const ModuleManifest& manifest() const final { return manifest_; }

protected:
    // A method gets its name as called and the call's arguments; one that takes arguments reads
    // them with `read_args`, one that takes none ignores them.
    template <class M>
    using MethodOf = Method<Result<Json> (M::*)(const std::string& method, const Json& args)>;

    // Answers `method` from the table; a name not in it is "error.module.unknown_method".
    template <class M, std::size_t N>
    Result<Json> call_method(const MethodOf<M> (&table)[N], const std::string& method, const Json& args) {
        const auto* row = find_method(table, method);
        if (!row) return unknown_method(method);
        return (static_cast<M&>(*this).*row->run)(method, args);
    }

private:
    ModuleManifest manifest_;
};

}  // namespace brisklet::modules
