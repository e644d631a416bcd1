// The input is the start of a volume (boot sector, then whatever lies before and in $MFT);
// it is padded with zeros so that reads past it find free space rather than the end.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/ntfs/data_runs.h"
#include "core/ntfs/folder_scan.h"
#include "core/ntfs/mft_listing.h"
#include "core/ntfs/mft_parse.h"
#include "core/ntfs/mft_reader.h"

namespace {

constexpr std::size_t kVolumeBytes = 256 * 1024;
constexpr std::uint32_t kRecordSize = 1024;

// The record parser alone, over the input cut into records.
void parse_as_records(const std::uint8_t* data, std::size_t size) {
    using namespace brisklet::ntfs;
    std::vector<std::uint8_t> bytes(data, data + size);
    const std::size_t records = size / kRecordSize;
    if (records == 0) return;
    std::vector<MftRecordInfo> infos(records);
    MftPart part;
    parse_piece(std::span(bytes).first(records * kRecordSize), kRecordSize, 16, infos, part);
}

void read_as_volume(const std::uint8_t* data, std::size_t size) {
    using namespace brisklet;
    std::vector<std::uint8_t> image(data, data + size);
    if (image.size() < kVolumeBytes) image.resize(kVolumeBytes, 0);
    std::vector<std::unique_ptr<platform::ByteSource>> readers;
    readers.push_back(std::make_unique<platform::MemoryByteSource>(std::move(image)));
    std::atomic<bool> cancel{false};
    auto listing = ntfs::read_volume_mft(readers, cancel, nullptr, {.workers = 1});
    if (!listing.ok()) return;
    scan::ScanProgress progress;
    std::uint64_t extra = 0;
    const ntfs::ChildIndex index = ntfs::build_child_index(*listing);
    (void)ntfs::resolve_folder(*listing, index, std::vector<std::string>{"docs", "deep"});
    ntfs::build_folder_tree(*listing, index, 5, "top", 4096, progress, cancel, extra);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)brisklet::ntfs::decode_data_runs({data, std::min<std::size_t>(size, 512)});
    parse_as_records(data, std::min<std::size_t>(size, 64 * kRecordSize));
    read_as_volume(data, size);
    return 0;
}
