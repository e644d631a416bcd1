#pragma once

#include <chrono>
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
        stopped,       // its ProcessStop was stopped: the child was ended
        stalled,       // it made no progress for the run's stall bound: the child was ended
        overdue,       // it ran past the run's outer bound, progressing or not: the child was ended
    };
    Outcome outcome = Outcome::start_failed;
    int exit_code = -1;   // 128 + signal number for a child ended by a signal
    std::string out;      // standard output: at most the cap, or cap + 1 bytes when too large
    std::string err;      // standard error, its first 64 KiB
    std::string error;    // the system's description of a failure
};

// Ends the children of run_capped calls that carry it, from any thread: a child running is
// killed at once, and one not yet started is never started. Stopping is for good.
class ProcessStop {
public:
    ProcessStop();
    ~ProcessStop();
    ProcessStop(const ProcessStop&) = delete;
    ProcessStop& operator=(const ProcessStop&) = delete;
    void stop();
    bool stopped() const;
    // Readable once stopped.
    int ready_fd() const { return read_fd_; }

private:
    int read_fd_ = -1;
    int write_fd_ = -1;
};

// Runs `program` with the argument vector `args` (no shell, inherited environment and folder).
// Standard input is `input` when given, else the null device. Standard output and standard
// error are read together; reading stops once output exceeds `out_cap` bytes, and then the
// child is killed, so no more than `out_cap` + 1 bytes are ever held. A `stop` that is stopped
// kills the child too. With a `stall` bound, the child is killed once it made no progress (no
// processor time used, no byte read or written) for that long; a child that progresses is
// waited for however slowly it goes, up to an `outer` bound on its whole run when one is given.
CappedRun run_capped(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::optional<std::string>& input, std::uint64_t out_cap,
                     const ProcessStop* stop = nullptr, std::chrono::milliseconds stall = {},
                     std::chrono::milliseconds outer = {});

// How far the process `pid` has come: its processor time in clock ticks plus the bytes it read
// and wrote, as the system counts them; none once it is gone. Grows while the process works.
std::optional<std::uint64_t> process_progress(int pid);

}  // namespace brisklet::platform
