#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/config/app_context.h"
#include "app/shell/shell.h"
#include "core/module_host.h"

namespace brisklet::app {

inline constexpr std::string_view kInstanceName = "brisklet-official";

// The record the program keeps for the whole run: the platform provider and the module host
// behind one mutex. Every command, reaction and handler that reads or changes modules locks it.
struct AppState {
    std::shared_ptr<const PlatformProvider> platform;
    std::mutex host_lock;
    std::unique_ptr<ModuleHost> host;
};

// The application handle that handlers, reactions and threads carry: the shell, the state and
// the compiled configuration. It lives until the process ends.
struct App {
    shell::Shell& shell;
    AppState& state;
    const config::AppContext& context;

    std::unique_lock<std::mutex> lock_host() { return std::unique_lock(state.host_lock); }
    ModuleHost& host() { return *state.host; }
};

}  // namespace brisklet::app
