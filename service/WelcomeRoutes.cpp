/*
 * Serves the school service's pages: the welcome page at /slogin.html, the lesson page, and two
 * body-less endpoints that the welcome page's script calls (/loaded once after loading, /heartbeat
 * every 3 seconds). Each handler logs the request first. The two pages and the heartbeat then go
 * through CarryPupil before Respond, while /loaded does not. A catch-all handler answers 404 to
 * any path that no other registered handler claims.
 */
#include <string>

#include "service/Routes.h"

namespace demo {
namespace {

// The lesson is linked three ways: in the same tab, in a new tab through target="_blank", and as a
// popup through window.open. The popup link returns false so that its "#" href is not followed.
const char* const kWelcomePage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Kelvane 在线学校 - 登录</title>
<style>body{font-family:sans-serif;background:#eef4fb;margin:40px}a{display:block;margin:8px 0}</style>
</head><body>
<h1>Kelvane 在线学校</h1>
<p>欢迎！请登录后开始今天的课程。</p>
<a id="lesson" href="/lesson.html">今天的课程</a>
<a id="library" href="/lesson.html?tab=1" target="_blank">在新标签页打开课程</a>
<a id="popup" href="#" onclick="window.open('/lesson.html?popup=1');return false;">弹出窗口</a>
<script>
// Tells the service that the page has finished loading (read by the start-up benchmark).
window.addEventListener('load', function () { fetch('/loaded').catch(function () {}); });
// The school's pages check in now and then; the answer carries the pupil's id.
setInterval(function () { fetch('/heartbeat').catch(function () {}); }, 3000);
</script>
</body></html>
)";

const char* const kLessonPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>今天的课程</title></head>
<body><h1>今天的课程</h1><p>第一课：分数的加法。</p><a href="/slogin.html">返回</a></body></html>
)";

// Both pages share this so that they get the same CarryPupil step as the heartbeat, always before
// Respond writes the body.
void ServePage(SoupServerMessage* message, const Options& options, const char* page) {
    CarryPupil(message, options);
    Respond(message, SOUP_STATUS_OK, "text/html; charset=utf-8", page);
}

void HandleWelcome(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
    LogRequest(*static_cast<const Options*>(data), message);
    ServePage(message, *static_cast<const Options*>(data), kWelcomePage);
}

void HandleLesson(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
    LogRequest(*static_cast<const Options*>(data), message);
    ServePage(message, *static_cast<const Options*>(data), kLessonPage);
}

void HandleHeartbeat(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
    const auto& options = *static_cast<const Options*>(data);
    LogRequest(options, message);
    CarryPupil(message, options);
    // 204 with an empty body, because the page's script ignores the answer and only the request
    // itself matters.
    Respond(message, SOUP_STATUS_NO_CONTENT, "text/plain", "");
}

void HandleLoaded(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
    LogRequest(*static_cast<const Options*>(data), message);
    Respond(message, SOUP_STATUS_NO_CONTENT, "text/plain", "");
}

void HandleOther(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
    LogRequest(*static_cast<const Options*>(data), message);
    Respond(message, SOUP_STATUS_NOT_FOUND, "text/plain; charset=utf-8", "not found\n");
}

}  // namespace

void RegisterWelcomeRoutes(SoupServer* server, const Options& options) {
    auto* data = const_cast<Options*>(&options);
    soup_server_add_handler(server, "/slogin.html", HandleWelcome, data, nullptr);
    soup_server_add_handler(server, "/lesson.html", HandleLesson, data, nullptr);
    soup_server_add_handler(server, "/loaded", HandleLoaded, data, nullptr);
    soup_server_add_handler(server, "/heartbeat", HandleHeartbeat, data, nullptr);
    // A null path makes this libsoup's default handler. It catches any request path no other
    // handler matches, including paths outside the update and lock routes registered earlier.
    soup_server_add_handler(server, nullptr, HandleOther, data, nullptr);
}

}  // namespace demo
