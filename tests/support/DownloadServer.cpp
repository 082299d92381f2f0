/*
 * Runs a local libsoup server for download tests. Handle answers each request: /page.html gets a
 * page with one escaped link, and /dl/ paths get a patterned body of the requested size. With
 * hold, only the first half is sent and the message is kept, with an extra reference, in held_.
 * Release later sends the rest and completes the body, while Cut closes the connection instead.
 * Either way the list is emptied, and the destructor releases whatever is still held before it
 * disconnects.
 */
#include "tests/support/DownloadServer.h"

#include <fstream>
#include <stdexcept>

namespace testing_support {
namespace {

// A missing query, a missing key or text that is not a number all give 0. So an absent size means
// an empty body and an absent status means 200.
std::int64_t QueryNumber(GHashTable* query, const char* key) {
    const char* value = query ? static_cast<const char*>(g_hash_table_lookup(query, key)) : nullptr;
    return value ? g_ascii_strtoll(value, nullptr, 10) : 0;
}

}  // namespace

DownloadServer::DownloadServer() {
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, nullptr, Handle, this, nullptr);
    GError* error = nullptr;
    // Port 0 lets the system choose a free port. It is read back from the server's first URI
    // below.
    if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
        const std::string text = error->message;
        g_error_free(error);
        throw std::runtime_error("download server cannot listen: " + text);
    }
    GSList* uris = soup_server_get_uris(server_);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

DownloadServer::~DownloadServer() {
    // Held messages are finished and their references dropped before the server goes away.
    Release();
    soup_server_disconnect(server_);
    g_object_unref(server_);
}

std::string DownloadServer::Url(const std::string& pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

// Bytes depend on the absolute offset, so two halves join into Body(0, size). For example,
// Body(27, 3) gives 27%26=1 'b', then 'c', then 'd'.
std::string DownloadServer::Body(std::int64_t from, std::int64_t size) {
    std::string body(static_cast<size_t>(size), '\0');
    for (std::int64_t i = 0; i < size; ++i) body[static_cast<size_t>(i)] = static_cast<char>('a' + (from + i) % 26);
    return body;
}

// An unreadable file reads as empty content and so matches only size 0.
bool DownloadServer::HasBodyPattern(const std::string& path, std::int64_t size) {
    std::ifstream in(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return content == Body(0, size);
}

void DownloadServer::Release() {
    for (const Held& held : held_) {
        SoupMessageBody* body = soup_server_message_get_response_body(held.message);
        // For size 101, Handle held from 50, so this sends Body(50, 51).
        const std::string rest = Body(held.from, held.size - held.from);
        soup_message_body_append(body, SOUP_MEMORY_COPY, rest.data(), rest.size());
        soup_message_body_complete(body);
        soup_server_message_unpause(held.message);
        g_object_unref(held.message);
    }
    held_.clear();
}

void DownloadServer::Cut() {
    for (const Held& held : held_) {
        // Stealing takes the connection away from the server. Closing it ends the body early,
        // before the announced length.
        if (GIOStream* connection = soup_server_message_steal_connection(held.message)) {
            g_io_stream_close(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        g_object_unref(held.message);
    }
    held_.clear();
}

void DownloadServer::Handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query,
                            gpointer data) {
    auto* self = static_cast<DownloadServer*>(data);
    const std::string p = path;
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    if (p == "/page.html") {
        const char* href = query ? static_cast<const char*>(g_hash_table_lookup(query, "href")) : nullptr;
        gchar* escaped = g_markup_escape_text(href ? href : "", -1);
        const std::string page = std::string("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>下载</title></head>"
                                             "<body><a id=\"file\" href=\"") + escaped +
                                 "\" style=\"position:absolute;left:20px;top:20px;font-size:30px\">下载文件</a></body></html>";
        g_free(escaped);
        soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
        soup_server_message_set_response(message, "text/html; charset=utf-8", SOUP_MEMORY_COPY, page.data(), page.size());
        return;
    }
    // rfind at position 0 tests only the prefix "/dl/".
    if (p.rfind("/dl/", 0) != 0) {
        soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
        return;
    }
    // When unescaping fails, the raw text after "/dl/" is used as the name.
    gchar* unescaped = g_uri_unescape_string(p.c_str() + 4, nullptr);
    const std::string name = unescaped ? unescaped : p.substr(4);
    g_free(unescaped);
    const std::int64_t size = QueryNumber(query, "size");
    const std::int64_t status = QueryNumber(query, "status");
    // A status of 0, meaning absent, becomes 200.
    soup_server_message_set_status(message, status ? static_cast<guint>(status) : static_cast<guint>(SOUP_STATUS_OK), nullptr);
    soup_message_headers_replace(headers, "Content-Type", "application/octet-stream");
    soup_message_headers_replace(headers, "Content-Disposition", ("attachment; filename=\"" + name + "\"").c_str());
    if (QueryNumber(query, "nolength")) soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    else soup_message_headers_set_content_length(headers, size);
    SoupMessageBody* body = soup_server_message_get_response_body(message);
    if (!QueryNumber(query, "hold")) {
        const std::string all = Body(0, size);
        soup_message_body_append(body, SOUP_MEMORY_COPY, all.data(), all.size());
        soup_message_body_complete(body);
        return;
    }
    // Half rounds down: for size 7, bytes 0 to 2 go now and the held entry resumes from 3. The
    // extra reference keeps the message alive until Release or Cut.
    const std::int64_t half = size / 2;
    const std::string first = Body(0, half);
    soup_message_body_append(body, SOUP_MEMORY_COPY, first.data(), first.size());
    // Not complete: the server sends what it has and waits for the rest.
    self->held_.push_back({SOUP_SERVER_MESSAGE(g_object_ref(message)), half, size});
}

}  // namespace testing_support
