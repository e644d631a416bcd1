#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brisklet::platform {

// The system's curl at its fixed place; never looked up on the search path.
std::filesystem::path curl_program();

// What became of a child run by `run_capped`.
struct CappedRun {
    enum class Outcome {
        exited,        // the child ended; `exit_code` says how
        too_large,     // standard output passed the cap: the child was ended
        start_failed,  // the child could not be started (`error`)
        write_failed,  // the input could not be written (`error`)
        wait_failed,   // waiting for the child failed (`error`)
    };
    Outcome outcome = Outcome::start_failed;
    int exit_code = -1;   // 128 + signal number for a child ended by a signal
    std::string out;      // standard output: at most the cap, or cap + 1 bytes when too large
    std::string err;      // standard error, its first 64 KiB
    std::string error;    // the system's description of a failure
};

// Runs `program` with the argument vector `args` (no shell, inherited environment and folder).
// Standard input is `input` when given, else the null device. Standard output and standard
// error are read together; reading stops once output exceeds `out_cap` bytes, and then the
// child is killed, so no more than `out_cap` + 1 bytes are ever held.
CappedRun run_capped(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::optional<std::string>& input, std::uint64_t out_cap);

}  // namespace brisklet::platform
