#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace brisklet::testing {

// The whole file as text; empty when it cannot be read.
inline std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace brisklet::testing
