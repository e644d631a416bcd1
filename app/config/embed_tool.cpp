// Build-time tool: writes a C++ source that embeds files. Front-end files are Brotli-compressed
// one by one and keyed by their path under the given folder with a leading "/".
//
//   brisklet_embed <out.cpp> <function> <front-end folder> [--under <key prefix> <folder>]...
//                  [<raw symbol> <file>]...
//
// A folder given with --under is keyed by its path under that folder after the prefix.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool read_file(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool compress(const std::string& in, std::string& out) {
    std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
    if (size == 0) size = in.size() + 1024;
    out.resize(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                               reinterpret_cast<const uint8_t*>(in.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        return false;
    out.resize(size);
    return true;
}

void write_bytes(std::ostream& os, const std::string& name, const std::string& bytes) {
    os << "alignas(16) const unsigned char " << name << "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 20 == 0) os << "\n";
        os << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ",";
    }
    if (bytes.empty()) os << "0";
    os << "\n};\n";
}

std::string cpp_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <out.cpp> <function> <folder> [--under <prefix> <folder>]... [<symbol> <file>]...\n",
                     argv[0]);
        return 2;
    }
    const std::string function = argv[2];
    std::vector<std::pair<std::string, fs::path>> roots = {{"", argv[3]}};
    int raw_start = 4;
    while (raw_start + 2 < argc && std::string(argv[raw_start]) == "--under") {
        roots.emplace_back(argv[raw_start + 1], argv[raw_start + 2]);
        raw_start += 3;
    }
    if ((argc - raw_start) % 2 != 0) {
        std::fprintf(stderr, "every raw symbol needs a file\n");
        return 2;
    }
    std::vector<std::pair<std::string, fs::path>> files;  // key, path
    for (const auto& [prefix, root] : roots)
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file())
                files.emplace_back(prefix + "/" + fs::relative(entry.path(), root).generic_string(), entry.path());
    std::sort(files.begin(), files.end());

    std::ostringstream os;
    os << "// Generated at build time; do not edit.\n#include \"app/config/asset_table.h\"\n\n"
       << "namespace brisklet::config {\nnamespace {\n\n";
    std::ostringstream table;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string raw, packed;
        const auto& [key, path] = files[i];
        if (!read_file(path, raw) || !compress(raw, packed)) {
            std::fprintf(stderr, "cannot embed %s\n", path.c_str());
            return 1;
        }
        const std::string name = "asset_" + std::to_string(i);
        write_bytes(os, name, packed);
        table << "    {" << cpp_string(key) << ", {" << name << ", sizeof " << name << "}, " << raw.size()
              << "},\n";
    }
    os << "\n}  // namespace\n\nconst std::vector<EmbeddedAsset>& " << function << "() {\n"
       << "    static const std::vector<EmbeddedAsset> assets = {\n"
       << table.str() << "    };\n    return assets;\n}\n\n";
    for (int i = raw_start; i < argc; i += 2) {
        std::string raw;
        if (!read_file(argv[i + 1], raw)) {
            std::fprintf(stderr, "cannot read %s\n", argv[i + 1]);
            return 1;
        }
        const std::string name = std::string(argv[i]) + "_bytes";
        os << "namespace {\n";
        write_bytes(os, name, raw);
        os << "}  // namespace\nstd::span<const unsigned char> " << argv[i] << "() { return {" << name
           << ", " << raw.size() << "}; }\n\n";
    }
    os << "}  // namespace brisklet::config\n";

    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << os.str();
    return out ? 0 : 1;
}
