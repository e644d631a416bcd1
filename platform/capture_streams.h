#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Which processes record from a microphone, as the sound server (PulseAudio or PipeWire's pulse
// server) reports it through libpulse.
namespace brisklet::platform::capture {

// One recording stream ("source output") as the server lists it.
struct StreamRecord {
    std::uint32_t source = 0;  // the index of the source it records from
    bool corked = false;
    std::string process_id;  // its "application.process.id" property, as the client claims; empty for none
    std::string vouched_pid = {};  // "pipewire.sec.pid": the server's own record of the client's process
    std::string binary = {};       // "application.process.binary", as the client claims
    std::string name = {};         // "application.name", as the client calls itself
};

// The process ids of the streams that are not corked and do not record from one of the monitor
// sources (sources whose "device.class" is "monitor": they record what is played, not a
// microphone). Streams without a usable process id are left out.
std::vector<std::uint32_t> recording_pids(const std::vector<StreamRecord>& streams,
                                          const std::vector<std::uint32_t>& monitor_sources);

// Who records, of the streams recording_pids counts and of those it leaves out: a pid the server
// vouches for, else a claimed pid when `runs(pid, binary)` says that process exists and runs the
// stated binary (never pid 1 or this process), else none, with the name the client calls itself.
struct Recorder {
    std::optional<std::uint32_t> pid;
    std::string name;  // for a recorder without a pid: its own name, else its binary; may be empty
    bool operator==(const Recorder&) const = default;
};
std::vector<Recorder> recorders(const std::vector<StreamRecord>& streams, const std::vector<std::uint32_t>& monitor_sources,
                                const std::function<bool(std::uint32_t pid, const std::string& binary)>& runs);
// Whether the process exists and its executable's file name is `binary` (a name or a path).
bool process_runs(std::uint32_t pid, const std::string& binary);

// Asks the sound server once per pass. One connection stays open and subscribes to changes of
// the sources and their streams; the lists are read again only after the server has reported a
// change, so a pass without one costs a poll of the connection. Without a server the connection
// is tried again on every 15th pass; a connection lost or failing is tried again on the next.
// Never starts a sound server. One thread at a time.
class CaptureStreams {
public:
    // `server` as libpulse takes it ("unix:/path"); none for the usual one (PULSE_SERVER, the
    // client configuration, the user's runtime folder).
    explicit CaptureStreams(std::optional<std::string> server = std::nullopt);
    ~CaptureStreams();
    CaptureStreams(const CaptureStreams&) = delete;
    CaptureStreams& operator=(const CaptureStreams&) = delete;

    // The pids recording now; empty when the server cannot be asked.
    std::vector<std::uint32_t> pass();
    // The recorders of the last pass whose process is not confirmed, by the names they give.
    const std::vector<std::string>& unconfirmed() const { return unconfirmed_; }
    // How many times the lists have been read from the server.
    std::uint64_t list_reads() const { return list_reads_; }

private:
    struct Link;
    bool connect();

    std::optional<std::string> server_;
    std::unique_ptr<Link> link_;
    unsigned countdown_ = 0;
    std::vector<std::uint32_t> pids_;
    std::vector<std::string> unconfirmed_;
    std::uint64_t list_reads_ = 0;
};

}  // namespace brisklet::platform::capture
