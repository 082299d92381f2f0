/*
 * Checks, decodes and unframes HTTP bodies. HttpBody counts the bytes it receives against any
 * Content-Length. For gzip or deflate it runs them through a zlib decompressor into a 128 KiB
 * buffer; for a deflate body it first works out, from the first two bytes, whether the stream is
 * zlib-wrapped or raw. Every decoded piece passes through Emit, which bounds the total before
 * handing it on. End must follow the last Feed: it checks the length and drives the decompressor
 * to the stream's end. ChunkedFraming is a state machine over lines and chunk data whose output is
 * usually an HttpBody's Feed.
 */
#include "platform/HttpBody.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace platform {
namespace {

// Trims blanks and tabs, then lower-cases, so " GZip " becomes "gzip"; an all-blank value becomes
// empty, which Usable takes as no coding.
std::string Lower(std::string text) {
    text.erase(0, text.find_first_not_of(" \t"));
    text.erase(text.find_last_not_of(" \t") + 1);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

GConverter* NewDecompressor(GZlibCompressorFormat format) {
    return G_CONVERTER(g_zlib_decompressor_new(format));
}

}  // namespace

HttpBody::HttpBody(const std::string& contentCoding, std::optional<std::uint64_t> length, std::uint64_t maxDecoded,
                   Output output)
    : coding_(Lower(contentCoding)), length_(length), maxDecoded_(maxDecoded), output_(std::move(output)) {
    // Any other coding gets no converter and no deflate flag, so Usable rejects it.
    if (coding_ == "gzip" || coding_ == "x-gzip") converter_ = NewDecompressor(G_ZLIB_COMPRESSOR_FORMAT_GZIP);
    deflate_ = coding_ == "deflate";
}

HttpBody::~HttpBody() {
    if (converter_) g_object_unref(converter_);
}

bool HttpBody::Usable(std::string& error) const {
    // Empty and "identity" bodies pass through unchanged.
    if (coding_.empty() || coding_ == "identity" || converter_ || deflate_) return true;
    error = "Unsupported content coding \"" + coding_ + "\"";
    return false;
}

HttpBody::Result HttpBody::Emit(const char* data, std::size_t size, std::string& error) {
    if (size == 0) return Result::Ok;
    // Checked before any byte of the piece goes out: with a bound of 100, 90 already decoded and a
    // 20-byte piece, 110 exceeds the bound and nothing of the piece is emitted.
    if (maxDecoded_ && decoded_ + size > maxDecoded_) {
        error = "The answer is larger than " + std::to_string(maxDecoded_) + " bytes";
        return Result::BadBody;
    }
    decoded_ += size;
    return output_(data, size, error) ? Result::Ok : Result::OutputRefused;
}

HttpBody::Result HttpBody::Feed(const char* data, std::size_t size, std::string& error) {
    // Counted before the check, so Received includes the piece that overran the length.
    received_ += size;
    if (length_ && received_ > *length_) {
        error = "The answer is longer than its announced " + std::to_string(*length_) + " bytes";
        return Result::BadBody;
    }
    if (deflate_ && !sniffed_) {
        // The format shows in the first two bytes, which may come in two pieces.
        head_.append(data, size);
        if (head_.size() < 2) return Result::Ok;
        return ConvertHead(false, error);
    }
    if (!converter_) return Emit(data, size, error);
    return Convert(data, size, false, error);
}

HttpBody::Result HttpBody::ConvertHead(bool atEnd, std::string& error) {
    // A zlib header is CMF FLG with CM 8 and a multiple of 31; anything else is a raw deflate stream.
    const auto cmf = static_cast<unsigned char>(head_[0]);
    // For example 0x78 0x9C: the low nibble of 0x78 is 8 and 0x789C is 30876, which is 31 × 996,
    // so the stream is zlib. A single byte seen only at End is taken as raw.
    const bool zlib = head_.size() >= 2 && (cmf & 0x0F) == 8 &&
                      (cmf * 256 + static_cast<unsigned char>(head_[1])) % 31 == 0;
    converter_ = NewDecompressor(zlib ? G_ZLIB_COMPRESSOR_FORMAT_ZLIB : G_ZLIB_COMPRESSOR_FORMAT_RAW);
    sniffed_ = true;
    // Moving the bytes out leaves head_ empty while `held` keeps them alive for the conversion.
    const std::string held = std::move(head_);
    return Convert(held.data(), held.size(), atEnd, error);
}

// Each pass decodes as much as out_ holds and emits it. The loop runs while input remains, or, at
// the end, until the stream reports it has finished.
HttpBody::Result HttpBody::Convert(const char* data, std::size_t size, bool atEnd, std::string& error) {
    do {
        // Bytes after the compressed stream's end make the body bad; an empty call after the end
        // is fine.
        if (finished_) {
            if (size == 0) return Result::Ok;
            error = "Data follows the end of the compressed answer";
            return Result::BadBody;
        }
        gsize read = 0, written = 0;
        g_autoptr(GError) gerror = nullptr;
        const GConverterResult result =
            g_converter_convert(converter_, data, size, out_.data(), out_.size(),
                                atEnd ? G_CONVERTER_INPUT_AT_END : G_CONVERTER_NO_FLAGS, &read, &written, &gerror);
        if (result == G_CONVERTER_ERROR) {
            const bool needMore = g_error_matches(gerror, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT);
            error = needMore && atEnd ? "The compressed answer ends before its end"
                                      : "The compressed answer is damaged: " + std::string(gerror->message);
            if (needMore && !atEnd) return Result::Ok;  // waits for the next piece
            return Result::BadBody;
        }
        if (result == G_CONVERTER_FINISHED) finished_ = true;
        data += read;
        size -= read;
        if (const Result emitted = Emit(out_.data(), written, error); emitted != Result::Ok) return emitted;
        // At the end, a pass that neither reads nor writes without finishing means the stream was
        // cut; without this check the loop would never stop.
        if (atEnd && !finished_ && read == 0 && written == 0) {
            error = "The compressed answer ends before its end";
            return Result::BadBody;
        }
    } while (size > 0 || (atEnd && !finished_));
    return Result::Ok;
}

HttpBody::Result HttpBody::End(std::string& error) {
    if (length_ && received_ != *length_) {
        error = "The connection closed after " + std::to_string(received_) + " of " + std::to_string(*length_) + " bytes";
        return Result::BadBody;
    }
    // This check comes before the coding checks, so an empty gzip or deflate answer is accepted.
    if (received_ == 0) return Result::Ok;  // an empty answer holds no stream to check
    // A deflate body of a single byte is sniffed only here, with the end flag set.
    if (deflate_ && !sniffed_) return ConvertHead(true, error);
    if (!converter_) return Result::Ok;
    return Convert(nullptr, 0, true, error);
}

// ---- chunked transfer coding ---------------------------------------------

namespace {

constexpr std::size_t kMaxChunkLine = 4096;      // a size line or one trailer field
// 65536 bytes, counting each trailer line with its line end.
constexpr std::uint64_t kMaxTrailers = 64 << 10;  // the whole trailer section

// The size of a chunk-size line: hexadecimal digits, then optional blanks and
// extensions after ';'. Empty when the line is not one.
std::optional<std::uint64_t> ChunkSize(const std::string& line) {
    std::uint64_t size = 0;
    std::size_t i = 0;
    for (; i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i])); ++i) {
        // At most 15 digits, so the value stays below 2^60 and cannot overflow.
        if (i == 15) return std::nullopt;  // beyond 2^60 bytes: no real chunk
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
        size = size * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    if (i == 0) return std::nullopt;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // After the digits and blanks only ';' or the line's end may follow: "1a ;x" gives 26, while
    // "1a x" is rejected.
    if (i < line.size() && line[i] != ';') return std::nullopt;
    return size;
}

}  // namespace

