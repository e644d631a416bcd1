#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "modules/module_base.h"
#include "platform/login_item.h"

namespace brisklet::modules {

namespace launch {

// Where starting at login is registered, and how the program finds its own path.
struct Services {
    std::function<SysResult<std::filesystem::path>()> executable;
    std::function<std::filesystem::path()> entry_path;

    static Services system();
};

// One argument of an Exec value: quoted, with `"`, `` ` ``, `$` and `\` escaped, `%` doubled,
// and backslashes doubled again for the string escape of the file. A path holding a control
// character or bytes that are not UTF-8 is refused.
Result<std::string> exec_argument(std::string_view path);

// The whole autostart entry that starts the program with "--tray".
Result<std::string> autostart_entry(const std::filesystem::path& program);

// Writes the entry (on) or removes it (off); "error.launch.failed" {detail} on failure.
Status set_run_value(const Services& services, bool on);

// A packaged build's verdict on the startup task's state after asking for `on`: nothing when
// the state is what was asked, else the failure text.
std::optional<std::string> startup_task_verdict(bool on, std::int64_t state);

}  // namespace launch

// The `app.launch` module: starts the program at login through an autostart entry.
class LaunchModule final : public ModuleBase {
public:
    LaunchModule();
    explicit LaunchModule(launch::Services services);

    Status start(const ModuleContext& context) override;
    void stop() override;
    void on_toggle(const std::string& toggle_id, bool value) override;
    Result<Json> call(const std::string& method, Json args) override;

private:
    launch::Services services_;
    bool at_login_ = false;
    bool started_ = false;
};

}  // namespace brisklet::modules
