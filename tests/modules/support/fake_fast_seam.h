#pragma once

// Fast mode as a test sets it: the link a quiet connect finds and the status it answers.
#include "modules/fast/fast_seam.h"

namespace brisklet::testing {

class FakeFastSeam final : public fast::FastSeam {
public:
    bool resume_remembered(const ModuleContext&) override {
        ++checks;
        return false;
    }
    bool try_helper_start_lock() override { return true; }
    fastmode::FastModeClient::Link connect_quietly() override { return link; }
    Json fast_status() override { return status; }
    Result<Json> enable_fast(const ModuleContext&) override { return Json::object(); }
    Result<Json> disable_fast(const ModuleContext&) override { return Json::object(); }

    fastmode::FastModeClient::Link link;
    Json status = {{"available", true}, {"enabled", false}};
    int checks = 0;  // background checks of a remembered fast mode
};

}  // namespace brisklet::testing
