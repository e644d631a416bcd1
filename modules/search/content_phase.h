#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/content/hit_sink.h"

namespace brisklet::modules::search {

// Where content reading leaves its hits for the search run, which collects them every 300 ms.
struct ContentSink {
    // `shown`: the paths the name phase already sent, never reported again; `limit`: the hits
    // still allowed, the first beyond it stops the reading.
    ContentSink(const std::vector<std::string>& shown, std::uint64_t limit) : hits(shown, limit) {}

    content::ContentHitSink hits;
    std::atomic<bool> done{false};  // set once the reading has returned
    std::atomic<std::uint64_t> files_read{0};
    // Folders begun and hits taken: signs that the reading is not stuck.
    std::atomic<std::uint64_t> steps{0};

    // A root the reading leaves unread: no thread could be had for it.
    void leave_out(std::string root) {
        std::lock_guard guard(left_out_lock_);
        left_out_.push_back(std::move(root));
    }
    // The roots left out since the last call.
    std::vector<std::string> take_left_out() {
        std::lock_guard guard(left_out_lock_);
        return std::exchange(left_out_, {});
    }

    // A document that did not match and whose text was read only in part. The first
    // kNamedCutShort are kept by name, the others counted.
    void cut_short(std::string path) {
        std::lock_guard guard(left_out_lock_);
        if (named_cut_short_ < kNamedCutShort) {
            ++named_cut_short_;
            cut_short_.push_back(std::move(path));
        } else {
            ++unnamed_cut_short_;
        }
    }
    // The documents named since the last call.
    std::vector<std::string> take_cut_short() {
        std::lock_guard guard(left_out_lock_);
        return std::exchange(cut_short_, {});
    }
    // How many more were cut short than were named.
    std::uint64_t unnamed_cut_short() {
        std::lock_guard guard(left_out_lock_);
        return unnamed_cut_short_;
    }

    static constexpr std::size_t kNamedCutShort = 20;

    // Files of a root found worth reading, and each one read: what a reading cut short leaves.
    void queued(const std::string& root, std::uint64_t files) {
        std::lock_guard guard(left_out_lock_);
        unread_[root] += files;
    }
    void read_one(const std::string& root) {
        std::lock_guard guard(left_out_lock_);
        if (auto& count = unread_[root]; count > 0) --count;
    }
    std::uint64_t unread(const std::string& root) {
        std::lock_guard guard(left_out_lock_);
        const auto it = unread_.find(root);
        return it == unread_.end() ? 0 : it->second;
    }

private:
    std::mutex left_out_lock_;
    std::vector<std::string> left_out_;
    std::vector<std::string> cut_short_;
    std::size_t named_cut_short_ = 0;
    std::uint64_t unnamed_cut_short_ = 0;
    std::map<std::string, std::uint64_t> unread_;  // by root
};

// One planned content reading.
class ContentReader {
public:
    virtual ~ContentReader() = default;
    // Reads the files below the roots until done, the limit is passed or `cancel` is set. Threads
    // held on a drive may still reach `sink` after it returns: they hold it.
    virtual void read(const std::vector<std::string>& roots, std::shared_ptr<const std::atomic<bool>> cancel,
                      std::shared_ptr<ContentSink> sink) = 0;
};

// Content search as the search run reaches it.
class ContentSearch {
public:
    virtual ~ContentSearch() = default;
    // The reading for these terms (at most 16, one at least two letters long); nothing when
    // contents cannot be searched.
    virtual std::unique_ptr<ContentReader> plan(const std::vector<std::string>& terms) = 0;
};

// No content phase (tests).
std::shared_ptr<ContentSearch> standin_content_search();

// The content search of core/content behind the seam.
std::shared_ptr<ContentSearch> linked_content_search();

}  // namespace brisklet::modules::search
