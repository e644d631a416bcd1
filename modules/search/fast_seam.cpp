#include "modules/search/fast_seam.h"

namespace brisklet::modules::search {
namespace {

// The error an index search returns, and the one that enable puts in its event.
Message not_available() { return Message("error.elevated.failed").with("detail", "fast mode is not available"); }

class NoFastMode final : public FastSeam {
public:
    void resume_remembered(const ModuleContext&) override {}
    FastLink connect_quietly() override { return {}; }
    Result<std::vector<std::string>> search_index(std::string_view, const std::optional<std::string>&,
                                                  std::uint32_t) override {
        return not_available();
    }
    std::vector<std::string> search_in_process(std::string_view, const std::optional<std::string>&,
                                               std::uint32_t) override {
        return {};
    }
    // Fast mode is reported as available but off, matching what enable and disable announce.
    Json fast_status() override { return {{"available", true}, {"enabled", false}}; }
    // The outcome comes as a "fast" event, as it would after a helper that could not start.
    Result<Json> enable_fast(const ModuleContext& context) override {
        context.emit("fast", Json{{"enabled", false}, {"error", not_available().to_json()}});
        // The call's answer is an empty object; the outcome reaches callers only through the
        // event.
        return Json::object();
    }
    Result<Json> disable_fast(const ModuleContext& context) override {
        context.emit("fast", Json{{"enabled", false}});
        return Json::object();
    }
};

}  // namespace

std::shared_ptr<FastSeam> standin_fast_seam() { return std::make_shared<NoFastMode>(); }

}  // namespace brisklet::modules::search
