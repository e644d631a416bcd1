#pragma once

#include <string_view>

#include "core/manifest.h"
#include "core/module.h"

namespace brisklet::modules {

// Reads a manifest compiled into the program. A text that does not read is a programming error:
// the program stops with `stop_text`, ": " and the debug form of the reader's Message.
ModuleManifest read_embedded_manifest(std::string_view text, std::string_view stop_text);

// What every module shares: it owns its manifest for the whole run and hands out that record.
class ModuleBase : public Module {
public:
    explicit ModuleBase(ModuleManifest manifest) : manifest_(std::move(manifest)) {}
    const ModuleManifest& manifest() const final { return manifest_; }

private:
    ModuleManifest manifest_;
};

}  // namespace brisklet::modules
