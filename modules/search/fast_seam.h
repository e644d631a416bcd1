#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fastmode/client.h"
#include "core/module.h"
#include "core/result.h"

namespace brisklet::modules::search {

// The fast-mode link as a quiet connect finds it: none, the program itself (elevated), or a
// separate helper whose index may still be building.
struct FastLink {
    enum class Kind { none, in_process, helper };
    Kind kind = Kind::none;
    // For a helper link: a search over it has been answered with paths.
    bool index_ready = false;
};

// What the search module reaches of fast mode.
class FastSeam {
public:
    virtual ~FastSeam() = default;
    // The background check: gives a remembered fast mode its chance to come back.
    virtual void resume_remembered(const ModuleContext& context) = 0;
    // A link without any prompt.
    virtual FastLink connect_quietly() = 0;
    // The helper's index search over the link; any error means "use the desktop index".
    virtual Result<std::vector<std::string>> search_index(std::string_view query, const std::optional<std::string>& root,
                                                          std::uint32_t limit) = 0;
    // The index search in this (elevated) process; cannot fail.
    virtual std::vector<std::string> search_in_process(std::string_view query, const std::optional<std::string>& root,
                                                       std::uint32_t limit) = 0;
    // The module methods.
    virtual Json fast_status() = 0;
    virtual Result<Json> enable_fast(const ModuleContext& context) = 0;
    virtual Result<Json> disable_fast(const ModuleContext& context) = 0;
};

// No link, fast mode off (tests).
std::shared_ptr<FastSeam> standin_fast_seam();

// The process's fast-mode client behind the seam.
std::shared_ptr<FastSeam> client_fast_seam(std::shared_ptr<fastmode::FastModeClient> client);

}  // namespace brisklet::modules::search
