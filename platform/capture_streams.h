#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Which processes record from a microphone, as the sound server (PulseAudio or PipeWire's pulse
// server) reports it through libpulse, and when a camera's node is opened or closed.
namespace brisklet::platform::capture {

// One recording stream ("source output") as the server lists it.
struct StreamRecord {
    std::uint32_t source = 0;  // the index of the source it records from
    bool corked = false;
    std::string process_id;  // its "application.process.id" property, as the client claims; empty for none
    // "pipewire.sec.pid": PipeWire's own record of the client's process; on PulseAudio, what the client set
    std::string vouched_pid = {};
    std::string binary = {};  // "application.process.binary", as the client claims
    std::string name = {};    // "application.name", as the client calls itself
};

// Which sound server answers. PipeWire's records the process of each client itself, from its
// connection ("pipewire.sec.pid"); PulseAudio keeps only what each client says of itself.
enum class ServerKind { pulseaudio, pipewire };
// The kind the server's own name says ("PulseAudio (on PipeWire 0.3.65)" is PipeWire's).
ServerKind server_kind(std::string_view server_name);

// Who records, of the streams that are not corked and do not record from one of the monitor
// sources (sources whose "device.class" is "monitor": they record what is played, not a
// microphone). Only PipeWire is believed about a process: its own record of the client's pid,
// else a pid the client claims when `runs(pid, binary)` says that process runs the claimed
// binary; never pid 1 or this process. On PulseAudio every property is the client's own word,
// so every recorder there is named as the client calls itself, unconfirmed.
struct Recorder {
    std::optional<std::uint32_t> pid;
    std::string name;  // for a recorder without a pid: its own name, else its binary; may be empty
    bool operator==(const Recorder&) const = default;
};
std::vector<Recorder> recorders(const std::vector<StreamRecord>& streams, const std::vector<std::uint32_t>& monitor_sources,
                                ServerKind server, const std::function<bool(std::uint32_t pid, const std::string& binary)>& runs);
// Whether the process exists and its executable is the file at `binary`, a whole absolute path
// (a file name alone never is one; nor is an executable deleted since it started).
bool process_runs(std::uint32_t pid, const std::string& binary);

// Tells when a camera node ("<prefix>*", as /dev/video0) is opened, closed, added or removed: the
// system reports each open and last close of a node to a watch on it, so nothing is polled.
class NodeWatch {
public:
    explicit NodeWatch(std::string prefix);
    ~NodeWatch();
    NodeWatch(const NodeWatch&) = delete;
    NodeWatch& operator=(const NodeWatch&) = delete;

    // False when the system gave no watch on the folder or on one of its nodes (none left, or a
    // node this user cannot read): the caller then looks at the nodes at its own pace.
    bool working() const { return working_; }
    // Reads what was reported, without waiting, and watches the nodes that came; true when a
    // node was opened, closed, added or removed, or reports were lost.
    bool take();
    // Readable while reports wait to be taken.
    int descriptor() const { return descriptor_; }

private:
    void watch_nodes();

    std::string folder_;
    std::string stem_;
    int descriptor_ = -1;
    bool folder_watched_ = false;
    bool working_ = false;
    std::vector<std::pair<int, std::string>> nodes_;  // watch, node name
};

// What ended a wait.
enum class WaitEnd { due, changed, woken };

// Asks the sound server once per pass. One connection stays open and subscribes to changes of
// the sources and their streams; the lists are read again only after the server has reported a
// change, so a pass without one costs a poll of the connection, and `wait` sleeps until the
// server reports one. Without a server the connection is tried again kRetryAfter after the last
// try; a connection lost or failing is tried again at the next pass. Never starts a sound server.
// One thread at a time, but for `wake`.
class CaptureStreams {
public:
    // How long after a failed connection the next is tried.
    static constexpr std::chrono::seconds kRetryAfter{30};

    // `server` as libpulse takes it ("unix:/path"); none for the usual one (PULSE_SERVER, the
    // client configuration, the user's runtime folder).
    explicit CaptureStreams(std::optional<std::string> server = std::nullopt);
    ~CaptureStreams();
    CaptureStreams(const CaptureStreams&) = delete;
    CaptureStreams& operator=(const CaptureStreams&) = delete;

    // The pids recording now, as the server vouches for them; empty when the server cannot be asked.
    std::vector<std::uint32_t> pass();
    // The recorders of the last pass whose process is not confirmed, by the names they give.
    const std::vector<std::string>& unconfirmed() const { return unconfirmed_; }
    // The kind of the server the last pass asked.
    ServerKind server() const { return kind_; }
    // How many times the lists have been read from the server.
    std::uint64_t list_reads() const { return list_reads_; }

    // Sleeps until the server reports a change of its sources or recordings (or the connection
    // ends), `also` has reports to take, `wake` is called, or `limit` passes; without a server,
    // no later than the next connection is due. Takes nothing from `also`.
    WaitEnd wait(std::chrono::milliseconds limit, const NodeWatch* also = nullptr);
    // Ends the wait in hand, or else the next one, at once. Any thread.
    void wake();

private:
    struct Loop;
    struct Link;
    bool connect();
    void forget();

    std::optional<std::string> server_;
    std::unique_ptr<Loop> loop_;
    std::unique_ptr<Link> link_;
    std::chrono::steady_clock::time_point retry_at_{};
    ServerKind kind_ = ServerKind::pulseaudio;
    std::vector<std::uint32_t> pids_;
    std::vector<std::string> unconfirmed_;
    std::uint64_t list_reads_ = 0;
    // Where the loop cannot wait, `wake` ends the wait through these.
    std::mutex wake_lock_;
    std::condition_variable woken_wake_;
    bool woken_ = false;
};

}  // namespace brisklet::platform::capture
