#include <atomic>
#include <memory>

#include "core/content/content_search.h"
#include "core/content/needles.h"
#include "modules/search/content_phase.h"
#include "platform/drive_answers.h"

namespace brisklet::modules::search {
namespace {

// One content reading: the compiled terms, read by the content search into the run's sink.
class LinkedReader final : public ContentReader {
public:
    explicit LinkedReader(content::NeedleSet needles)
        : needles_(std::make_shared<const content::NeedleSet>(std::move(needles))) {}

    void read(const std::vector<std::string>& roots, std::shared_ptr<const std::atomic<bool>> cancel,
              std::shared_ptr<ContentSink> sink) override {
        // Held by every callback: a thread let go on a drive that stopped may call one after
        // this returns.
        const auto stats = std::make_shared<content::ContentStats>();
        const auto shared_roots = std::make_shared<const std::vector<std::string>>(roots);
        std::atomic<bool> done{false};
        content::ContentOptions options;
        options.before_folder = [sink, stats](const std::string&) {
            sink->steps.fetch_add(1);
            sink->files_read.store(stats->files_read.load());
        };
        options.left_out = [sink](const std::string& root) { sink->leave_out(root); };
        options.cut_short = [sink](const std::string& path) { sink->cut_short(path); };
        // Each reading holds a pass of its drive: a drive whose reads hang holds its own share,
        // and its readings past their deadline are let go and named.
        options.drives = &platform::system_drive_answers();
        options.not_read = [sink](const std::string& path) { sink->not_read(path); };
        options.drive_not_answering = [sink](const std::string& mount_point) { sink->drive_not_answering(mount_point); };
        options.drive_gone = [sink](const std::string& root) { sink->drive_gone(root); };
        // What each root has queued and read, so that a reading cut short can say what it left.
        const auto root_of = [shared_roots](const std::string& path) -> const std::string* {
            const std::string* best = nullptr;
            for (const std::string& root : *shared_roots) {
                const bool holds = path.starts_with(root) &&
                                   (path.size() == root.size() || root.ends_with('/') || path[root.size()] == '/');
                if (holds && (!best || root.size() > best->size())) best = &root;
            }
            return best;
        };
        options.queued = [sink, root_of](const std::string& folder, std::size_t files) {
            if (const std::string* root = root_of(folder)) sink->queued(*root, files);
        };
        options.read = [sink, root_of](const std::string& path) {
            if (const std::string* root = root_of(path)) sink->read_one(*root);
        };
        content::ContentSink take = [sink, stats](const std::string& path) {
            sink->steps.fetch_add(1);
            sink->files_read.store(stats->files_read.load());
            return sink->hits.accept_content_hit(path);
        };
        content::search_contents(roots, needles_, std::move(cancel), stats, std::move(take), done, std::move(options));
        sink->files_read.store(stats->files_read.load());
    }

private:
    std::shared_ptr<const content::NeedleSet> needles_;
};

class LinkedContentSearch final : public ContentSearch {
public:
    std::unique_ptr<ContentReader> plan(const std::vector<std::string>& terms) override {
        auto needles = content::build_needle_set(terms);
        if (!needles) return nullptr;
        return std::make_unique<LinkedReader>(std::move(*needles));
    }
};

}  // namespace

std::shared_ptr<ContentSearch> linked_content_search() { return std::make_shared<LinkedContentSearch>(); }

}  // namespace brisklet::modules::search
