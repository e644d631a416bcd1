/*
 * Drops content hits whose key is among the paths already shown and admits at most `limit` others
 * into a list that take_pending empties; an atomic ticket decides admission, the mutex guards only
 * the list.
 */
#include "core/content/hit_sink.h"

#include "core/text.h"

namespace brisklet::content {

std::string shown_path_key(const std::string& path) { return is_valid_utf8(path) ? unicode_lower(path) : path; }

ContentHitSink::ContentHitSink(const std::vector<std::string>& shown, std::uint64_t limit) : limit_(limit) {
    for (const std::string& path : shown) shown_.insert(shown_path_key(path));
}

bool ContentHitSink::accept_content_hit(const std::string& path) {
    if (shown_.count(shown_path_key(path))) return true;
    // Shown paths draw no ticket; with limit 2 the third new hit gets ticket 2 and is refused.
    const std::uint64_t ticket = tickets_.fetch_add(1);
    if (ticket < limit_) {
        std::lock_guard lock(pending_mutex_);
        pending_.push_back(path);
        return true;
    }
    more_.store(true);
    return false;
}

std::vector<std::string> ContentHitSink::take_pending() {
    std::lock_guard lock(pending_mutex_);
    std::vector<std::string> taken;
    taken.swap(pending_);
    return taken;
}

}  // namespace brisklet::content
