#include "core/fastmode/tree_wire.h"

#include <vector>

#include "core/fastmode/wire_error.h"

namespace brisklet::fastmode {

namespace {

void encode_fields(const scan::RawFolder& folder, PayloadWriter& out) {
    out.text(folder.name);
    out.u64(folder.modified);
    out.u64(folder.small_size);
    out.u64(folder.small_count);
    out.u64(folder.own_size);
    out.u8(folder.denied ? 1 : 0);
    out.u32(static_cast<std::uint32_t>(folder.files.size()));
    for (const scan::RawFile& file : folder.files) {
        out.text(file.name);
        out.u64(file.size);
        out.u64(file.modified);
    }
    out.u32(static_cast<std::uint32_t>(folder.folders.size()));
}

// One folder's own fields and files; its subfolders are sized (to the checked count) and
// left for the caller to fill. `pending` counts folders announced but not read yet: their
// bytes are owed, so nested counts cannot claim the same bytes over and over.
Status decode_fields(PayloadCursor& in, scan::RawFolder& folder, std::uint64_t& pending) {
    folder.name = TRY(in.read_text());
    folder.modified = TRY(in.read_u64());
    folder.small_size = TRY(in.read_u64());
    folder.small_count = TRY(in.read_u64());
    folder.own_size = TRY(in.read_u64());
    folder.denied = TRY(in.read_byte()) != 0;
    const std::uint32_t files = TRY(in.read_count(kMinFileBytes, pending * kMinFolderBytes));
    folder.files.reserve(files);
    for (std::uint32_t i = 0; i < files; ++i) {
        scan::RawFile file;
        file.name = TRY(in.read_text());
        file.size = TRY(in.read_u64());
        file.modified = TRY(in.read_u64());
        folder.files.push_back(std::move(file));
    }
    const std::uint32_t folders = TRY(in.read_count(kMinFolderBytes, pending * kMinFolderBytes));
    folder.folders.resize(folders);
    pending += folders;
    return {};
}

struct Pending {
    const scan::RawFolder* folder;
    std::size_t next;
};

struct Filling {
    scan::RawFolder* folder;
    std::size_t next;
    std::size_t depth;
};

}  // namespace

void encode_tree_node(const scan::RawFolder& top, PayloadWriter& out) {
    encode_fields(top, out);
    std::vector<Pending> stack{{&top, 0}};
    while (!stack.empty()) {
        Pending& at = stack.back();
        if (at.next == at.folder->folders.size()) {
            stack.pop_back();
            continue;
        }
        const scan::RawFolder& sub = at.folder->folders[at.next++];
        encode_fields(sub, out);
        stack.push_back({&sub, 0});
    }
}

Result<scan::RawFolder> decode_tree_node(PayloadCursor& in, std::size_t depth) {
    if (depth > kMaxTreeDepth) return wire_error("tree too deep");
    scan::RawFolder top;
    std::uint64_t pending = 0;
    TRY(decode_fields(in, top, pending));
    // Subfolder vectors are sized once before their entries are filled, so the pointers
    // on the stack stay valid.
    std::vector<Filling> stack{{&top, 0, depth}};
    while (!stack.empty()) {
        Filling& at = stack.back();
        if (at.next == at.folder->folders.size()) {
            stack.pop_back();
            continue;
        }
        scan::RawFolder& sub = at.folder->folders[at.next++];
        const std::size_t sub_depth = at.depth + 1;
        if (sub_depth > kMaxTreeDepth) return wire_error("tree too deep");
        --pending;
        TRY(decode_fields(in, sub, pending));
        stack.push_back({&sub, 0, sub_depth});
    }
    return top;
}

}  // namespace brisklet::fastmode
