// The update server: the release index "/update/Kelvane/index.txt" and its
// signature "index.sig" are those files of the update folder as they are.
// The manifest "/update/Kelvane/v.php" is the file v.php of
// the update folder, served as it is except that "{base}" becomes this
// server's address ("http://host:port"); the files are served from the
// folder's "files" sub-folder under "/update/files/<name>". Names that lead
// out of that folder, or to anything but a regular file, are answered 404.
// Bodies are streamed from a mapped file, piece by piece.
#include <glib.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "service/Routes.h"

namespace demo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFilesPrefix = "/update/files/";
constexpr std::size_t kChunk = 256 * 1024;
constexpr std::uintmax_t kMaxManifest = 16u << 20;
constexpr std::uintmax_t kMaxGzip = 64u << 20;

struct Stream {
    SoupServerMessage* message;
    GBytes* content;
    std::size_t offset = 0;
    int throttleKiB = 0;
    fs::path hold;  // while this file is missing, the last piece trickles
    guint timer = 0;
};

constexpr guint kTrickleMs = 250;

// The last piece of a body is held back while the hold file is missing: a byte
// goes out now and then, so that the client sees a live, unfinished transfer
// (no idle time-out) until the one who holds it lets it end.
bool Held(const Stream* stream) {
    if (stream->hold.empty()) return false;
    const std::size_t left = g_bytes_get_size(stream->content) - stream->offset;
    std::error_code ec;
    return left > 1 && left <= kChunk && !fs::exists(stream->hold, ec);
}

void AppendBytes(Stream* stream, std::size_t length) {
    GBytes* piece = g_bytes_new_from_bytes(stream->content, stream->offset, length);
    soup_message_body_append_bytes(soup_server_message_get_response_body(stream->message), piece);
    g_bytes_unref(piece);
    stream->offset += length;
}

void AppendChunk(Stream* stream) {
    const std::size_t length = std::min(kChunk, g_bytes_get_size(stream->content) - stream->offset);
    if (length == 0) {
        soup_message_body_complete(soup_server_message_get_response_body(stream->message));
        return;
    }
    AppendBytes(stream, Held(stream) ? 1 : length);
}

gboolean ResumeAfterPause(gpointer data) {
    auto* stream = static_cast<Stream*>(data);
    stream->timer = 0;
    AppendChunk(stream);
    soup_server_message_unpause(stream->message);
    return G_SOURCE_REMOVE;
}

void WriteNext(SoupServerMessage*, gpointer data) {
    auto* stream = static_cast<Stream*>(data);
    const bool held = Held(stream);
    if (stream->throttleKiB <= 0 && !held) return AppendChunk(stream);
    // One chunk per interval: kChunk bytes at throttleKiB KiB per second.
    const guint interval = held ? kTrickleMs
                                : static_cast<guint>(kChunk / 1024 * 1000 / static_cast<std::size_t>(stream->throttleKiB));
    soup_server_message_pause(stream->message);
    stream->timer = g_timeout_add(std::max(interval, 1u), ResumeAfterPause, stream);
}

void Finished(SoupServerMessage*, gpointer data) {
    auto* stream = static_cast<Stream*>(data);
    if (stream->timer) g_source_remove(stream->timer);
    g_bytes_unref(stream->content);
    delete stream;
}

void StreamBody(SoupServerMessage* message, GBytes* content, const Options& options) {
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CONTENT_LENGTH);
    soup_message_headers_set_content_length(headers, static_cast<goffset>(g_bytes_get_size(content)));
    soup_message_body_set_accumulate(soup_server_message_get_response_body(message), FALSE);
    auto* stream = new Stream{message, content, 0, options.throttleKiB, options.holdFile};
    g_signal_connect(message, "wrote-headers", G_CALLBACK(WriteNext), stream);
    g_signal_connect(message, "wrote-chunk", G_CALLBACK(WriteNext), stream);
    g_signal_connect(message, "finished", G_CALLBACK(Finished), stream);
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
}

// The file a request names inside `root`, or nothing when it leads out or is no regular file.
std::optional<fs::path> FileInside(const fs::path& root, const std::string& relative) {
    if (relative.empty() || relative.find('\0') != std::string::npos || relative.front() == '/') return std::nullopt;
    for (const auto& part : fs::path(relative))
        if (part == "..") return std::nullopt;
    std::error_code ec;
    const fs::path base = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    const fs::path file = fs::canonical(base / relative, ec);
    if (ec || !fs::is_regular_file(file, ec)) return std::nullopt;
    const auto [baseEnd, fileIt] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
    if (baseEnd != base.end()) return std::nullopt;  // a link that points out of the folder
    return file;
}

