/*
 * Supplies a content search whose plan always returns no reader, so the search run gets no content
 * phase; tests use it.
 */
#include "modules/search/content_phase.h"

namespace brisklet::modules::search {
namespace {

class NoContentSearch final : public ContentSearch {
public:
    std::unique_ptr<ContentReader> plan(const std::vector<std::string>&) override { return nullptr; }
};

}  // namespace

std::shared_ptr<ContentSearch> standin_content_search() { return std::make_shared<NoContentSearch>(); }

}  // namespace brisklet::modules::search
