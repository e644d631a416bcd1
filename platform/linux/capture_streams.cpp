#include "platform/capture_streams.h"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "platform/capped_process.h"

namespace brisklet::platform::capture {

namespace {

using Json = nlohmann::json;

constexpr std::uint64_t kOutputCap = 4 * 1024 * 1024;
constexpr unsigned kSourcePasses = 15;

std::optional<Json> parse_array(std::string_view text) {
    Json j = Json::parse(text, nullptr, false);
    if (!j.is_array()) return std::nullopt;
    return j;
}

const Json* property(const Json& item, const char* name) {
    auto props = item.find("properties");
    if (props == item.end() || !props->is_object()) return nullptr;
    auto v = props->find(name);
    return v == props->end() ? nullptr : &*v;
}

std::optional<std::string> run_pactl(const std::filesystem::path& pactl, const char* what) {
    auto run = run_capped(pactl, {"--format=json", "list", what}, std::nullopt, kOutputCap);
    if (run.outcome != CappedRun::Outcome::exited || run.exit_code != 0) return std::nullopt;
    // Standard error comes mixed in only on failure; a successful answer is the JSON alone.
    return std::move(run.out);
}

}  // namespace

std::optional<std::vector<std::uint64_t>> parse_monitor_sources(std::string_view sources_json) {
    auto sources = parse_array(sources_json);
    if (!sources) return std::nullopt;
    std::vector<std::uint64_t> out;
    for (const auto& s : *sources) {
        if (!s.is_object()) continue;
        auto index = s.find("index");
        const Json* cls = property(s, "device.class");
        if (index == s.end() || !index->is_number_unsigned() || !cls || !cls->is_string()) continue;
        if (cls->get<std::string>() == "monitor") out.push_back(index->get<std::uint64_t>());
    }
    return out;
}

std::optional<std::vector<std::uint32_t>> parse_capture_pids(std::string_view source_outputs_json,
                                                             const std::vector<std::uint64_t>& monitor_sources) {
    auto outputs = parse_array(source_outputs_json);
    if (!outputs) return std::nullopt;
    std::vector<std::uint32_t> out;
    for (const auto& o : *outputs) {
        if (!o.is_object()) continue;
        auto corked = o.find("corked");
        if (corked != o.end() && corked->is_boolean() && corked->get<bool>()) continue;
        auto source = o.find("source");
        if (source != o.end() && source->is_number_unsigned()) {
            auto index = source->get<std::uint64_t>();
            if (std::find(monitor_sources.begin(), monitor_sources.end(), index) != monitor_sources.end()) continue;
        }
        const Json* pid = property(o, "application.process.id");
        if (!pid || !pid->is_string()) continue;
        const std::string& text = pid->get_ref<const std::string&>();
        std::uint32_t v = 0;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (ec == std::errc() && p == text.data() + text.size() && v != 0) out.push_back(v);
    }
    return out;
}

std::vector<std::uint32_t> CaptureStreams::pass() {
    if (countdown_ == 0) {
        auto text = run_pactl(pactl_, "sources");
        auto monitors = text ? parse_monitor_sources(*text) : std::nullopt;
        if (!monitors) return {};
        monitors_ = std::move(*monitors);
        countdown_ = kSourcePasses - 1;
    } else {
        --countdown_;
    }
    auto text = run_pactl(pactl_, "source-outputs");
    auto pids = text ? parse_capture_pids(*text, monitors_) : std::nullopt;
    if (!pids) {
        countdown_ = 0;
        return {};
    }
    return std::move(*pids);
}

}  // namespace brisklet::platform::capture
