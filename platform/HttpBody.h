#pragma once
// Checks that an HTTP body arrived whole and undoes its content coding: a
// body with a Content-Length must bring exactly that many bytes, and a gzip
// or deflate body must reach the end of its compressed stream, with nothing
// behind it. The decoded size is bounded, so a small compressed answer cannot
// unpack into an endless one.
#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class HttpBody {
public:
    // Receives decoded bytes; returning false stops with `error` set by the receiver.
    using Output = std::function<bool(const char* data, std::size_t size, std::string& error)>;
    enum class Result { Ok, BadBody, OutputRefused };

    // `contentCoding` is the Content-Encoding value (empty for none); `length`
    // the announced Content-Length, if any; `maxDecoded` 0 for no bound.
    HttpBody(const std::string& contentCoding, std::optional<std::uint64_t> length, std::uint64_t maxDecoded,
             Output output);
    ~HttpBody();
    HttpBody(const HttpBody&) = delete;
    HttpBody& operator=(const HttpBody&) = delete;

    // False when the coding is one we cannot undo (the error says which).
    bool Usable(std::string& error) const;
    Result Feed(const char* data, std::size_t size, std::string& error);
    // The body ended (the connection said so): checks it is whole.
    Result End(std::string& error);
    std::uint64_t Received() const { return received_; }
    std::uint64_t Decoded() const { return decoded_; }

private:
    Result Emit(const char* data, std::size_t size, std::string& error);
    Result Convert(const char* data, std::size_t size, bool atEnd, std::string& error);
    Result ConvertHead(bool atEnd, std::string& error);

    std::string coding_;
    std::optional<std::uint64_t> length_;
    std::uint64_t maxDecoded_;
    Output output_;
    GConverter* converter_ = nullptr;  // none for identity bodies
    bool deflate_ = false;             // "deflate": zlib-wrapped, or raw as some servers send it
    bool sniffed_ = false;
    std::string head_;                 // the first bytes of a deflate body, until its format shows
    bool finished_ = false;            // the compressed stream reached its end
    std::vector<char> out_ = std::vector<char>(1 << 17);
    std::uint64_t received_ = 0, decoded_ = 0;
};

// Undoes HTTP/1.1's chunked transfer coding strictly: each chunk is a size in
// hexadecimal (extensions after ';' are ignored), a line end, the data and a
// line end; the body ends with a chunk of size 0 and the trailer section's
// empty line. Only then is it complete: a connection that closes anywhere
// before, even right after a whole chunk, has cut the body short.
class ChunkedFraming {
public:
    // Receives the data of the chunks.
    using Output = std::function<HttpBody::Result(const char* data, std::size_t size, std::string& error)>;
    explicit ChunkedFraming(Output output) : output_(std::move(output)) {}

    HttpBody::Result Feed(const char* data, std::size_t size, std::string& error);
    bool Complete() const { return state_ == State::Done; }

private:
    enum class State { Size, Data, DataEnd, Trailer, Done };
    HttpBody::Result Line(std::string& error);

    Output output_;
    State state_ = State::Size;
    std::string line_;
    std::uint64_t left_ = 0;           // data bytes still to come in this chunk
    std::uint64_t trailerBytes_ = 0;
};

}  // namespace platform
