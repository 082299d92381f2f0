#pragma once
// A local HTTP server on 127.0.0.1 (a free port) that answers each path with
// exactly the bytes a test scripts, including hostile answers that no proper
// server library would send: a body shorter than its Content-Length, a cut
// chunked body, a broken gzip stream, a body without end, a trickle of one
// byte at a time. It runs on threads of its own, so the test's main loop
// stays free; everything ends with the object.
#include <gio/gio.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

struct ScriptedAnswer {
    enum class Then {
        Close,    // send head and body, then close the connection
        Stall,    // send head and body, then keep the connection open and silent
        Endless,  // send head and body, then send more bytes until the client goes
        Trickle,  // send head, then the body one byte every `trickleEvery`, then close
    };
    std::string head;  // status line and headers, ending in an empty line
    std::string body;
    Then then = Then::Close;
    std::chrono::milliseconds trickleEvery{100};

    // A complete answer with a Content-Length.
    static ScriptedAnswer Ok(const std::string& body, const std::string& extraHeaders = "") {
        return {Head(200, "Content-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders), body};
    }
    // A body of `sent` bytes where `declared` were announced.
    static ScriptedAnswer ShortBody(const std::string& body, std::size_t declared) {
        return {Head(200, "Content-Length: " + std::to_string(declared) + "\r\n"), body};
    }
    // A chunked body; without `finish` the last chunk never comes.
    static ScriptedAnswer Chunked(const std::vector<std::string>& chunks, bool finish,
                                  const std::string& extraHeaders = "") {
        std::string body;
        for (const auto& chunk : chunks) body += Hex(chunk.size()) + "\r\n" + chunk + "\r\n";
        if (finish) body += "0\r\n\r\n";
        return {Head(200, "Transfer-Encoding: chunked\r\n" + extraHeaders), body};
    }
    static ScriptedAnswer Redirect(const std::string& location) {
        return {Head(302, "Location: " + location + "\r\nContent-Length: 0\r\n"), ""};
    }
    static ScriptedAnswer Status(int status) { return {Head(status, "Content-Length: 0\r\n"), ""}; }
    static std::string Head(int status, const std::string& headers) {
        return "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n" + headers + "Connection: close\r\n\r\n";
    }

    // `data` compressed as a gzip stream (GLib's zlib compressor).
    static std::string Gzip(const std::string& data) {
        GZlibCompressor* compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, 9);
        std::string out(data.size() + data.size() / 100 + 1024, '\0');
        gsize read = 0, written = 0;
        GError* error = nullptr;
        const GConverterResult result =
            g_converter_convert(G_CONVERTER(compressor), data.data(), data.size(), out.data(), out.size(),
                                G_CONVERTER_INPUT_AT_END, &read, &written, &error);
        g_object_unref(compressor);
        if (result != G_CONVERTER_FINISHED) {
            if (error) g_error_free(error);
            throw std::runtime_error("gzip failed");
        }
        out.resize(written);
        return out;
    }

private:
    static std::string Hex(std::size_t n) {
        char text[32];
        std::snprintf(text, sizeof text, "%zx", n);
        return text;
    }
};

class ScriptedHttpServer {
public:
    ScriptedHttpServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { AcceptLoop(); });
    }
    ~ScriptedHttpServer() {
        stop_ = true;
        acceptor_.join();
        for (auto& connection : connections_) connection.join();
        ::close(listener_);
    }
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    void Route(const std::string& path, ScriptedAnswer answer) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(answer);
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int Port() const { return port_; }
    int Requests() const { return requests_; }
    // Bytes of body sent so far on all connections (the endless and trickling ones included).
    std::uint64_t BodyBytesSent() const { return bodyBytesSent_; }
    // Connections whose client has gone (closed or reset) while being served.
    int ClientsGone() const { return clientsGone_; }

private:
    bool WaitFor(int fd, short events, int timeoutMs) const {
        pollfd p{fd, events, 0};
        return ::poll(&p, 1, timeoutMs) > 0;
    }

    void AcceptLoop() {
        while (!stop_) {
            if (!WaitFor(listener_, POLLIN, 50)) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) connections_.emplace_back([this, fd] { Serve(fd); });
        }
    }

    std::string ReadRequestPath(int fd) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 && !stop_) {
            if (!WaitFor(fd, POLLIN, 50)) continue;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return {};
            request.append(buffer, static_cast<std::size_t>(n));
        }
        const auto first = request.find(' '), second = request.find(' ', first + 1);
        if (first == std::string::npos || second == std::string::npos) return {};
        return request.substr(first + 1, second - first - 1);
    }

    // Sends all of `data`; false when the client has gone or the server stops.
    bool Send(int fd, const char* data, std::size_t size, bool body) {
        while (size > 0) {
            if (stop_) return false;
            if (!WaitFor(fd, POLLOUT, 50)) continue;
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0) {
                ++clientsGone_;
                return false;
            }
            if (body) bodyBytesSent_ += static_cast<std::uint64_t>(n);
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    bool ClientGone(int fd) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return false;
        char byte;
        if (::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0) return false;
        ++clientsGone_;
        return true;
    }

    void Serve(int fd) {
        const std::string path = ReadRequestPath(fd);
        ++requests_;
        ScriptedAnswer answer = ScriptedAnswer::Status(404);
        {
            std::lock_guard lock(mutex_);
            if (auto it = routes_.find(path); it != routes_.end()) answer = it->second;
        }
        using Then = ScriptedAnswer::Then;
        bool alive = Send(fd, answer.head.data(), answer.head.size(), false);
        if (alive && answer.then == Then::Trickle) {
            for (std::size_t i = 0; alive && i < answer.body.size(); ++i) {
                alive = Send(fd, &answer.body[i], 1, true);
                const auto until = std::chrono::steady_clock::now() + answer.trickleEvery;
                while (alive && !stop_ && std::chrono::steady_clock::now() < until) {
                    if (ClientGone(fd)) alive = false;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
        } else if (alive) {
            alive = Send(fd, answer.body.data(), answer.body.size(), true);
        }
        if (alive && answer.then == Then::Endless) {
            const std::string more(64 * 1024, 'x');
            while (Send(fd, more.data(), more.size(), true)) {
            }
        } else if (alive && answer.then == Then::Stall) {
            while (!stop_ && !ClientGone(fd)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::close(fd);
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0}, clientsGone_{0};
    std::atomic<std::uint64_t> bodyBytesSent_{0};
    std::mutex mutex_;
    std::map<std::string, ScriptedAnswer> routes_;
    std::thread acceptor_;
    std::vector<std::thread> connections_;  // touched by the acceptor thread only, joined after it
};

}  // namespace test_support
