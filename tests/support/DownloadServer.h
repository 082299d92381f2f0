#pragma once
// A SoupServer on 127.0.0.1, on the calling thread's main loop, that serves
// downloads of the size a test asks for:
//   /dl/<name>?size=N          N bytes of octet-stream, offered as <name>
//   /dl/<name>?size=N&hold=1   the first half at once, the rest when Release() is called
//   /dl/<name>?size=N&nolength=1  without a Content-Length
//   (with hold=1, Cut() closes the connections instead: the body ends early)
//   /dl/<name>?size=N&status=S offered with the HTTP status S
//   /page.html?href=<path>     a page with one link "下载文件" to <path>
// Every body byte at offset i is 'a' + i % 26, so a test checks a file by its size and pattern.
#include <libsoup/soup.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

class DownloadServer {
public:
    DownloadServer();
    ~DownloadServer();
    DownloadServer(const DownloadServer&) = delete;
    DownloadServer& operator=(const DownloadServer&) = delete;

    std::string Url(const std::string& pathAndQuery) const;
    // Sends the rest of every held body.
    void Release();
    // Closes the connection of every held body without sending the rest.
    void Cut();
    static std::string Body(std::int64_t from, std::int64_t size);
    static bool HasBodyPattern(const std::string& path, std::int64_t size);

private:
    static void Handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query, gpointer self);
    SoupServer* server_ = nullptr;
    int port_ = 0;
    struct Held {
        SoupServerMessage* message;
        std::int64_t from;
        std::int64_t size;
    };
    std::vector<Held> held_;
};

}  // namespace testing_support
