/*
 * Loads gzip-compressed disk images and text captured from ntfsls and ntfsinfo, and parses that
 * text into structures that tests compare with the reader's listing. parse_ntfsls yields each name
 * with its parent inode, inode, size and folder path. parse_ntfsinfo yields per-inode record flags
 * and selected attribute fields. parse_ntfsinfo_time turns ntfsinfo's time text into Unix seconds.
 * memory_readers wraps one image in as many in-memory byte sources as asked for.
 */
#pragma once

// Reads the committed NTFS fixture images and the outputs of ntfsls and ntfsinfo that
// were taken from them when they were made (scripts/fixtures/ntfs.sh).

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/byte_source.h"

namespace brisklet::ntfs::testing {

inline std::string fixture_path(const std::string& name) {
    // The build must define BRISKLET_SOURCE_DIR as a string for this to compile.
    return std::string(BRISKLET_SOURCE_DIR) + "/tests/fixtures/ntfs/" + name;
}

inline std::vector<std::uint8_t> read_gzip(const std::string& path) {
    std::vector<std::uint8_t> out;
    gzFile file = gzopen(path.c_str(), "rb");
    // A file that cannot be opened gives an empty image, not an error.
    if (!file) return out;
    std::uint8_t chunk[1 << 16];
    // gzread returns 0 at the end and -1 on error; either one ends the loop, so a damaged file
    // yields the bytes decoded so far.
    int n;
    while ((n = gzread(file, chunk, sizeof chunk)) > 0) out.insert(out.end(), chunk, chunk + n);
    gzclose(file);
    return out;
}

inline std::string read_text(const std::string& path) {
    // A missing file reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::uint8_t> fixture_image(int cluster) {
    // Gives the image for one cluster size; for example, 4096 reads ntfs-4096.img.gz.
    return read_gzip(fixture_path("ntfs-" + std::to_string(cluster) + ".img.gz"));
}

inline std::vector<std::unique_ptr<platform::ByteSource>> memory_readers(const std::vector<std::uint8_t>& image,
                                                                         std::size_t count = 1) {
    std::vector<std::unique_ptr<platform::ByteSource>> readers;
    for (std::size_t i = 0; i < count; ++i) readers.push_back(std::make_unique<platform::MemoryByteSource>(image));
    return readers;
}

// `ntfsls -R -i -l`: blocks headed "/path:", one line per name: inode, data size, date, name.
struct NtfslsEntry {
    std::uint64_t parent;
    std::uint64_t inode;
    std::uint64_t size;
    std::string name;
    std::string folder;  // path of the listing block
};

struct NtfslsListing {
    std::vector<NtfslsEntry> entries;            // without "." and ".."
    std::map<std::string, std::uint64_t> folders;  // path -> inode
};

inline NtfslsListing parse_ntfsls(const std::string& text) {
    NtfslsListing out;
    std::istringstream lines(text);
    std::string line, folder;
    struct Raw {
        std::string folder;
        std::uint64_t inode, size;
        std::string name;
    };
    std::vector<Raw> raw;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        // A line starting with '/' and ending with ':' heads a block. Its path, without the colon,
        // applies to the following lines until the next header.
        if (line.front() == '/' && line.back() == ':') {
            folder = line.substr(0, line.size() - 1);
            continue;
        }
        std::istringstream fields(line);
        std::uint64_t inode = 0, size = 0;
        std::string month, day, time, year;
        // The fields before the name are inode, size, then the month, day, time and year of the
        // date.
        fields >> inode >> size >> month >> day >> time >> year;
        // The name may contain spaces, so it is the rest of the line after " year ". Searching
        // from the time keeps an inode or size equal to the year from matching first.
        const std::size_t at = line.find(" " + year + " ", line.find(time));
        const std::string name = line.substr(at + year.size() + 2);
        raw.push_back({folder, inode, size, name});
    }
    // The root block is taken as inode 5, and every other block takes its inode from its own "."
    // line. All folders are therefore known before the second pass assigns parents.
    out.folders["/"] = 5;
    for (const Raw& r : raw)
        if (r.name == ".") out.folders[r.folder] = r.inode;
    for (const Raw& r : raw) {
        if (r.name == "." || r.name == "..") continue;
        // map::at throws std::out_of_range for a block, other than "/", that has no "." line.
        out.entries.push_back({out.folders.at(r.folder), r.inode, r.size, r.name, r.folder});
    }
    return out;
}

