#pragma once

#include <algorithm>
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

    // A file left unread because its drive did not answer. The first kNamedNotRead are kept by
    // name, the others counted.
    void not_read(std::string path) {
        std::lock_guard guard(left_out_lock_);
        if (named_not_read_ < kNamedNotRead) {
            ++named_not_read_;
            not_read_.push_back(std::move(path));
        } else {
            ++unnamed_not_read_;
        }
    }
    // A drive the reading took as not answering, by its mount point; each once.
    void drive_not_answering(std::string mount_point) {
        std::lock_guard guard(left_out_lock_);
        if (std::find(drives_seen_.begin(), drives_seen_.end(), mount_point) != drives_seen_.end()) return;
        drives_seen_.push_back(mount_point);
        drives_.push_back(std::move(mount_point));
    }
    // The files and drives named since the last call.
    std::vector<std::string> take_not_read() {
        std::lock_guard guard(left_out_lock_);
        return std::exchange(not_read_, {});
    }
    std::vector<std::string> take_drives_not_answering() {
        std::lock_guard guard(left_out_lock_);
        return std::exchange(drives_, {});
    }
    // A root whose drive went away while it was read; each once.
    void drive_gone(std::string root) {
        std::lock_guard guard(left_out_lock_);
        if (std::find(gone_seen_.begin(), gone_seen_.end(), root) != gone_seen_.end()) return;
        gone_seen_.push_back(root);
        gone_.push_back(std::move(root));
    }
    std::vector<std::string> take_drives_gone() {
        std::lock_guard guard(left_out_lock_);
        return std::exchange(gone_, {});
    }
    // How many more were left unread than were named.
    std::uint64_t unnamed_not_read() {
        std::lock_guard guard(left_out_lock_);
        return unnamed_not_read_;
    }

    static constexpr std::size_t kNamedNotRead = 20;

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
    std::vector<std::string> not_read_;
    std::size_t named_not_read_ = 0;
    std::uint64_t unnamed_not_read_ = 0;
    std::vector<std::string> drives_;
    std::vector<std::string> drives_seen_;
    std::vector<std::string> gone_;
    std::vector<std::string> gone_seen_;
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
