/*
 * Makes a uniquely named folder under the system temporary folder and deletes it, contents
 * included, on destruction; copying is deleted so one object owns it.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace brisklet::testing {

// A fresh folder under the system temporary folder, removed when the object goes.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "brisklet-test-XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        // When mkdtemp fails, the path keeps the literal XXXXXX pattern and no folder exists.
        path_ = made ? made : pattern;
    }
    ~TempDir() {
        std::error_code ec;
        // Owner rights are added first so remove_all can enter folders a test locked; errors go to
        // ec, never thrown.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace brisklet::testing
