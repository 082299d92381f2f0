// The school service's side of the two locks: the parent check
// "/plogin.html?user=U&passwd=P" against the accounts given on the command
// line, the teacher-lock query "/i/slock.html?uid=ID" answering "1" for a
// locked id and "0" otherwise, and the teacher's page "/teacher.html" where a
// teacher locks and unlocks pupil ids while the browser runs. The benchmark
// page "/bench/images.html?n=N" shows N images that each carry the pupil's id
// (with "&alt=1" the ids ID-0 and ID-1 in turn).
#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <string_view>

#include "service/Routes.h"

namespace demo {
namespace {

// Bounds an id taken from a request, which is later shown on the teacher's page.
constexpr std::size_t kMaxIdLength = 64;
// Caps the image count of the benchmark page whatever n the request asks for.
constexpr int kMaxBenchImages = 1000;

// One state is shared by every route: the options it points to and the set of locked ids, which
// only the teacher's page changes.
struct LockState {
    const Options* options;
    std::set<std::string> locked;
};

// A missing query table (a request with no query) or a missing field both give the empty string.
std::string Field(GHashTable* fields, const char* name) {
    if (!fields) return {};
    const auto* value = static_cast<const char*>(g_hash_table_lookup(fields, name));
    return value ? value : "";
}

// Ids on the teacher's page are shown as they are, so only plain ones are taken.
bool IsPlainId(const std::string& id) {
    // Letters, digits, '-', '_' and '.', from 1 to 64 characters, so an id can be placed in the
    // page's HTML without escaping.
    return !id.empty() && id.size() <= kMaxIdLength && std::all_of(id.begin(), id.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.';
    });
}

void HandleParentCheck(SoupServer*, SoupServerMessage* message, const char*, GHashTable* query, gpointer data) {
    const auto* state = static_cast<LockState*>(data);
    LogRequest(*state->options, message);
    const auto account = state->options->accounts.find(Field(query, "user"));
    // An unknown account and a wrong password get the same answer.
    const bool accepted = account != state->options->accounts.end() && account->second == Field(query, "passwd");
    Respond(message, SOUP_STATUS_OK, "application/json",
            accepted ? R"({"status":0,"msg":"ok"})" : R"({"status":1,"msg":"wrong account or password"})");
}

// Releases the reference taken when the message was paused and returns G_SOURCE_REMOVE so the
// timeout fires once.
gboolean Unpause(gpointer data) {
    auto* message = static_cast<SoupServerMessage*>(data);
    soup_server_message_unpause(message);
    g_object_unref(message);
    return G_SOURCE_REMOVE;
}

void HandleTeacherLock(SoupServer*, SoupServerMessage* message, const char*, GHashTable* query, gpointer data) {
    const auto* state = static_cast<LockState*>(data);
    LogRequest(*state->options, message);
    // The answer is set before pausing, so when the delay ends the paused message is sent as it
    // already stands.
    Respond(message, SOUP_STATUS_OK, "text/plain", state->locked.count(Field(query, "uid")) ? "1" : "0");
    if (state->options->lockDelayMs > 0) {
        soup_server_message_pause(message);
        g_timeout_add(static_cast<guint>(state->options->lockDelayMs), Unpause, g_object_ref(message));
    }
}

std::string TeacherPage(const LockState& state, const std::string& note) {
    std::string rows;
    for (const auto& id : state.locked) rows += "<li>" + id + "</li>";
    // Every id in the set passed IsPlainId on insertion, so the rows need no escaping; an empty
    // set shows a single placeholder row.
    if (rows.empty()) rows = "<li>（无）</li>";
    return R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>教师锁屏</title>
<style>body{font-family:sans-serif;margin:40px}input{font-size:18px}</style></head><body>
<h1>教师锁屏</h1><p>)" + note + R"(</p>
<form method="post" action="/teacher.html">
<label>学生 ID <input name="uid" value=")" + (IsPlainId(state.options->pupil) ? state.options->pupil : "") + R"("></label>
<button name="do" value="lock">锁屏</button> <button name="do" value="unlock">解锁</button>
</form><h2>已锁屏的学生</h2><ul>)" + rows + "</ul></body></html>\n";
}

