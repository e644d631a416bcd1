#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

// Which processes record from a microphone, as the sound server (PulseAudio or PipeWire's pulse
// server) reports it through `pactl --format=json`.
namespace brisklet::platform::capture {

// The indexes of the sources whose "device.class" is "monitor" (they record what is played, not
// a microphone); nothing when the text is not the expected JSON.
std::optional<std::vector<std::uint64_t>> parse_monitor_sources(std::string_view sources_json);

// The process ids of the capture streams that are not corked and do not record from a monitor
// source ("application.process.id"); nothing when the text is not the expected JSON.
std::optional<std::vector<std::uint32_t>> parse_capture_pids(std::string_view source_outputs_json,
                                                             const std::vector<std::uint64_t>& monitor_sources);

// Asks the sound server once per pass. The source list is read again on the first pass, every
// 15th pass after it and after any failure.
class CaptureStreams {
public:
    explicit CaptureStreams(std::filesystem::path pactl = "/usr/bin/pactl") : pactl_(std::move(pactl)) {}
    // The pids recording now; empty when the server cannot be asked.
    std::vector<std::uint32_t> pass();

private:
    std::filesystem::path pactl_;
    unsigned countdown_ = 0;
    std::vector<std::uint64_t> monitors_;
};

}  // namespace brisklet::platform::capture
