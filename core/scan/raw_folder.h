#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brisklet::scan {

// One file a scanner listed.
struct RawFile {
    std::string name;
    std::uint64_t size = 0;      // bytes as the scanner measured them
    std::uint64_t modified = 0;  // last write, Unix seconds; 0 when unknown
    std::uint64_t inode = 0;     // on the root's device; 0 when the scanner does not know it

    // What was found; where it was found (the inode) does not count.
    bool operator==(const RawFile& other) const {
        return name == other.name && size == other.size && modified == other.modified;
    }
};

// A folder's names of files that have more than one name.
struct LinkedNames {
    std::vector<std::uint64_t> counted;  // the records of those counted in this folder
    std::vector<RawFile> elsewhere;      // its names of those counted at another name; inode: the record
};

// One folder as a scanner returns it; owns everything below it.
struct RawFolder {
    std::string name;
    std::uint64_t modified = 0;     // Unix seconds
    std::uint64_t small_size = 0;   // bytes of the files under the small-file limit, not listed
    std::uint64_t small_count = 0;  // how many such files
    std::uint64_t own_size = 0;     // bytes the folder itself takes (its own blocks, as du counts them)
    bool denied = false;            // the folder could not be listed
    std::uint64_t inode = 0;        // on the root's device; 0 when the scanner does not know it
    std::uint64_t device = 0;       // the root's: the device of every inode below; 0 when unknown
    // Files with more than one name, when the scanner tells them (the volume's table) and the
    // folder has any. Not compared, and not sent by the helper.
    std::unique_ptr<LinkedNames> links;
    std::vector<RawFile> files;     // in the scanner's order
    std::vector<RawFolder> folders; // in the scanner's order

    RawFolder() = default;
    // Copying, comparing and releasing walk the subfolders with an explicit stack: a chain
    // of folders as deep as a broken file system can make must not take one stack frame
    // per level.
    RawFolder(const RawFolder& other);
    RawFolder(RawFolder&&) noexcept = default;
    RawFolder& operator=(const RawFolder& other);
    RawFolder& operator=(RawFolder&&) noexcept = default;
    ~RawFolder();

    bool operator==(const RawFolder& other) const;

private:
    // Everything but the subfolders.
    void copy_own_fields(const RawFolder& other);
    bool own_fields_equal(const RawFolder& other) const;
};

}  // namespace brisklet::scan
