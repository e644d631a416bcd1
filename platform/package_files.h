#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace brisklet::platform {

// The longest one call waits for the package database's answers, all of them together.
inline constexpr std::chrono::seconds kPackageAnswerDeadline{5};

// Of the files (absolute paths), those that belong to an installed package and are unchanged
// since it put them there: the package database's own record of which package owns a path
// (dpkg-query, which also knows the /lib and /usr/lib spellings of a merged /usr), then the
// package's checksum of the file (its md5sums list, or the conffile checksum of its record)
// compared with the file's bytes; a package whose status is other than installed ("config-files",
// half set up) owns none. One entry per path, in order. A database whose status file is not a
// regular file (a pipe, a device) is not asked. Bounded: the database is asked
// at most twice within `deadline` (a run still going then is ended), and each file and checksum
// list is read within bounds; any answer not had in time counts as "not the package's". The
// database's answers (owners of a path, a package's checksums) are kept for the process while
// its status file and info folder stay as they were (same file, size and times); answers not had
// in time are not kept. The files' own bytes are read and compared on every call.
std::vector<bool> unchanged_package_files(const std::vector<std::string>& paths,
                                          const std::filesystem::path& admin_dir = "/var/lib/dpkg",
                                          std::chrono::seconds deadline = kPackageAnswerDeadline);

// How many times this process has run dpkg-query for unchanged_package_files.
std::uint64_t package_database_runs();

}  // namespace brisklet::platform
