#pragma once

// A small HTTPS server on 127.0.0.1 for the fetch tests, with a throw-away certificate that the
// tests hand to curl. Routes:
//   GET /bytes/N   N bytes, no Content-Length (the body ends when the connection closes)
//   GET /sized/N   N bytes with a Content-Length
//   GET /endless   bytes until the client goes away
//   GET /missing   404 with a body of its own
//   GET /head      the request head as the body
//   GET /silent    answers nothing until the server stops
//   POST /echo     the request body
//   GET /held      answers nothing until `release_held` (or the server stops); `wait_held` waits for it
//   GET /trickle   a head, then one byte a second until the client goes away or the server stops
//   GET /moved...  302 to /bytes/10 on this server
// and any path given to `serve` answers its body.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brisklet::testing {

class TlsTestServer {
public:
    explicit TlsTestServer(const std::filesystem::path& dir)
        : cert_(dir / "cert.pem"), key_(dir / "key.pem") {
        signal(SIGPIPE, SIG_IGN);  // writes to a client that went away must fail, not kill the test
        std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                              "-days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                              key_.string() + "' -out '" + cert_.string() + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0) return;
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (SSL_CTX_use_certificate_file(ctx_, cert_.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, key_.c_str(), SSL_FILETYPE_PEM) != 1)
            return;
        listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_fd_, 16) != 0 ||
            getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    ~TlsTestServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        stopped_.notify_all();
        if (listen_fd_ >= 0) shutdown(listen_fd_, SHUT_RDWR);
        if (acceptor_.joinable()) acceptor_.join();
        for (std::thread& t : workers_) t.join();
        if (listen_fd_ >= 0) close(listen_fd_);
        if (ctx_) SSL_CTX_free(ctx_);
    }

    bool ready() const { return port_ != 0; }
    const std::filesystem::path& ca_file() const { return cert_; }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
    std::string last_request() const {
        std::lock_guard lock(mutex_);
        return last_request_;
    }
    // Serves `body` at `path` (for any method).
    void serve(const std::string& path, std::string body) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(body);
    }
    // Waits until a request to /held is being held open.
    void wait_held() {
        std::unique_lock lock(mutex_);
        stopped_.wait(lock, [this] { return held_ || stopping_; });
    }
    void release_held() {
        std::lock_guard lock(mutex_);
        released_ = true;
        stopped_.notify_all();
    }

private:
    void accept_loop() {
        for (;;) {
            int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::lock_guard lock(mutex_);
            if (stopping_) {
                close(fd);
                return;
            }
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) answer(ssl);
        SSL_shutdown(ssl);
        SSL_free(ssl);
        close(fd);
    }

    static bool send_all(SSL* ssl, const std::string& data) {
        return data.empty() || SSL_write(ssl, data.data(), static_cast<int>(data.size())) > 0;
    }

    std::string read_request(SSL* ssl) {
        std::string request;
        char buffer[4096];
        std::size_t head_end = std::string::npos;
        while ((head_end = request.find("\r\n\r\n")) == std::string::npos) {
            int k = SSL_read(ssl, buffer, sizeof buffer);
            if (k <= 0) return request;
            request.append(buffer, static_cast<std::size_t>(k));
        }
        std::size_t length = 0;
        std::size_t at = request.find("Content-Length: ");
        if (at != std::string::npos && at < head_end) length = std::stoul(request.substr(at + 16));
        while (request.size() < head_end + 4 + length) {
            int k = SSL_read(ssl, buffer, sizeof buffer);
            if (k <= 0) break;
            request.append(buffer, static_cast<std::size_t>(k));
        }
        return request;
    }

    void answer(SSL* ssl) {
        std::string request = read_request(ssl);
        {
            std::lock_guard lock(mutex_);
            last_request_ = request;
        }
        std::string line = request.substr(0, request.find("\r\n"));
        std::string target = line.substr(line.find(' ') + 1);
        target = target.substr(0, target.find(' '));
        const std::string ok = "HTTP/1.0 200 OK\r\nConnection: close\r\n";
        if (target.rfind("/bytes/", 0) == 0) {
            send_all(ssl, ok + "\r\n" + std::string(std::stoul(target.substr(7)), 'a'));
        } else if (target.rfind("/sized/", 0) == 0) {
            std::size_t n = std::stoul(target.substr(7));
            send_all(ssl, ok + "Content-Length: " + std::to_string(n) + "\r\n\r\n" + std::string(n, 'a'));
        } else if (target == "/endless") {
            std::string chunk(16384, 'z');
            if (send_all(ssl, ok + "\r\n"))
                while (!stopping() && send_all(ssl, chunk)) {
                }
        } else if (target == "/trickle") {
            if (send_all(ssl, ok + "Content-Length: 1000000\r\n\r\n")) {
                std::unique_lock lock(mutex_);
                while (!stopped_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; })) {
                    lock.unlock();
                    const bool sent = send_all(ssl, "t");
                    lock.lock();
                    if (!sent) break;
                }
            }
        } else if (target.rfind("/moved", 0) == 0) {
            send_all(ssl, "HTTP/1.0 302 Found\r\nConnection: close\r\nLocation: " + url("/bytes/10") +
                              "\r\nContent-Length: 0\r\n\r\n");
        } else if (target == "/head") {
            send_all(ssl, ok + "\r\n" + request);
        } else if (target == "/echo") {
            std::size_t body = request.find("\r\n\r\n") + 4;
            send_all(ssl, ok + "\r\n" + request.substr(body));
        } else if (auto route = route_body(target)) {
            send_all(ssl, ok + "\r\n" + *route);
        } else if (target == "/held") {
            std::unique_lock lock(mutex_);
            held_ = true;
            stopped_.notify_all();
            stopped_.wait(lock, [this] { return released_ || stopping_; });
            lock.unlock();
            send_all(ssl, ok + "\r\n");
        } else if (target == "/silent") {
            std::unique_lock lock(mutex_);
            stopped_.wait(lock, [this] { return stopping_; });
        } else {
            send_all(ssl, "HTTP/1.0 404 Not Found\r\nConnection: close\r\n\r\n<html>page body</html>");
        }
    }

    std::optional<std::string> route_body(const std::string& target) const {
        std::lock_guard lock(mutex_);
        auto found = routes_.find(target);
        if (found == routes_.end()) return std::nullopt;
        return found->second;
    }

    bool stopping() const {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    std::filesystem::path cert_;
    std::filesystem::path key_;
    SSL_CTX* ctx_ = nullptr;
    int listen_fd_ = -1;
    unsigned short port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::string last_request_;
    std::map<std::string, std::string> routes_;
    bool held_ = false;
    bool released_ = false;
};

}  // namespace brisklet::testing
