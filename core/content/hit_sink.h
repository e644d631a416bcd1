#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace brisklet::content {

// Where a content search's matches go: paths already shown are dropped, the rest are held for the
// search run to take until the limit, which stops the search and sets `more`.
class ContentHitSink {
public:
    // `shown` are the paths the name search sent; `limit` is how many more may be shown.
    ContentHitSink(const std::vector<std::string>& shown, std::uint64_t limit);

    // True to go on, false to stop the search. Safe from any number of threads.
    bool accept_content_hit(const std::string& path);

    // The hits accepted since the last call, in the order they came.
    std::vector<std::string> take_pending();

    // The search stopped at the limit.
    bool more() const { return more_.load(); }

private:
    std::unordered_set<std::string> shown_;  // shown_path_key of each
    const std::uint64_t limit_;
    std::atomic<std::uint64_t> tickets_{0};
    std::atomic<bool> more_{false};
    std::mutex pending_mutex_;
    std::vector<std::string> pending_;
};

// The key a path is compared by: a UTF-8 path fully lower-cased; any other its exact bytes, so
// two names that read alike once their bytes are replaced stay apart.
std::string shown_path_key(const std::string& path);

}  // namespace brisklet::content
