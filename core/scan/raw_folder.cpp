#include "core/scan/raw_folder.h"

#include <utility>

namespace brisklet {

RawFolder::~RawFolder() {
    if (folders.empty()) return;
    std::vector<RawFolder> pending = std::move(folders);
    while (!pending.empty()) {
        RawFolder last = std::move(pending.back());
        pending.pop_back();
        for (RawFolder& sub : last.folders) pending.push_back(std::move(sub));
        last.folders.clear();  // moved-from subfolders hold nothing below them
    }
}

}  // namespace brisklet
