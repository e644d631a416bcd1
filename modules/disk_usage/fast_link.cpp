#include "modules/disk_usage/fast_link.h"

namespace brisklet::modules::disk_usage {

namespace {

class NoHelper final : public FastClient {
public:
    bool resume_remembered(const ModuleContext&) override { return false; }
    bool try_helper_start_lock() override { return true; }
    QuietLink connect_quietly() override { return {}; }
    Result<scan::RawFolder> scan_in_process(std::string_view, std::uint64_t, scan::ScanProgress&,
                                            const std::atomic<bool>&) override {
        return Message("error.elevated.failed").with("detail", "fast mode is not available");
    }
    Json fast_status() override { return {{"available", true}, {"enabled", false}}; }
    // The outcome comes as a "fast" event, as it would after a helper that could not start.
    Result<Json> enable_fast(const ModuleContext& context) override {
        const Message error = Message("error.elevated.failed").with("detail", "fast mode is not available");
        context.emit("fast", Json{{"enabled", false}, {"error", error.to_json()}});
        return Json::object();
    }
    Result<Json> disable_fast(const ModuleContext& context) override {
        context.emit("fast", Json{{"enabled", false}});
        return Json::object();
    }
};

}  // namespace

std::shared_ptr<FastClient> standin_fast_client() { return std::make_shared<NoHelper>(); }

}  // namespace brisklet::modules::disk_usage
