#include "core/disk/scan_timings.h"

namespace brisklet::disk {

std::optional<std::vector<TimingRecord>> parse_timing_records(std::string_view) { return std::nullopt; }
std::string timing_records_text(const std::vector<TimingRecord>&) { return "[]"; }
void write_timing_record(const std::filesystem::path&, TimingRecord) {}

}  // namespace brisklet::disk
