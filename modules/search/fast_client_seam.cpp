/*
 * Adapts the process's fast-mode client to the search module's seam. A quiet connect is reduced to
 * a link kind: an in-process link when no pipe exists, or a helper link that carries whether its
 * index has answered. Index searches go over the client's current pipe or run in this process.
 * Status, enable and disable pass straight to the fast module's functions with the same client.
 */
#include "modules/fast/fast_mode.h"
#include "modules/search/fast_seam.h"

namespace brisklet::modules::search {
namespace {

// The error an index search gives when the current link has no pipe; by the seam's contract, any
// error means falling back to the desktop index.
Message no_link() { return Message("error.elevated.failed").with("detail", "no helper link"); }

// The search module's view of the process's fast-mode client.
class ClientSeam final : public FastSeam {
public:
    explicit ClientSeam(std::shared_ptr<fastmode::FastModeClient> client) : client_(std::move(client)) {}

    // The resume's result is dropped, since the background check only gives a remembered mode its
    // chance.
    void resume_remembered(const ModuleContext& context) override { (void)client_->resume_remembered(context); }

    FastLink connect_quietly() override {
        const auto link = client_->connect_quietly();
        if (!link.linked) return {};
        // Linked without a pipe means this process serves fast mode itself, so its index counts as
        // ready.
        if (!link.pipe) return {FastLink::Kind::in_process, true};
        return {FastLink::Kind::helper, link.pipe->index_ready()};
    }

    Result<std::vector<std::string>> search_index(std::string_view query, const std::optional<std::string>& root,
                                                  std::uint32_t limit) override {
        // Reads the current link instead of connecting, so a search never prompts; an in-process
        // link has no pipe and also gets the error.
        const auto link = client_->current_link();
        if (!link.pipe) return no_link();
        return fast::search_index(*link.pipe, std::string(query), root, limit);
    }

    std::vector<std::string> search_in_process(std::string_view query, const std::optional<std::string>& root,
                                               std::uint32_t limit) override {
        return fast::search_in_process(std::string(query), root, limit);
    }

    Json fast_status() override { return fast::fast_status(*client_); }
    Result<Json> enable_fast(const ModuleContext& context) override { return fast::enable_fast(*client_, context); }
    Result<Json> disable_fast(const ModuleContext& context) override { return fast::disable_fast(*client_, context); }

private:
    std::shared_ptr<fastmode::FastModeClient> client_;
};

}  // namespace

std::shared_ptr<FastSeam> client_fast_seam(std::shared_ptr<fastmode::FastModeClient> client) {
    return std::make_shared<ClientSeam>(std::move(client));
}

}  // namespace brisklet::modules::search
