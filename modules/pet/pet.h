/*
 * Declares PetModule, the host-side object of pet.desktop. It offers constructors that take an
 * injected environment and store endpoints, the lifecycle overrides, and the private handlers
 * reached through call. Running holds everything that exists only between start and stop, so an
 * empty running_ means the module is stopped.
 */
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "modules/module_base.h"
#include "modules/pet/form.h"
#include "modules/pet/ling_methods.h"
#include "modules/pet/loop.h"
#include "platform/worker_thread.h"

namespace brisklet::modules {

// The `pet.desktop` module: the desktop pet and its thread "pet".
class PetModule final : public ModuleBase {
public:
    using EnvironmentFactory = std::function<pet::PetEnvironment(MainThreadRunner)>;

    explicit PetModule(std::filesystem::path lings_dir);
    // With another environment for the pet thread (tests).
    PetModule(std::filesystem::path lings_dir, EnvironmentFactory environment);
    // With other store endpoints as well (tests).
    PetModule(std::filesystem::path lings_dir, EnvironmentFactory environment, pet::store::StoreEndpoints store);
    ~PetModule() override;

    Status start(const ModuleContext& context) override;
    void stop() override;
    void on_toggle(const std::string& toggle_id, bool value) override;
    void on_choice(const std::string& choice_id, const std::string& value) override;
    bool accepts_choice_value(const std::string& choice_id, const std::string& value) const override;
    Result<Json> call(const std::string& method, Json args) override;

    const std::filesystem::path& lings_dir() const { return lings_dir_; }

private:
    // Present only between a successful start and stop. The thread's closure owns its own share of
    // shared, so PetShared stays alive while the thread runs, even after running_ is reset.
    struct Running {
        std::string module_id;
        EventSink sink;
        MainThreadRunner runner;
        std::shared_ptr<pet::PetShared> shared;
        platform::WorkerThread thread;
    };

    // Methods.
    Result<Json> status(const std::string& method, const Json& args);
    Result<Json> nap(const std::string& method, const Json& args);
    Result<Json> wake(const std::string& method, const Json& args);
    Result<Json> set_focus(const std::string& method, const Json& args);
    Result<Json> set_active(const std::string& method, const Json& args);
    Result<Json> set_alert(const std::string& method, const Json& args);
    Result<Json> reload(const std::string& method, const Json& args);
    Result<Json> ling_method(const std::string& method, const Json& args);

    std::filesystem::path lings_dir_;
    // Called once in each start to build the thread's environment from the host's runner.
    EnvironmentFactory environment_;
    std::optional<Running> running_;
    // Set up in the constructor and used by ling_method whether or not the module runs.
    pet::LingMethods lings_;
};

}  // namespace brisklet::modules
