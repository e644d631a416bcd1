#pragma once

#include <memory>

#include "core/fastmode/client.h"
#include "core/module.h"
#include "core/result.h"

namespace brisklet::fast {

// Fast mode as the disk and search modules reach it: the link and the module methods they both
// answer. Each module brings its own work over the link; tests give fakes.
class FastSeam {
public:
    virtual ~FastSeam() = default;
    // Gives a remembered fast mode its chance to come back; true when it attempted a start.
    virtual bool resume_remembered(const ModuleContext& context) = 0;
    // Takes the helper start lock without waiting and releases it at once; false while a start runs.
    virtual bool try_helper_start_lock() = 0;
    // A link without any prompt: none, this (elevated) process, or a helper's pipe.
    virtual fastmode::FastModeClient::Link connect_quietly() = 0;
    virtual Json fast_status() = 0;
    virtual Result<Json> enable_fast(const ModuleContext& context) = 0;
    virtual Result<Json> disable_fast(const ModuleContext& context) = 0;
};

// No link ever, fast mode off (tests).
std::shared_ptr<FastSeam> standin_fast_seam();

// A fast-mode client behind the seam.
std::shared_ptr<FastSeam> client_fast_seam(std::shared_ptr<fastmode::FastModeClient> client);

// The process's fast-mode client behind the seam.
std::shared_ptr<FastSeam> process_fast_seam();

}  // namespace brisklet::fast
