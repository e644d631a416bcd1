/*
 * Puts fast mode behind the FastSeam interface in two ways: NoFastMode never links and always
 * reports fast mode off, while ClientSeam hands every call to a shared fast-mode client. Both
 * enable and disable answer with an empty object; NoFastMode reports their outcome only through
 * "fast" events. process_fast_seam wraps the process-wide client, so modules built on it share one
 * client and its state.
 */
#include "modules/fast/fast_seam.h"

#include "modules/fast/fast_mode.h"

namespace brisklet::fast {

namespace {

class NoFastMode final : public FastSeam {
public:
    bool resume_remembered(const ModuleContext&) override { return false; }
    // True because no helper start ever runs here, so no caller is kept waiting.
    bool try_helper_start_lock() override { return true; }
    fastmode::FastModeClient::Link connect_quietly() override { return {}; }
    // Available but off, so enable_fast can still be asked for and answers with a failure event.
    Json fast_status() override { return {{"available", true}, {"enabled", false}}; }
    // The outcome comes as a "fast" event, as it would after a helper that could not start.
    Result<Json> enable_fast(const ModuleContext& context) override {
        const Message error = Message("error.elevated.failed").with("detail", "fast mode is not available");
        // The call itself succeeds; only the event carries the error.
        context.emit("fast", Json{{"enabled", false}, {"error", error.to_json()}});
        return Json::object();
    }
    Result<Json> disable_fast(const ModuleContext& context) override {
        context.emit("fast", Json{{"enabled", false}});
        return Json::object();
    }
};

class ClientSeam final : public FastSeam {
public:
    explicit ClientSeam(std::shared_ptr<fastmode::FastModeClient> client) : client_(std::move(client)) {}

    bool resume_remembered(const ModuleContext& context) override { return client_->resume_remembered(context); }
    bool try_helper_start_lock() override { return client_->try_helper_start_lock(); }
    fastmode::FastModeClient::Link connect_quietly() override { return client_->connect_quietly(); }
    Json fast_status() override { return client_->fast_status(); }
    Result<Json> enable_fast(const ModuleContext& context) override { return client_->enable_fast(context); }
    Result<Json> disable_fast(const ModuleContext& context) override { return client_->disable_fast(context); }

private:
    std::shared_ptr<fastmode::FastModeClient> client_;
};

}  // namespace

std::shared_ptr<FastSeam> standin_fast_seam() { return std::make_shared<NoFastMode>(); }

std::shared_ptr<FastSeam> client_fast_seam(std::shared_ptr<fastmode::FastModeClient> client) {
    return std::make_shared<ClientSeam>(std::move(client));
}

// Each call makes a new ClientSeam, but all of them share the client from process_client().
std::shared_ptr<FastSeam> process_fast_seam() { return client_fast_seam(process_client()); }

}  // namespace brisklet::fast
