// The package database as the catalog of this machine: a file owned by an installed package whose
// MD5 sum matches the package's md5sums line verifies, signed by the package's maintainer.

#include <array>
#include <fstream>
#include <map>
#include <system_error>
#include <unordered_map>

#include <openssl/evp.h>

#include "base/text.h"
#include "core/signature/signature.h"

namespace brisklet::signature {

namespace {

namespace fs = std::filesystem;

// Reads a whole file as bytes; gives none when the file cannot be opened or a read fails.
std::optional<std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return data;
}

// Lower-case hexadecimal MD5 of a file, or none when it cannot be read.
std::optional<std::string> file_md5(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // The context is freed on every path, including a failed init; EVP_MD_CTX_free accepts a null
    // context.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx || EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        return std::nullopt;
    }
    std::array<char, 65536> buf;
    bool ok = true;
    // Reads in 64 KiB blocks. The last short read sets failbit and ends the loop once its gcount
    // bytes are hashed, while badbit marks a real read error.
    while (in) {
        in.read(buf.data(), buf.size());
        if (in.gcount() > 0 && EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(in.gcount())) != 1) ok = false;
    }
    if (in.bad()) ok = false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx, digest, &len) != 1) ok = false;
    EVP_MD_CTX_free(ctx);
    if (!ok) return std::nullopt;
    return lower_hex(std::span(digest, len));
}

std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}
std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// The other spelling of a path under merged /usr: /bin/x <-> /usr/bin/x, and so on.
std::optional<std::string> merged_usr_alias(const std::string& path) {
    // Example: /bin/ls gives /usr/bin/ls and /usr/lib/x gives /lib/x. /usr/lib32/x does not match
    // /usr/lib/ and is caught by the /lib32/ entry instead. Paths elsewhere have no alias.
    static constexpr std::string_view kDirs[] = {"/bin/", "/sbin/", "/lib/", "/lib32/", "/lib64/", "/libx32/"};
    for (auto dir : kDirs) {
        if (path.starts_with(dir)) return "/usr" + path;
        if (path.starts_with(std::string("/usr") + std::string(dir))) return path.substr(4);
    }
    return std::nullopt;
}

class DpkgProvider final : public TrustProvider {
public:
    // Both package tables are read once here, so the provider reflects the database as it stood at
    // construction; verify and find_catalog only read them afterwards.
    explicit DpkgProvider(fs::path root) : root_(std::move(root)), admin_(root_ / "var/lib/dpkg") {
        std::error_code ec;
        // weakly_canonical resolves links in the root so that it compares with the canonical file
        // paths in find_catalog; trailing slashes are trimmed, but / stays /.
        base_ = fs::weakly_canonical(root_, ec).string();
        if (ec) base_ = root_.string();
        while (base_.size() > 1 && base_.back() == '/') base_.pop_back();
        read_owners();
        read_maintainers();
    }

    TrustAttempt verify(const TrustSubject& subject, bool) override {
        // Programs here carry no embedded signature; only the catalog step can vouch for them.
        if (!subject.member) return {kNoSignature, std::nullopt};
        const CatalogMember& m = *subject.member;
        // The md5sums file is read fresh on each call; a package without one gives no signature.
        auto sums = read_whole(admin_ / "info" / (m.catalog + ".md5sums"));
        if (!sums) return {kNoSignature, std::nullopt};
        std::string want = m.path.substr(1);  // md5sums name files without the leading "/"
        std::size_t pos = 0;
        while (pos < sums->size()) {
            std::size_t end = sums->find('\n', pos);
            if (end == std::string::npos) end = sums->size();
            std::string_view line(sums->data() + pos, end - pos);
            pos = end + 1;
            auto gap = line.find("  ");
            if (gap == std::string_view::npos || line.substr(gap + 2) != want) continue;
            // The first line naming the file decides. A differing sum is a bad digest, compared
            // case-insensitively since member_tag is upper-case and md5sums is lower-case. A match
            // yields the maintainer's trimmed name, or no signer when status had none.
            if (lower(std::string(line.substr(0, gap))) != lower(m.member_tag)) return {kBadDigest, std::nullopt};
            auto it = maintainers_.find(m.catalog);
            return {kOk, it == maintainers_.end() ? std::nullopt : signer_name(it->second)};
        }
        return {kNoSignature, std::nullopt};
    }