void HandleTeacherPage(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
    auto* state = static_cast<LockState*>(data);
    LogRequest(*state->options, message);
    std::string note = "输入学生 ID 后锁屏或解锁。";
    // Only a POST changes the set; any other method just shows the page with the default note.
    if (std::string(soup_server_message_get_method(message)) == "POST") {
        SoupMessageBody* body = soup_server_message_get_request_body(message);
        GBytes* bytes = soup_message_body_flatten(body);
        const std::string text(static_cast<const char*>(g_bytes_get_data(bytes, nullptr)), g_bytes_get_size(bytes));
        g_bytes_unref(bytes);
        // The decoded table is read into strings and released at once; a missing field reads as
        // empty and fails the id check.
        GHashTable* form = soup_form_decode(text.c_str());
        const std::string uid = Field(form, "uid");
        const std::string action = Field(form, "do");
        g_hash_table_unref(form);
        if (!IsPlainId(uid)) {
            Respond(message, SOUP_STATUS_BAD_REQUEST, "text/plain; charset=utf-8", "bad pupil id\n");
            return;
        }
        // Any action other than "lock", including none, unlocks; unlocking an id that is not
        // locked changes nothing.
        if (action == "lock") state->locked.insert(uid), note = uid + " 已锁屏。";
        else state->locked.erase(uid), note = uid + " 已解锁。";
    }
    Respond(message, SOUP_STATUS_OK, "text/html; charset=utf-8", TeacherPage(*state, note));
}

void HandleBenchPage(SoupServer*, SoupServerMessage* message, const char*, GHashTable* query, gpointer data) {
    const auto* state = static_cast<LockState*>(data);
    LogRequest(*state->options, message);
    // atoi gives 0 for text that is not a number, and the clamp bounds the result, e.g. n=5000
    // gives 1000 and n=-3 gives 0.
    const int count = std::clamp(std::atoi(Field(query, "n").c_str()), 0, kMaxBenchImages);
    std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>bench</title></head><body>";
    // The round's mark keeps the images out of the engine's cache.
    std::string round = IsPlainId(Field(query, "r")) ? "?r=" + Field(query, "r") : "";
    // "alt=1": the images carry two ids in turn.
    if (Field(query, "alt") == "1") round += round.empty() ? "?alt=1" : "&alt=1";
    // For example r=7 with alt=1 makes each source end in "?r=7&alt=1"; alt=1 alone gives
    // "?alt=1".
    for (int i = 0; i < count; ++i)
        page += "<img src=\"/bench/img/" + std::to_string(i) + ".gif" + round + "\" width=8 height=8>";
    // The page reports its own load by requesting /loaded, which appears in the request log; a
    // failed request is ignored.
    page += "<script>window.addEventListener('load',function(){fetch('/loaded').catch(function(){});});</script>";
    page += "</body></html>\n";
    CarryPupil(message, *state->options);
    Respond(message, SOUP_STATUS_OK, "text/html; charset=utf-8", page);
}

void HandleBenchImage(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query, gpointer data) {
    const auto* state = static_cast<LockState*>(data);
    LogRequest(*state->options, message);
    static const unsigned char kGif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00,
                                         0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02,
                                         0x00, 0x3B};
    if (Field(query, "alt") == "1" && !state->options->pupil.empty()) {
        // The image number is read from the last path segment, e.g. "/bench/img/13.gif" gives 13,
        // so the header carries the pupil id followed by "-1".
        const int index = std::atoi(path + std::string_view(path).find_last_of('/') + 1);
        const std::string id = state->options->pupil + "-" + std::to_string(index % 2);
        soup_message_headers_replace(soup_server_message_get_response_headers(message), "Content-uV", id.c_str());
    } else {
        // Without "alt=1" or without a pupil the ordinary header is used, and CarryPupil adds none
        // when there is no pupil.
        CarryPupil(message, *state->options);
    }
    Respond(message, SOUP_STATUS_OK, "image/gif", std::string(reinterpret_cast<const char*>(kGif), sizeof kGif));
}

}  // namespace

void RegisterLockRoutes(SoupServer* server, const Options& options) {
    // Static storage keeps the pointer handed to the handlers valid for the server's life;
    // `options` itself must live as long, since only its address is kept.
    static LockState lockState;  // lives as long as the server
    lockState.options = &options;
    LockState* state = &lockState;
    soup_server_add_handler(server, "/plogin.html", HandleParentCheck, state, nullptr);
    soup_server_add_handler(server, "/i/slock.html", HandleTeacherLock, state, nullptr);
    soup_server_add_handler(server, "/teacher.html", HandleTeacherPage, state, nullptr);
    soup_server_add_handler(server, "/bench/images.html", HandleBenchPage, state, nullptr);
    // A libsoup handler also receives paths below its own, so this one route serves every image of
    // the benchmark page.
    soup_server_add_handler(server, "/bench/img", HandleBenchImage, state, nullptr);
}

}  // namespace demo
