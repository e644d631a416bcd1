// brisklet-picture SIZE MEMORY-BYTES CPU-SECONDS PATH: writes the file's thumbnail, at most SIZE
// pixels a side, as PNG to standard output; with WIDTHxHEIGHT for SIZE, the picture as a window of
// that many pixels shows it. It first limits its own address space and processor
// time, so that a picture that would take more ends here, not in the program. Exits 0 with the
// PNG, 3 for a picture over the pixel cap (refused from its header), 5 when decoding ran out of
// memory, 4 for no thumbnail, 2 for wrong arguments.
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <string_view>

#include "platform/thumbnail.h"

namespace {

bool number(std::string_view text, std::uint64_t& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

bool limit(int resource, rlim_t soft, rlim_t hard) {
    const rlimit value{soft, hard};
    return setrlimit(resource, &value) == 0;
}

bool write_all(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t k = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (k <= 0) return false;
        done += static_cast<std::size_t>(k);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t memory = 0, seconds = 0;
    const auto request = argc == 5 ? brisklet::platform::read_picture_request(argv[1]) : std::nullopt;
    if (!request || !number(argv[2], memory) || !number(argv[3], seconds) || memory == 0 || seconds == 0) return 2;
    // Past the soft processor limit comes SIGXCPU, a second later SIGKILL; no core is written.
    if (!limit(RLIMIT_AS, memory, memory) || !limit(RLIMIT_CPU, seconds, seconds + 1) || !limit(RLIMIT_CORE, 0, 0))
        return 2;
    using brisklet::platform::ThumbnailRefusal;
    ThumbnailRefusal refusal = ThumbnailRefusal::none;
    const auto png = request->window ? brisklet::platform::window_picture_png(argv[4], request->box, &refusal)
                                     : brisklet::platform::shell_thumbnail_png(argv[4], request->box.width, &refusal);
    if (refusal == ThumbnailRefusal::too_many_pixels) return brisklet::platform::kPictureTooManyPixelsExit;
    if (refusal == ThumbnailRefusal::out_of_memory) return brisklet::platform::kPictureOutOfMemoryExit;
    if (!png) return 4;
    return write_all(*png) ? 0 : 4;
}
