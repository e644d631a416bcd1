/*
 * Decides from a file's name whether and how its contents are searched, gives a job's reading
 * order, and decides which folders a walk skips. Names are lower-cased and matched against fixed
 * lower-case tables, each looked through linearly.
 */
#include "core/content/classify.h"

#include <array>
#include <string>

#include "core/office/ooxml_family.h"
#include "core/text.h"

namespace brisklet::content {

namespace {

constexpr std::array<std::string_view, 13> kLegacyOffice{"doc", "dot", "xls", "xlt", "ppt", "pot", "pps",
                                                         "wps", "wpt", "et",  "ett", "dps", "dpt"};
constexpr std::array<std::string_view, 18> kProse{"txt", "text", "md",  "markdown", "mdown", "rst",
                                                  "adoc", "org", "tex", "rtf",      "csv",   "tsv",
                                                  "srt", "ass",  "ssa", "vtt",      "lrc",   "nfo"};
constexpr std::array<std::string_view, 86> kCode{
    "log",   "json",  "jsonl", "ndjson", "xml",   "yaml",   "yml",  "toml",  "ini",     "conf", "cfg",
    "properties", "env", "html", "htm",  "xhtml", "css",    "scss", "sass",  "less",    "js",   "mjs",
    "cjs",   "jsx",   "ts",    "mts",    "cts",   "tsx",    "vue",  "svelte", "py",     "pyw",  "pyi",
    "ipynb", "rs",    "go",    "java",   "kt",    "kts",    "scala", "groovy", "gradle", "c",   "h",
    "cc",    "cpp",   "cxx",   "hpp",    "hh",    "hxx",    "inc",  "m",     "mm",      "cs",   "fs",
    "vb",    "php",   "rb",    "pl",     "pm",    "lua",    "r",    "jl",    "dart",    "swift", "sh",
    "bash",  "zsh",   "fish",  "bat",    "cmd",   "ps1",    "psm1", "sql",   "cmake",   "proto", "graphql",
    "mk",    "tf",    "s",     "asm",    "diff",  "patch",  "bib",  "cls",   "sty"};

constexpr std::array<std::string_view, 6> kPrunedAnywhere{"appdata",      "node_modules", "bower_components",
                                                          "__pycache__", "site-packages", "venv"};
// The names a drive's top shows on NTFS and FAT volumes, then a Linux root's system folders.
constexpr std::array<std::string_view, 27> kPrunedAtDriveTop{
    "windows", "windows.old", "program files", "program files (x86)", "programdata", "recovery", "perflogs",
    "system volume information", "msocache", "boot", "documents and settings",
    "bin", "dev", "etc", "lib", "lib32", "lib64", "libx32", "lost+found", "opt", "proc", "run", "sbin", "snap",
    "sys", "usr", "var"};

// The tables hold lower case only, so callers lower the value first.
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view value) {
    for (std::string_view entry : table)
        if (entry == value) return true;
    return false;
}

// The size test comes first, which skips lowering strings that cannot be equal.
bool equals_ascii_ci(std::string_view a, std::string_view b) { return a.size() == b.size() && ascii_lower(a) == ascii_lower(b); }

}  // namespace

std::optional<std::string_view> file_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    // A leading dot, as in ".profile", gives no extension, so such a name is treated like a bare
    // name.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::optional<FileClass> classify_content_file(std::string_view name, bool raw_scan) {
    const auto extension = file_extension(name);
    // A bare name is read as text up to kBareNameLimit and does not count as a document.
    if (!extension) return FileClass{ContentKind::Text, kBareNameLimit, false, false};
    // So "notes.", whose extension is empty, is not searched.
    if (extension->empty() || extension->size() > 10) return std::nullopt;
    const std::string ext = ascii_lower(*extension);
    // The first table in this order that holds the extension decides. Office XML and PDF are
    // documents that are skipped whole when beyond their limit.
    if (office::ooxml_family(ext)) return FileClass{ContentKind::OfficeXml, kOfficeLimit, true, true};
    if (ext == "pdf") return FileClass{ContentKind::Pdf, kFullLimit, true, true};
    if (contains(kLegacyOffice, ext)) {
        // Without raw_scan, legacy files are left out rather than read as text.
        if (!raw_scan) return std::nullopt;
        return FileClass{ContentKind::RawScan, kFullLimit, true, false};
    }
    // Prose counts as a document and code does not.
    if (contains(kProse, ext)) return FileClass{ContentKind::Text, kFullLimit, true, false};
    if (contains(kCode, ext)) return FileClass{ContentKind::Text, kFullLimit, false, false};
    return std::nullopt;
}

std::uint8_t class_of(bool document, std::uint64_t size) {
    // A 5 MiB document gives 3 and a 10 MiB code file gives 0; a file of exactly kSmallFile counts
    // as small.
    return static_cast<std::uint8_t>((document ? 2 : 0) + (size <= kSmallFile ? 1 : 0));
}

bool is_pruned_folder(std::string_view name, std::string_view parent_name, bool drive_top) {
    if (name.starts_with('.')) return true;
    const std::string lower = ascii_lower(name);
    if (contains(kPrunedAnywhere, lower)) return true;
    // The table check uses the lower-cased name, so "Program Files" matches.
    if (drive_top && (name.starts_with('$') || contains(kPrunedAtDriveTop, lower))) return true;
    // A folder named mod directly inside one named pkg is also left out, in any case.
    return equals_ascii_ci(name, "mod") && equals_ascii_ci(parent_name, "pkg");
}

}  // namespace brisklet::content