HttpBody::Result ChunkedFraming::Feed(const char* data, std::size_t size, std::string& error) {
    while (size > 0) {
        if (state_ == State::Done) {
            error = "Data after the end of the chunked body";
            return HttpBody::Result::BadBody;
        }
        if (state_ == State::Data) {
            // Chunk data is passed on directly, never through line_, in pieces no larger than what
            // remains of the chunk.
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left_, size));
            const HttpBody::Result result = output_(data, take, error);
            if (result != HttpBody::Result::Ok) return result;
            data += take;
            size -= take;
            left_ -= take;
            if (left_ == 0) state_ = State::DataEnd;
            continue;
        }
        // A line: up to its LF (a CR before it is dropped).
        const char* end = static_cast<const char*>(std::memchr(data, '\n', size));
        const std::size_t take = end ? static_cast<std::size_t>(end - data) : size;
        // Bounds line_, so a sender that never sends a LF cannot make it grow without limit.
        if (line_.size() + take > kMaxChunkLine) {
            error = "A line of the chunked body is too long";
            return HttpBody::Result::BadBody;
        }
        line_.append(data, take);
        data += take;
        size -= take;
        // No LF yet: the partial line stays in line_ for the next Feed.
        if (!end) break;
        ++data;
        --size;
        if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        const HttpBody::Result result = Line(error);
        line_.clear();
        if (result != HttpBody::Result::Ok) return result;
    }
    return HttpBody::Result::Ok;
}

HttpBody::Result ChunkedFraming::Line(std::string& error) {
    switch (state_) {
        case State::Size: {
            const auto size = ChunkSize(line_);
            if (!size) {
                error = "Bad chunk size in the chunked body";
                return HttpBody::Result::BadBody;
            }
            left_ = *size;
            // A size of 0 is the last chunk, and the trailer section follows.
            state_ = left_ ? State::Data : State::Trailer;
            return HttpBody::Result::Ok;
        }
        case State::DataEnd:
            // The line after a chunk's data must be empty; any text there means the chunk held
            // more bytes than its size said.
            if (!line_.empty()) {
                error = "A chunk of the chunked body is longer than its size";
                return HttpBody::Result::BadBody;
            }
            state_ = State::Size;
            return HttpBody::Result::Ok;
        case State::Trailer:
            // The +2 counts the line end, so a 10-byte field adds 12.
            trailerBytes_ += line_.size() + 2;
            if (trailerBytes_ > kMaxTrailers) {
                error = "The trailer of the chunked body is too long";
                return HttpBody::Result::BadBody;
            }
            // The trailer's empty line ends the body, and any later byte is rejected by Feed.
            if (line_.empty()) state_ = State::Done;
            return HttpBody::Result::Ok;
        case State::Data:
        case State::Done:
            break;
    }
    return HttpBody::Result::Ok;
}

}  // namespace platform
