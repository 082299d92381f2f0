#include "platform/HttpBody.h"

#include <algorithm>
#include <cctype>

namespace platform {
namespace {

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
    if (coding_ == "gzip" || coding_ == "x-gzip") converter_ = NewDecompressor(G_ZLIB_COMPRESSOR_FORMAT_GZIP);
    deflate_ = coding_ == "deflate";
}

HttpBody::~HttpBody() {
    if (converter_) g_object_unref(converter_);
}

bool HttpBody::Usable(std::string& error) const {
    if (coding_.empty() || coding_ == "identity" || converter_ || deflate_) return true;
    error = "Unsupported content coding \"" + coding_ + "\"";
    return false;
}

HttpBody::Result HttpBody::Emit(const char* data, std::size_t size, std::string& error) {
    if (size == 0) return Result::Ok;
    if (maxDecoded_ && decoded_ + size > maxDecoded_) {
        error = "The answer is larger than " + std::to_string(maxDecoded_) + " bytes";
        return Result::BadBody;
    }
    decoded_ += size;
    return output_(data, size, error) ? Result::Ok : Result::OutputRefused;
}

HttpBody::Result HttpBody::Feed(const char* data, std::size_t size, std::string& error) {
    received_ += size;
    if (length_ && received_ > *length_) {
        error = "The answer is longer than its announced " + std::to_string(*length_) + " bytes";
        return Result::BadBody;
    }
    if (deflate_ && !sniffed_ && size > 0) {
        // A zlib header is CMF FLG with CM 8 and a multiple of 31; anything else is a raw deflate stream.
        const auto cmf = static_cast<unsigned char>(data[0]);
        const bool zlib = (cmf & 0x0F) == 8 && (size < 2 || (cmf * 256 + static_cast<unsigned char>(data[1])) % 31 == 0);
        converter_ = NewDecompressor(zlib ? G_ZLIB_COMPRESSOR_FORMAT_ZLIB : G_ZLIB_COMPRESSOR_FORMAT_RAW);
        sniffed_ = true;
    }
    if (!converter_) return Emit(data, size, error);
    return Convert(data, size, false, error);
}

HttpBody::Result HttpBody::Convert(const char* data, std::size_t size, bool atEnd, std::string& error) {
    do {
        if (finished_) {
            if (size == 0) return Result::Ok;
            error = "Data follows the end of the compressed answer";
            return Result::BadBody;
        }
        gsize read = 0, written = 0;
        GError* gerror = nullptr;
        const GConverterResult result =
            g_converter_convert(converter_, data, size, out_.data(), out_.size(),
                                atEnd ? G_CONVERTER_INPUT_AT_END : G_CONVERTER_NO_FLAGS, &read, &written, &gerror);
        if (result == G_CONVERTER_ERROR) {
            const bool needMore = g_error_matches(gerror, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT);
            error = needMore && atEnd ? "The compressed answer ends before its end"
                                      : "The compressed answer is damaged: " + std::string(gerror->message);
            g_error_free(gerror);
            if (needMore && !atEnd) return Result::Ok;  // waits for the next piece
            return Result::BadBody;
        }
        if (result == G_CONVERTER_FINISHED) finished_ = true;
        data += read;
        size -= read;
        if (const Result emitted = Emit(out_.data(), written, error); emitted != Result::Ok) return emitted;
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
    if (received_ == 0 || !converter_) return Result::Ok;  // an empty answer holds no stream to check
    return Convert(nullptr, 0, true, error);
}

}  // namespace platform