// `ntfsinfo -v -i N`, cut to a few lines per attribute.
struct InfoAttribute {
    std::string type;  // "$DATA", "$FILE_NAME", ...
    bool resident = true;
    std::string name;
    std::uint32_t flags = 0;
    std::uint64_t lowest_vcn = 0;
    std::uint64_t allocated = 0;
    std::uint64_t compressed = 0;
    std::uint64_t parent = 0;
    std::string name_space;
    std::string file_name;
    std::string altered;
};

struct InfoInode {
    std::string flags;
    std::vector<InfoAttribute> attributes;
};

inline std::string after_colon(const std::string& line) {
    // With no colon, npos + 1 wraps to 0 and the search starts at the beginning of the line; a
    // value of only blanks returns an empty string.
    std::size_t at = line.find(':');
    at = line.find_first_not_of(" \t", at + 1);
    return at == std::string::npos ? "" : line.substr(at);
}

inline std::map<std::uint64_t, InfoInode> parse_ntfsinfo(const std::string& text) {
    std::map<std::uint64_t, InfoInode> out;
    std::istringstream lines(text);
    std::string line;
    InfoInode* inode = nullptr;
    InfoAttribute* attribute = nullptr;
    while (std::getline(lines, line)) {
        // Each "Dumping Inode N" starts a new inode and drops the current attribute, so later
        // field lines cannot attach to the previous inode's attribute.
        if (line.rfind("Dumping Inode ", 0) == 0) {
            inode = &out[std::stoull(line.substr(14))];
            attribute = nullptr;
        } else if (line.rfind("MFT Record Flags:", 0) == 0 && inode) {
            inode->flags = after_colon(line);
        } else if (line.rfind("Dumping attribute ", 0) == 0 && inode) {
            inode->attributes.emplace_back();
            attribute = &inode->attributes.back();
            // The type is the word after "Dumping attribute ", up to the next space.
            attribute->type = line.substr(18, line.find(' ', 18) - 18);
        } else if (attribute) {
            const std::string value = after_colon(line);
            // The field lines are matched by their label anywhere in the line. Flags parse as hex,
            // Lowest VCN takes the number after "VCN" rather than after a colon, and Filename
            // drops the value's first and last character.
            if (line.find("Resident:") != std::string::npos) attribute->resident = value == "Yes";
            else if (line.find("Attribute name:") != std::string::npos) attribute->name = value;
            else if (line.find("Attribute flags:") != std::string::npos) attribute->flags = std::stoul(value, nullptr, 16);
            else if (line.find("Lowest VCN") != std::string::npos) attribute->lowest_vcn = std::stoull(line.substr(line.find("VCN") + 3));
            else if (line.find("Allocated size:") != std::string::npos) attribute->allocated = std::stoull(value);
            else if (line.find("Compressed size:") != std::string::npos) attribute->compressed = std::stoull(value);
            else if (line.find("Parent directory:") != std::string::npos) attribute->parent = std::stoull(value);
            else if (line.find("Namespace:") != std::string::npos) attribute->name_space = value;
            else if (line.find("Filename:") != std::string::npos) attribute->file_name = value.substr(1, value.size() - 2);
            else if (line.find("File Altered Time:") != std::string::npos) attribute->altered = value;
        }
    }
    return out;
}

// "Sun Dec 13 08:07:16 2026 UTC" as Unix seconds; 0 before 1970.
inline std::uint64_t parse_ntfsinfo_time(const std::string& text) {
    std::istringstream in(text);
    std::string weekday, month_name, clock;
    int day = 0, year = 0;
    in >> weekday >> month_name >> day >> clock >> year;
    // The month number comes from the name's position in this string: "Mar" at index 6 gives 6 / 3
    // + 1 = 3.
    static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const int month = static_cast<int>(months.find(month_name) / 3) + 1;
    const int hh = std::stoi(clock.substr(0, 2)), mm = std::stoi(clock.substr(3, 2)), ss = std::stoi(clock.substr(6, 2));
    // Days from 1970-01-01 of a civil date.
    const int y = year - (month <= 2);
    // An era is a 400-year cycle of 146097 days, floored for negative years.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    // Gives the day within the March-based year. (153 * m + 2) / 5 is the number of days before
    // month m, where m runs from 0 for March to 11 for February.
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Subtracting 719468 makes the Unix epoch day zero.
    const long long days = static_cast<long long>(era) * 146097 + doe - 719468;
    const long long seconds = days * 86400 + hh * 3600 + mm * 60 + ss;
    // Seconds before the epoch are clamped to 0.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace brisklet::ntfs::testing