GBytes* Gzip(GBytes* content) {
    GZlibCompressor* compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, -1);
    GOutputStream* memory = g_memory_output_stream_new_resizable();
    GOutputStream* gzip = g_converter_output_stream_new(memory, G_CONVERTER(compressor));
    gsize size = 0;
    const void* data = g_bytes_get_data(content, &size);
    g_output_stream_write_all(gzip, data, size, nullptr, nullptr, nullptr);
    g_output_stream_close(gzip, nullptr, nullptr);
    GBytes* packed = g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(memory));
    g_object_unref(gzip);
    g_object_unref(memory);
    g_object_unref(compressor);
    return packed;
}

std::string BaseUrl(SoupServerMessage* message) {
    const char* host = soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Host");
    return std::string("http://") + (host ? host : "127.0.0.1");
}

void HandleManifest(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
    const auto& options = *static_cast<const Options*>(data);
    LogRequest(options, message);
    std::error_code ec;
    const fs::path file = options.updateDir / "v.php";
    if (options.updateDir.empty() || !fs::is_regular_file(file, ec) || fs::file_size(file, ec) > kMaxManifest)
        return Respond(message, SOUP_STATUS_NOT_FOUND, "text/plain", "no manifest\n");
    std::ostringstream text;
    text << std::ifstream(file, std::ios::binary).rdbuf();
    std::string body = text.str();
    const std::string base = BaseUrl(message);
    for (std::size_t at = body.find("{base}"); at != std::string::npos; at = body.find("{base}", at + base.size()))
        body.replace(at, 6, base);
    Respond(message, SOUP_STATUS_OK, "text/plain", body);
}

// The release's signed index and its signature, beside the manifest, byte for byte.
void HandleIndex(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
    const auto& options = *static_cast<const Options*>(data);
    LogRequest(options, message);
    const std::string_view name = std::string_view(path).substr(std::string_view(path).rfind('/') + 1);
    std::error_code ec;
    const fs::path file = options.updateDir / std::string(name);
    if (options.updateDir.empty() || !fs::is_regular_file(file, ec) || fs::file_size(file, ec) > kMaxManifest)
        return Respond(message, SOUP_STATUS_NOT_FOUND, "text/plain", "no release index\n");
    std::ostringstream text;
    text << std::ifstream(file, std::ios::binary).rdbuf();
    Respond(message, SOUP_STATUS_OK, "application/octet-stream", text.str());
}

void HandleFile(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query, gpointer data) {
    const auto& options = *static_cast<const Options*>(data);
    LogRequest(options, message);
    gchar* unescaped = g_uri_unescape_string(path + std::string_view(kFilesPrefix).size(), nullptr);
    const std::string name = unescaped ? unescaped : "";
    g_free(unescaped);

    const char* hopText = query ? static_cast<const char*>(g_hash_table_lookup(query, "hop")) : nullptr;
    const int hop = hopText ? std::atoi(hopText) : 0;
    if (hop < options.redirects) {
        gchar* escaped = g_uri_escape_string(name.c_str(), "/", FALSE);
        const std::string location = kFilesPrefix + std::string(escaped) + "?hop=" + std::to_string(hop + 1);
        g_free(escaped);
        soup_server_message_set_redirect(message, SOUP_STATUS_FOUND, location.c_str());
        return;
    }
    if (options.failingFiles.count(name)) return Respond(message, SOUP_STATUS_INTERNAL_SERVER_ERROR, "text/plain", "failing\n");
    const auto file = FileInside(options.updateDir / "files", name);
    if (options.updateDir.empty() || !file) return Respond(message, SOUP_STATUS_NOT_FOUND, "text/plain", "not found\n");

    GMappedFile* mapped = g_mapped_file_new(file->c_str(), FALSE, nullptr);
    if (!mapped) return Respond(message, SOUP_STATUS_INTERNAL_SERVER_ERROR, "text/plain", "cannot read\n");
    GBytes* content = g_mapped_file_get_bytes(mapped);
    g_mapped_file_unref(mapped);
    if (options.gzip && g_bytes_get_size(content) <= kMaxGzip) {
        GBytes* packed = Gzip(content);
        g_bytes_unref(content);
        content = packed;
        soup_message_headers_replace(soup_server_message_get_response_headers(message), "Content-Encoding", "gzip");
    }
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Content-Type",
                                 "application/octet-stream");
    StreamBody(message, content, options);
}

}  // namespace

void RegisterUpdateRoutes(SoupServer* server, const Options& options) {
    auto* data = const_cast<Options*>(&options);
    soup_server_add_handler(server, "/update/Kelvane/v.php", HandleManifest, data, nullptr);
    soup_server_add_handler(server, "/update/Kelvane/index.txt", HandleIndex, data, nullptr);
    soup_server_add_handler(server, "/update/Kelvane/index.sig", HandleIndex, data, nullptr);
    soup_server_add_handler(server, kFilesPrefix, HandleFile, data, nullptr);
}

}  // namespace demo
