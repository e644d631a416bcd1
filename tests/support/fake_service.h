#pragma once

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace brisklet::testing {

// A fake bus service run as a child Python script (path under the source tree), started and stopped
// by the test. The script prints "ready" once its name is on the bus; ready() tells whether it did.
class FakeService {
public:
    FakeService(const std::string& script, std::vector<std::string> args) {
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            std::string path = std::string(BRISKLET_SOURCE_DIR) + "/" + script;
            std::vector<char*> argv{const_cast<char*>("python3"), path.data()};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv("/usr/bin/python3", argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        char buf[16] = {};
        ssize_t n;
        do n = ::read(out[0], buf, sizeof buf - 1);  // blocks until "ready" or exit
        while (n < 0 && errno == EINTR);
        ready_ = n > 0 && std::string(buf).starts_with("ready");
        // The read end stays open while the service runs, so a later write of its never fails.
        output_ = out[0];
    }
    ~FakeService() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) ::close(output_);
    }
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
    int output_ = -1;
};

}  // namespace brisklet::testing
