/*
 * Gives each autostart item an optional signature verdict. It first gathers the distinct programs
 * worth checking, then passes them once to signature::check_signatures, and finally maps the
 * verdicts back to the items by program text.
 */
#include "core/autostart/check.h"

#include <unordered_map>

namespace brisklet::autostart {

std::vector<std::optional<signature::Signature>> check_item_signatures(const std::vector<AutostartItem>& items,
                                                                       signature::TrustProvider& provider) {
    std::vector<std::string> paths;
    std::unordered_map<std::string, std::size_t> index;
    for (const auto& item : items) {
        // Programs that do not exist stay out of the batch; an item naming one finds no index
        // entry below and gets nullopt.
        if (!item.program || !item.program_exists || item.unsure) continue;
        if (index.emplace(*item.program, paths.size()).second) paths.push_back(*item.program);
    }
    auto verdicts = signature::check_signatures(provider, paths);
    std::vector<std::optional<signature::Signature>> out;
    out.reserve(items.size());
    for (const auto& item : items) {
        if (!item.program || item.unsure) {
            out.emplace_back();
            continue;
        }
        auto it = index.find(*item.program);
        // verdicts[i] is read as the verdict for paths[i].
        out.push_back(it == index.end() ? std::nullopt : verdicts[it->second]);
    }
    return out;
}

std::vector<std::optional<signature::Signature>> check_item_signatures(const std::vector<AutostartItem>& items) {
    auto provider = signature::dpkg_provider();
    return check_item_signatures(items, *provider);
}

}  // namespace brisklet::autostart
