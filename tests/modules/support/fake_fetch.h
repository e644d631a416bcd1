/*
 * Stands in for the network fetch: every callable returned by fetch shares one Shared block, so a
 * test can change the answer, read back the requests and set a hook while the module holds its own
 * copy. Each call records its arguments, runs the during hook, then returns whatever answer is
 * current at that moment.
 */
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/external/https.h"
#include "modules/services.h"

namespace brisklet::testing {

// Answers every fetch with the current answer and remembers what was asked.
struct FakeFetch {
    struct Request {
        std::vector<std::string> args;
        std::optional<std::string> body;
        std::uint64_t time_limit = 0;
        std::uint64_t cap = 0;
    };
    struct Shared {
        std::mutex mutex;
        std::vector<Request> requests;
        Result<std::string> answer = std::string();
        std::function<void()> during;  // runs inside each fetch, without the lock
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    modules::Fetch fetch() const {
        return [shared = shared](const std::vector<std::string>& args, const std::optional<std::string>& body,
                                 std::uint64_t limit, std::uint64_t cap,
                                 const platform::ProcessStop*) -> Result<std::string> {
            // The hook is copied under the lock and run after the lock is released, so a hook that
            // counts usage or calls back into this fake cannot block on the same mutex.
            std::function<void()> during;
            {
                std::lock_guard lock(shared->mutex);
                shared->requests.push_back({args, body, limit, cap});
                during = shared->during;
            }
            if (during) during();
            // The answer is read after the hook has run, so a hook that changes the answer affects
            // this very fetch.
            std::lock_guard lock(shared->mutex);
            return shared->answer;
        };
    }
    void answer(std::string body) {
        std::lock_guard lock(shared->mutex);
        shared->answer = std::move(body);
    }
    void fail(std::string detail) {
        std::lock_guard lock(shared->mutex);
        shared->answer = net::network_error(detail);
    }
    std::vector<Request> requests() {
        std::lock_guard lock(shared->mutex);
        return shared->requests;
    }
    std::size_t count() { return requests().size(); }
};

}  // namespace brisklet::testing
