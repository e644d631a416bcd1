// The text of every part of a large Word document: this reader (read the file, inflate each
// part, scan it, decode entities) against `unzip -p` piped into a plain XML text stripper.
// Throughput counts the parts' uncompressed bytes. The document is made by
// make_large_docx.sh on first run (needs zip and unzip); it is not committed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "core/zip/xml_scanner.h"
#include "core/zip/xml_text.h"
#include "core/zip/zip_archive.h"

namespace {

using namespace brisklet;
using namespace brisklet::zip;

const std::string kDocx = BRISKLET_ZIP_BENCH_DOCX;
constexpr std::uint64_t kPartLimit = 256ull << 20;

std::string shell_quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::uint64_t uncompressed_total(const ZipArchive& archive) {
    std::uint64_t total = 0;
    for (const auto& [name, entry] : archive.entries) total += entry.uncompressed_size;
    return total;
}

std::string document_text(const std::string& path) {
    std::string text;
    auto archive = open_zip_archive(path);
    if (!archive) return text;
    for (const auto& name : archive->names) {
        auto xml = read_zip_text(*archive, name, kPartLimit);
        if (!xml) continue;
        std::string_view cursor = *xml;
        while (auto event = next_xml_text(cursor)) {
            if (event->kind == XmlEvent::Kind::Text) text += decode_xml_entities(event->text);
        }
    }
    return text;
}

std::size_t piped_text_size(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return 0;
    std::size_t total = 0;
    char chunk[1 << 16];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) total += n;
    pclose(pipe);
    return total;
}

void BM_ReaderDocxText(benchmark::State& state) {
    auto archive = open_zip_archive(kDocx);
    if (!archive) return state.SkipWithError("no benchmark document");
    std::size_t text_size = 0;
    for (auto _ : state) {
        std::string text = document_text(kDocx);
        text_size = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * uncompressed_total(*archive)));
    state.counters["text_bytes"] = static_cast<double>(text_size);
}

void BM_UnzipPipeStripper(benchmark::State& state) {
    auto archive = open_zip_archive(kDocx);
    if (!archive) return state.SkipWithError("no benchmark document");
    std::string command = "unzip -p " + shell_quoted(kDocx) + " | " + shell_quoted(BRISKLET_ZIP_XML_STRIP);
    std::size_t text_size = 0;
    for (auto _ : state) text_size = piped_text_size(command);
    if (text_size == 0) return state.SkipWithError("unzip -p gave nothing; is unzip installed?");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * uncompressed_total(*archive)));
    state.counters["text_bytes"] = static_cast<double>(text_size);
}

BENCHMARK(BM_ReaderDocxText)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_UnzipPipeStripper)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Keeps each benchmark's bytes per second for the ratio printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            auto rate = run.counters.find("bytes_per_second");
            if (rate == run.counters.end() || run.error_occurred) continue;
            // With repetitions the mean, stddev and cv rows share the run's name: only the median counts.
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            if (aggregate && run.aggregate_name != "median") continue;
            (aggregate ? medians : singles)[run.run_name.function_name] = rate->second / 1e6;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The median of the repetitions where there were several, else the one run.
    std::optional<double> mb_per_s(const std::string& name) const {
        for (const auto* table : {&medians, &singles})
            if (auto found = table->find(name); found != table->end()) return found->second;
        return std::nullopt;
    }

private:
    std::map<std::string, double> medians, singles;
};

bool ensure_document() {
    if (std::filesystem::exists(kDocx)) return true;
    std::cerr << "making " << kDocx << " with make_large_docx.sh\n";
    std::string command = "bash " + shell_quoted(BRISKLET_ZIP_BENCH_SCRIPT) + " " + shell_quoted(kDocx);
    return std::system(command.c_str()) == 0 && std::filesystem::exists(kDocx);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!ensure_document()) {
        std::cerr << "could not make the benchmark document\n";
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto ours = reporter.mb_per_s("BM_ReaderDocxText");
    const auto pipe = reporter.mb_per_s("BM_UnzipPipeStripper");
    if (!ours || !pipe || *pipe <= 0) return 0;
    std::printf("reader %.1f MB/s, unzip -p | stripper %.1f MB/s, ratio %.2fx\n", *ours, *pipe, *ours / *pipe);
    return 0;
}
