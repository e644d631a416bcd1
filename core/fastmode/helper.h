#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/fastmode/messages.h"
#include "platform/worker_thread.h"
#include "core/result.h"
#include "core/scan/raw_folder.h"
#include "core/scan/scan_progress.h"
#include "platform/stream_socket.h"

namespace brisklet::fastmode {

// Most paths one search answer carries, whatever the program asked for.
inline constexpr std::uint32_t kHelperSearchLimit = 10000;
// Requests of each kind (scan, search) run at once, and held at most (running or queued).
inline constexpr std::size_t kHelperRequestWorkers = 4;
inline constexpr std::size_t kHelperRequestThreads = 16;

// What the helper's requests are answered with.
struct HelperWork {
    // The fast folder scan; a failure's `detail` becomes the Error reply's text.
    std::function<Result<scan::RawFolder>(std::string_view path, std::uint64_t limit, scan::ScanProgress& progress,
                                          const std::atomic<bool>& cancel)>
        scan;
    // The name search over the volume indexes, with the drives it left out; a failure's `detail`
    // becomes the Error reply's text.
    std::function<Result<response::Found>(const request::Search& search)> search;
    platform::ThreadStarter start_thread = platform::system_thread_starter();
    std::chrono::milliseconds progress_every{250};
};

// The helper's request loop: each Scan on a pool of threads "scan" with a progress thread
// reporting every `progress_every` and a cancel flag, each Search on a pool of threads "search";
// Cancel sets its scan's flag. A request that no thread can take answers Error, so no request
// waits in silence.
// Ends at the end of data or at the first frame that does not decode; answers 0.
int serve_helper_requests(const std::shared_ptr<platform::ByteStream>& stream, const HelperWork& work);

}  // namespace brisklet::fastmode