    // A link is judged by the file it leads to, as running it runs that file: a packaged link
    // into a packaged file verifies as that file, any link into a file no package owns does not.
    std::optional<CatalogMember> find_catalog(const std::string& path) override {
        std::error_code ec;
        // The path is resolved through all links before any lookup, so both the owner and the MD5
        // are those of the target file.
        const std::string resolved = fs::canonical(path, ec).string();
        if (ec) return std::nullopt;
        std::string inside = resolved;
        // Under another root, the root prefix is stripped: with root /mnt/sys, /mnt/sys/usr/bin/ls
        // is looked up as /usr/bin/ls. A target outside the root is not catalogued.
        if (base_ != "/") {
            if (!resolved.starts_with(base_ + "/")) return std::nullopt;
            inside = resolved.substr(base_.size());
        }
        std::optional<std::string> owned;
        std::string package;
        // The path as given is tried before its merged /usr alias, and whichever is found is the
        // path its md5sums line must name.
        for (const auto& candidate : {std::optional<std::string>(inside), merged_usr_alias(inside)}) {
            if (!candidate) continue;
            auto it = owners_.find(*candidate);
            if (it != owners_.end()) {
                owned = *candidate;
                package = it->second;
                break;
            }
        }
        if (!owned) return std::nullopt;
        auto md5 = file_md5(resolved);
        if (!md5) return std::nullopt;
        // The sum goes out upper-case as member_tag; verify compares it against md5sums in lower
        // case.
        return CatalogMember{package, upper(*md5), *owned};
    }

private:
    void read_owners() {
        std::error_code ec;
        // An error while listing ends the scan quietly, keeping whatever owners were read so far.
        for (fs::directory_iterator it(admin_ / "info", ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path& p = it->path();
            if (p.extension() != ".list") continue;
            auto text = read_whole(p);
            if (!text) continue;
            // The .list file's stem is the package key, the same key verify uses to find its
            // .md5sums file and its maintainer.
            std::string package = p.stem().string();
            std::size_t pos = 0;
            while (pos < text->size()) {
                std::size_t end = text->find('\n', pos);
                if (end == std::string::npos) end = text->size();
                // emplace keeps the first package read for a path, so a directory listed by
                // several packages stays with whichever came first in directory order.
                if (end > pos) owners_.emplace(text->substr(pos, end - pos), package);
                pos = end + 1;
            }
        }
    }

    // "Maintainer: Name <address>" of each installed package, under its name and name:arch.
    void read_maintainers() {
        auto text = read_whole(admin_ / "status");
        if (!text) return;
        std::string package, arch, maintainer;
        // Called at each blank line and at the end. It stores the stanza's maintainer, cut before
        // '<', then clears the fields so no value leaks into the next stanza. A stanza lacking
        // Package or Maintainer is dropped.
        auto flush = [&] {
            if (!package.empty() && !maintainer.empty()) {
                auto lt = maintainer.find('<');
                std::string name = lt == std::string::npos ? maintainer : maintainer.substr(0, lt);
                maintainers_[package] = name;
                if (!arch.empty()) maintainers_[package + ":" + arch] = name;
            }
            package.clear();
            arch.clear();
            maintainer.clear();
        };
        std::size_t pos = 0;
        // The <= lets the loop see an empty last line when the text ends in a newline, and the
        // break then stops it there. Example: "a\n" reads line a, then an empty line at position
        // 2, then stops.
        while (pos <= text->size()) {
            std::size_t end = text->find('\n', pos);
            if (end == std::string::npos) end = text->size();
            std::string_view line(text->data() + pos, end - pos);
            pos = end + 1;
            if (line.empty()) {
                flush();
                if (end >= text->size()) break;
                continue;
            }
            auto field = [&](std::string_view name) -> std::optional<std::string> {
                // A field needs its name followed by a colon, and the value is trimmed of white
                // space, so "Maintainer: Example Team <...>" becomes "Example Team <...>".
                // Continuation lines and other fields are ignored.
                if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == ':') {
                    return std::string(signer_name(line.substr(name.size() + 1)).value_or(""));
                }
                return std::nullopt;
            };
            if (auto v = field("Package")) package = *v;
            else if (auto v = field("Architecture")) arch = *v;
            else if (auto v = field("Maintainer")) maintainer = *v;
        }
        flush();
    }

    fs::path root_;
    fs::path admin_;
    std::string base_;  // the root with its links resolved, no trailing "/" (except "/" itself)
    std::unordered_map<std::string, std::string> owners_;
    std::unordered_map<std::string, std::string> maintainers_;
};

}  // namespace

std::unique_ptr<TrustProvider> dpkg_provider(std::filesystem::path root) {
    return std::make_unique<DpkgProvider>(std::move(root));
}

}  // namespace brisklet::signature
