#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The desktop index helper as a child process: one request line in, one reply out.
namespace brisklet::platform {

// What reading one reply gave: the bytes up to and including the end byte 0x01, or the
// system's description of why none came. timed_out: the reply was not complete within the wait;
// the child may still send it, and what came of it so far is kept for the next read.
struct HelperReply {
    bool ok = false;
    bool timed_out = false;
    std::string bytes;
    std::string error;
};

// One running helper. Not shared between threads; its owner serialises every call.
class IndexHelperChild {
public:
    virtual ~IndexHelperChild() = default;
    // Writes the line and a line feed, waiting at most `wait` for room in the channel; the
    // system's description when it could not (a helper that has gone away gives EPIPE, never a
    // signal).
    virtual std::optional<std::string> send_line(std::string_view line, std::chrono::milliseconds wait) = 0;
    // Reads up to and including the first 0x01, waiting at most `wait` for it.
    virtual HelperReply read_reply(std::chrono::milliseconds wait) = 0;
    // Ends the child (SIGKILL), waits for it and releases its pipes. Safe to call twice.
    virtual void kill() = 0;
    // Sends SIGKILL and releases the pipes without waiting for the child. Safe to call twice.
    virtual void send_kill() {}
    // Ends the child as kill() does, waiting at most `wait` for it to be reaped: false when it
    // was not (it stays killed, and is reaped by a later reaping of any helper).
    virtual bool reap(std::chrono::milliseconds /*wait*/) {
        kill();
        return true;
    }
    // The child's process id (tests read its /proc entry); -1 once reaped.
    virtual int pid() const = 0;
};

struct HelperStart {
    std::unique_ptr<IndexHelperChild> child;
    std::string error;  // the system's description when child is null
};

// Starts `program` with the argument vector (no shell) and the inherited environment. Its
// standard input and output are new channels to this process, its error output is the null
// device, and it inherits no other descriptor.
HelperStart start_index_helper(const std::filesystem::path& program, const std::vector<std::string>& args);

// "brisklet-index-helper" beside the running program.
std::filesystem::path index_helper_program();

// The row a reply ends with, after its files: this text, then "idle" (the index is up to date),
// "busy " and how far the indexer is (it is starting or still indexing), or "none" (no indexer
// answers). A row no file URL can be.
inline constexpr std::string_view kIndexStateRow = "index-state:";

}  // namespace brisklet::platform
