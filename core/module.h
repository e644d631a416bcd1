#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/manifest.h"
#include "core/message.h"
#include "core/result.h"

namespace brisklet {

// Receives (module id, event name, payload) from any thread; never blocks and takes no host lock.
using EventSink = std::shared_ptr<const std::function<void(std::string, std::string, Json)>>;
// A job for the main thread: run at most once, possibly on another thread than the one that made it.
using MainThreadJob = std::function<void()>;
using MainThreadRunner = std::shared_ptr<const std::function<void(MainThreadJob)>>;

namespace host {
// Drops every event (the sink of a new host until set-up installs the real one).
EventSink default_sink();
// Runs the job at once on the calling thread.
MainThreadRunner default_runner();
}  // namespace host

// What a started module keeps: its id, the sink and runner, and its effective settings.
struct ModuleContext {
    std::string module_id;
    EventSink sink;
    MainThreadRunner runner;
    std::map<std::string, bool> toggles;
    std::map<std::string, std::string> choices;

    // Sends a named event; the payload becomes null when it cannot be written as JSON.
    void emit(std::string_view name, Json payload) const;
    template <class T>
    void emit(std::string_view name, const T& record) const {
        Json payload;
        try {
            payload = Json(record);
        } catch (...) {
            payload = nullptr;
        }
        emit(name, std::move(payload));
    }
    void run_on_main(MainThreadJob job) const { (*runner)(std::move(job)); }
};

// Emits on a kept copy of a module id and sink, from any thread.
void emit_event(const EventSink& sink, std::string_view module_id, std::string_view name, Json payload);

// A module's state in the host: running, stopped, unsupported, needs_permission or failed.
struct ModuleStatus {
    enum class Kind { running, stopped, unsupported, needs_permission, failed };
    Kind kind = Kind::stopped;
    std::optional<Permission> permission;  // needs_permission
    std::optional<Message> error;          // failed

    static ModuleStatus running() { return {Kind::running, {}, {}}; }
    static ModuleStatus stopped() { return {Kind::stopped, {}, {}}; }
    static ModuleStatus unsupported() { return {Kind::unsupported, {}, {}}; }
    static ModuleStatus needs(Permission p) { return {Kind::needs_permission, p, {}}; }
    static ModuleStatus failed(Message m) { return {Kind::failed, {}, std::move(m)}; }

    bool is(Kind k) const { return kind == k; }
    std::string_view name() const;
    bool operator==(const ModuleStatus&) const = default;
};

// What a call answers: its answer now, or the rest of the call, which waits on something outside
// the program (a drive, another process) for a bounded time. The host's caller runs the rest with
// no lock held and away from the calls after it.
class CallAnswer {
public:
    using Rest = std::function<Result<Json>()>;
    CallAnswer(Result<Json> answer) : answer_(std::move(answer)) {}  // NOLINT: an answer is one now
    static CallAnswer later(Rest rest) {
        CallAnswer out{Json()};
        out.rest_ = std::move(rest);
        return out;
    }
    // Whether the answer needs its rest run.
    bool waits() const { return rest_ != nullptr; }
    // The answer, running the rest on the calling thread when there is one. Once.
    Result<Json> finish() { return rest_ ? std::exchange(rest_, nullptr)() : std::move(answer_); }

private:
    Result<Json> answer_;
    Rest rest_;
};

// The contract every module implements. The host is its only caller, one operation at a time.
class Module {
public:
    virtual ~Module() = default;
    virtual const ModuleManifest& manifest() const = 0;
    virtual Status start(const ModuleContext& context) = 0;
    virtual void stop() = 0;
    virtual void on_toggle(const std::string& /*toggle_id*/, bool /*value*/) {}
    virtual void on_choice(const std::string& /*choice_id*/, const std::string& /*value*/) {}
    virtual bool accepts_choice_value(const std::string& /*choice_id*/, const std::string& /*value*/) const {
        return false;
    }
    virtual Result<Json> call(const std::string& method, Json args) = 0;
    // The call as the pages make it: a method that waits outside the program gives its rest to run
    // after the host is unlocked. By default the whole call runs at once.
    virtual CallAnswer begin_call(const std::string& method, Json args) { return call(method, std::move(args)); }

protected:
    // "error.module.unknown_method" {id, method}
    Message unknown_method(std::string_view method) const {
        return Message("error.module.unknown_method").with("id", manifest().id).with("method", method);
    }
};

enum class PermissionState { granted, not_granted };

// The platform, the data folder and permission answers; stateless and shared.
class PlatformProvider {
public:
    virtual ~PlatformProvider() = default;
    virtual Platform current_platform() const = 0;
    virtual std::filesystem::path data_dir() const = 0;
    virtual PermissionState permission_state(Permission permission) const = 0;
};

// This build's provider: the platform "windows" of the manifests, whose modules and page texts
// this Linux build carries; the per-user data folder (platform::app_data_dir); no permission
// granted.
class SystemPlatformProvider final : public PlatformProvider {
public:
    Platform current_platform() const override { return Platform::windows; }
    std::filesystem::path data_dir() const override;
    PermissionState permission_state(Permission) const override { return PermissionState::not_granted; }
};

}  // namespace brisklet
