#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/fastmode/client.h"
#include "core/fastmode/messages.h"
#include "core/module.h"
#include "core/result.h"
#include "core/scan/raw_folder.h"
#include "core/scan/scan_progress.h"

namespace brisklet::modules::disk_usage {

// What one wait for a reply of the helper gave.
struct ReplyWait {
    enum class Kind { reply, timeout, closed };
    Kind kind = Kind::timeout;
    std::optional<fastmode::Response> reply;
};

// A pipe link to the fast-mode helper, as the scan uses it.
class HelperLink {
public:
    virtual ~HelperLink() = default;
    // Sends a request under a new id and answers the id.
    virtual Result<std::uint32_t> request(const fastmode::Request& request) = 0;
    // Sends a frame under an existing id (Cancel).
    virtual Status send(std::uint32_t id, const fastmode::Request& request) = 0;
    virtual void forget_request(std::uint32_t id) = 0;
    // Waits up to `slice` for the next reply to `id`.
    virtual ReplyWait wait_reply(std::uint32_t id, std::chrono::milliseconds slice) = 0;
};

// The answer of a quiet connect: nothing (fast mode off), the program itself (elevated), or a pipe.
struct QuietLink {
    bool available = false;
    bool in_process = false;
    std::shared_ptr<HelperLink> pipe;
};

// The fast-mode client operations the disk module reaches.
class FastClient {
public:
    virtual ~FastClient() = default;
    // Gives a remembered fast mode its chance to come back; true when it attempted a start.
    virtual bool resume_remembered(const ModuleContext& context) = 0;
    // Takes the helper start lock without waiting and releases it at once; false when it is held.
    virtual bool try_helper_start_lock() = 0;
    // A link without any prompt.
    virtual QuietLink connect_quietly() = 0;
    // The fast folder scan in this (elevated) process.
    virtual Result<scan::RawFolder> scan_in_process(std::string_view root, std::uint64_t small_file_limit,
                                                    scan::ScanProgress& progress, const std::atomic<bool>& cancel) = 0;
    // The module methods.
    virtual Json fast_status() = 0;
    virtual Result<Json> enable_fast(const ModuleContext& context) = 0;
    virtual Result<Json> disable_fast(const ModuleContext& context) = 0;
};

// No helper ever links, fast mode stays off (tests).
std::shared_ptr<FastClient> standin_fast_client();

// The disk module's view of a fast-mode client.
std::shared_ptr<FastClient> client_fast_link(std::shared_ptr<fastmode::FastModeClient> client);

// The process's fast-mode client.
std::shared_ptr<FastClient> process_fast_client();

}  // namespace brisklet::modules::disk_usage
