// The shared HTTP client against a local server that scripts every byte,
// hostile answers included: only a whole, bounded body counts as done.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "MainLoopWait.h"
#include "ScriptedHttpServer.h"
#include "platform/HttpBody.h"
#include "platform/HttpClient.h"

using platform::HttpClient;
using test_support::ScriptedAnswer;
using test_support::ScriptedHttpServer;
using namespace std::chrono_literals;

namespace {

// Returns WaitUntil's answer: true once `done` holds, false if `timeout` passes first. A predicate
// that is never true turns it into a plain wait of that length.
bool Pump(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return test_support::WaitUntil(done, timeout);
}

// How one transfer ended. `outcome` and `error` come from the completion callback; `body` holds
// what the body callback collected and is filled in only after completion.
struct Result {
    HttpClient::Outcome outcome;
    std::string error;
    std::string body;
};

// Streams `url` through a client of `settings` and waits for the end.
Result Fetch(const std::string& url, HttpClient::Settings settings = {}) {
    // The client lives only inside this call, so Fetch has to wait here for the completion;
    // returning earlier would destroy the client while its transfer still runs.
    HttpClient client(settings);
    std::string body;
    std::optional<Result> result;
    // The body callback appends every piece and accepts it by returning true. The completion
    // callback records the outcome with an empty body, which is then filled from `body`.
    client.Get(
        url,
        [&body](const char* data, std::size_t size, std::string&) {
            body.append(data, size);
            return true;
        },
        nullptr, [&](HttpClient::Outcome outcome, const std::string& error) { result = Result{outcome, error, {}}; });
    EXPECT_TRUE(Pump([&] { return result.has_value(); }, 20s)) << url;
    // No completion within 20 seconds: report TransferFailed with "no answer" and whatever bytes
    // came, so the outcome checks in the callers fail as well as the EXPECT above.
    if (!result) return {HttpClient::Outcome::TransferFailed, "no answer", body};
    result->body = body;
    return *result;
}

// Letters cycle through 23 values, 'a' to 'w', so byte 0 and byte 23 are both 'a'. A dropped,
// doubled or shifted stretch puts the cycle out of step and the comparison with `data` fails.
std::string Pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 23);
    return s;
}

}  // namespace

TEST(HttpClient, WholeBodiesArriveIntact) {
    ScriptedHttpServer server;
    const std::string data = Pattern(300000);
    // One gzip stream of `data` serves both gzip routes, so each of them must decode back to the
    // same 300000 bytes.
    const std::string packed = ScriptedAnswer::Gzip(data);
    server.Route("/plain", ScriptedAnswer::Ok(data));
    // Split into 1000 and 299000 bytes, so the body has to be joined across a chunk boundary.
    server.Route("/chunked", ScriptedAnswer::Chunked({data.substr(0, 1000), data.substr(1000)}, true));
    server.Route("/gzip", ScriptedAnswer::Ok(packed, "Content-Encoding: gzip\r\n"));
    // The packed stream is split after its first 10 bytes, so decoding must carry on across a
    // chunk boundary near the start of the gzip stream.
    server.Route("/gzip-chunked", ScriptedAnswer::Chunked({packed.substr(0, 10), packed.substr(10)}, true,
                                                          "Content-Encoding: gzip\r\n"));
    // An empty body must still end as Done. It is checked on its own below because it cannot match
    // `data`.
    server.Route("/empty", ScriptedAnswer::Ok(""));
    // The last chunk ends the body even when the server keeps the connection open.
    server.Route("/chunked-kept-open", {ScriptedAnswer::Head(200, "Transfer-Encoding: chunked\r\n"),
                                        "3E8;part=1\r\n" + data.substr(0, 1000) + "\r\n" + "48FF8\r\n" +
                                            data.substr(1000) + "\r\n0\r\nX-Checked: yes\r\n\r\n",
                                        ScriptedAnswer::Then::Stall});
    // The kept-open route writes its chunk sizes in hex by hand: 3E8 is 1000 and 48FF8 is 299000,
    // the rest of `data`. The first size line carries the extension ";part=1", which must be
    // skipped, and a trailer line follows the zero chunk. The server then stalls, so only the zero
    // chunk and the trailer's empty line can end that transfer.
    for (const char* path : {"/plain", "/chunked", "/gzip", "/gzip-chunked", "/chunked-kept-open"}) {
        const Result r = Fetch(server.Url(path));
        EXPECT_EQ(r.outcome, HttpClient::Outcome::Done) << path << ": " << r.error;
        // Comparing with == keeps a failure message to the size, rather than printing 300000
        // bytes.
        EXPECT_TRUE(r.body == data) << path << ": " << r.body.size() << " bytes";
    }
    const Result empty = Fetch(server.Url("/empty"));
    EXPECT_EQ(empty.outcome, HttpClient::Outcome::Done);
    EXPECT_EQ(empty.body, "");
}

TEST(HttpClient, CutBodiesFail) {
    ScriptedHttpServer server;
    const std::string data = Pattern(100000);
    const std::string packed = ScriptedAnswer::Gzip(data);
    // Each case breaks its body in a different way. ShortBody sends fewer bytes than its length
    // (50000 of 100000, or 0 of 10). "2\r\nabc" puts 3 bytes in a 2-byte chunk. "186a0" announces
    // 100000 bytes and then sends 500. /gzip-no-end drops the stream's final 8 bytes, which gzip
    // uses for its CRC and size. /gzip-trailing adds bytes after a whole stream. /brotli names an
    // encoding that must end in failure.
    const struct {
        const char* path;
        ScriptedAnswer answer;
    } cases[] = {
        {"/short", ScriptedAnswer::ShortBody(data.substr(0, 50000), data.size())},
        {"/short-empty", ScriptedAnswer::ShortBody("", 10)},
        {"/gzip-cut-chunk", ScriptedAnswer::Chunked({packed.substr(0, packed.size() / 2)}, false, "Content-Encoding: gzip\r\n")},
        {"/cut-at-chunk-boundary", ScriptedAnswer::Chunked({data.substr(0, 1000), data.substr(1000, 1000)}, false)},
        {"/chunk-longer-than-its-size", {ScriptedAnswer::Head(200, "Transfer-Encoding: chunked\r\n"), "2\r\nabc\r\n0\r\n\r\n"}},
        {"/cut-inside-chunk", {ScriptedAnswer::Head(200, "Transfer-Encoding: chunked\r\n"), "186a0\r\n" + data.substr(0, 500)}},
        {"/gzip-no-end", ScriptedAnswer::Ok(packed.substr(0, packed.size() - 8), "Content-Encoding: gzip\r\n")},
        {"/gzip-half", ScriptedAnswer::Ok(packed.substr(0, packed.size() / 2), "Content-Encoding: gzip\r\n")},
        {"/gzip-trailing", ScriptedAnswer::Ok(packed + "junk", "Content-Encoding: gzip\r\n")},
        {"/brotli", ScriptedAnswer::Ok("x", "Content-Encoding: br\r\n")},
        {"/gzip-garbage", ScriptedAnswer::Ok("this is not gzip at all", "Content-Encoding: gzip\r\n")},
    };
    for (const auto& c : cases) server.Route(c.path, c.answer);
    for (const auto& c : cases) {
        const Result r = Fetch(server.Url(c.path));
        // Every case must fail, however many bytes were handed over before the fault showed; the
        // byte count only labels the failure.
        EXPECT_EQ(r.outcome, HttpClient::Outcome::TransferFailed) << c.path << " gave " << r.body.size() << " bytes";
    }
}

// The chunked framing, fed at once and one byte at a time: only a body that
// reaches its last chunk and the trailer's empty line is complete.
TEST(ChunkedFraming, CompleteOnlyAfterTheLastChunk) {
    using platform::ChunkedFraming;
    using platform::HttpBody;
    // For each case the test records three things: whether the framing reports Complete, whether
    // Feed ever returned BadBody, and the payload it passed on. A bad input may already have
    // passed on what came before the fault, such as "hello" before the extra "!". Bytes after the
    // end make a case complete and bad at once.
    const struct {
        std::string input;
        bool complete;
        bool bad;
        std::string data;
    } cases[] = {
        {"5\r\nhello\r\n0\r\n\r\n", true, false, "hello"},
        {"5\nhello\n0\n\n", true, false, "hello"},  // bare line feeds
        {"3;a=b \r\nabc\r\n2\r\nde\r\n0\r\nX-One: 1\r\nX-Two: 2\r\n\r\n", true, false, "abcde"},
        {"5\r\nhello\r\n", false, false, "hello"},  // cut right after a whole chunk
        {"5\r\nhello\r\n0\r\n", false, false, "hello"},  // cut before the trailer's end
        {"5\r\nhel", false, false, "hel"},
        {"5\r\nhello!\r\n0\r\n\r\n", false, true, "hello"},  // longer than its size
        {"x\r\n", false, true, ""},
        {"\r\n", false, true, ""},
        {"1000000000000000\r\n", false, true, ""},  // a size beyond any real chunk
        {"5\r\nhello\r\n0\r\n\r\nHTTP/1.1", true, true, "hello"},  // bytes behind the end
        {std::string(5000, '1'), false, true, ""},  // a size line without end
    };
    for (const auto& c : cases) {
        for (const bool byteByByte : {false, true}) {
            std::string data, error;
            ChunkedFraming framing([&data](const char* bytes, std::size_t size, std::string&) {
                data.append(bytes, size);
                return HttpBody::Result::Ok;
            });
            HttpBody::Result result = HttpBody::Result::Ok;
            // `step` is either the whole input in a single call or 1, which cuts the input at
            // every byte, including inside "\r\n" pairs and hex sizes.
            const std::size_t step = byteByByte ? 1 : c.input.size();
            // Feeding stops at the first result other than Ok, so nothing is fed after BadBody.
            // The min keeps each call inside the input.
            for (std::size_t at = 0; at < c.input.size() && result == HttpBody::Result::Ok; at += step)
                result = framing.Feed(c.input.data() + at, std::min(step, c.input.size() - at), error);
            const std::string label = testing::PrintToString(c.input) + (byteByByte ? " byte by byte" : "");
            EXPECT_EQ(result == HttpBody::Result::BadBody, c.bad) << label << ": " << error;
            // Complete is checked apart from the result: "5\r\nhello\r\n" feeds without error yet
            // is not complete.
            EXPECT_EQ(framing.Complete(), c.complete) << label;
            EXPECT_EQ(data, c.data) << label;
        }
    }
}

TEST(HttpClient, BoundsTheBodyAsDecoded) {
    ScriptedHttpServer server;
    // The bound must apply to the 8388608 decoded bytes, four times the 2 MiB limit, not to the
    // packed bytes on the wire.
    const std::string big = std::string(8 << 20, '\0');  // packs to a few KiB
    // 3 MiB of plain data is over the limit before any decoding happens.
    server.Route("/big", ScriptedAnswer::Ok(Pattern(3 << 20)));
    server.Route("/bomb", ScriptedAnswer::Ok(ScriptedAnswer::Gzip(big), "Content-Encoding: gzip\r\n"));
    // A head with no extra headers, then bytes without end: only the size bound can stop this
    // transfer.
    server.Route("/endless", {ScriptedAnswer::Head(200, ""), "", ScriptedAnswer::Then::Endless});
    // 1 MiB stays under the limit and must still end as Done.
    server.Route("/fits", ScriptedAnswer::Ok(Pattern(1 << 20)));
    HttpClient::Settings settings;
    // 2 << 20 is 2097152 bytes. /fits at 1048576 passes; /big at 3145728 and /bomb at 8388608 do
    // not.
    settings.maxBodySize = 2 << 20;
    for (const char* path : {"/big", "/bomb", "/endless"}) {
        const Result r = Fetch(server.Url(path), settings);
        EXPECT_EQ(r.outcome, HttpClient::Outcome::TransferFailed) << path;
        // The bound also holds for what reached the body callback, not only for the outcome.
        EXPECT_LE(r.body.size(), settings.maxBodySize) << path;
        EXPECT_NE(r.error.find("larger than"), std::string::npos) << path << ": " << r.error;
    }
    EXPECT_EQ(Fetch(server.Url("/fits"), settings).outcome, HttpClient::Outcome::Done);
    // The server saw the endless client go soon after the bound.
    EXPECT_LT(server.BodyBytesSent(), 64ull << 20);
}

TEST(HttpClient, RedirectsFollowedOnlyWhenAllowed) {
    ScriptedHttpServer server;
    server.Route("/moved", ScriptedAnswer::Redirect("/target"));
    server.Route("/target", ScriptedAnswer::Ok("arrived"));
    // A redirect to itself: the fetch must end in failure rather than follow it without end.
    server.Route("/loop", ScriptedAnswer::Redirect("/loop"));
    // A 404 must end as TransferFailed rather than Done.
    server.Route("/missing", ScriptedAnswer::Status(404));

    EXPECT_EQ(Fetch(server.Url("/moved")).body, "arrived");
    EXPECT_EQ(Fetch(server.Url("/loop")).outcome, HttpClient::Outcome::TransferFailed);
    EXPECT_EQ(Fetch(server.Url("/missing")).outcome, HttpClient::Outcome::TransferFailed);

    HttpClient::Settings noRedirect;
    // With no redirect allowed, the 302 itself becomes the failure, and its status must appear in
    // the error text.
    noRedirect.maxRedirects = 0;
    // Both requests are issued on one client before any waiting; /target must succeed beside the
    // refused /moved.
    HttpClient client(noRedirect);
    std::optional<bool> movedOk, targetOk;
    std::string text, error;
    client.GetText(server.Url("/moved"), [&](bool ok, const std::string&, const std::string& e) {
        movedOk = ok;
        error = e;
    });
    client.GetText(server.Url("/target"), [&](bool ok, const std::string& body, const std::string&) {
        targetOk = ok;
        text = body;
    });
    // Waits for both callbacks, in whichever order they come.
    ASSERT_TRUE(Pump([&] { return movedOk && targetOk; }, 20s));
    EXPECT_FALSE(*movedOk);
    EXPECT_NE(error.find("302"), std::string::npos) << error;
    EXPECT_TRUE(*targetOk);
    EXPECT_EQ(text, "arrived");
}

TEST(HttpClient, RedirectsOnlyToWebAddressesWithAHost) {
    struct Case {
        const char* location;
        const char* expected;  // the address followed; null: the redirect fails
    };
    // Locations resolve against the base below. "/next" replaces the path, and "next?a=1" replaces
    // only the last segment "page". "//other.example/x" keeps the base scheme. "HTTP" is lowered
    // while the host keeps its case. Schemes other than http and https, an empty host and an
    // unclosed "[" all give null. An empty location gives the base itself.
    const Case cases[] = {
        {"/next", "http://127.0.0.1:8080/next"},
        {"next?a=1", "http://127.0.0.1:8080/dir/next?a=1"},
        {"https://example.org/x", "https://example.org/x"},
        {"HTTP://Example.org/x", "http://Example.org/x"},
        {"//other.example/x", "http://other.example/x"},
        {"data:,x", nullptr},
        {"file:///etc/hostname", nullptr},
        {"ftp://example.org/x", nullptr},
        {"http:///nohost", nullptr},
        {"http://", nullptr},
        {"javascript:alert(1)", nullptr},
        {"about:blank", nullptr},
        {"mailto:a@b", nullptr},
        {"http://[::1", nullptr},
        {"", "http://127.0.0.1:8080/dir/page"},
    };
    // A failed parse of the base stops the test before any case runs.
    GUri* base = g_uri_parse("http://127.0.0.1:8080/dir/page", static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
    ASSERT_NE(base, nullptr);
    for (const Case& c : cases) {
        // RedirectTarget gives a new GUri or null. Each non-null one is unreffed below, and the
        // text from g_uri_to_string is freed with g_free.
        GUri* next = platform::RedirectTarget(base, c.location);
        if (!c.expected) {
            EXPECT_EQ(next, nullptr) << c.location;
        } else {
            ASSERT_NE(next, nullptr) << c.location;
            char* text = g_uri_to_string(next);
            EXPECT_STREQ(text, c.expected) << c.location;
            g_free(text);
        }
        if (next) g_uri_unref(next);
    }
    g_uri_unref(base);
    // A null base with a null location must give null rather than crash.
    EXPECT_EQ(platform::RedirectTarget(nullptr, nullptr), nullptr);

    // The same hostile targets from a live server fail the request, no crash.
    ScriptedHttpServer server;
    // Locations that gave null above, now sent by a live server.
    const char* hostile[] = {"data:,x", "file:///etc/hostname", "ftp://127.0.0.1/x", "http:///nohost", "mailto:a@b"};
    for (const char* location : hostile) {
        // Each pass routes /moved to the next location before fetching it.
        server.Route("/moved", ScriptedAnswer::Redirect(location));
        const Result result = Fetch(server.Url("/moved"));
        EXPECT_EQ(result.outcome, HttpClient::Outcome::TransferFailed) << location;
        // The error must name the redirect as the cause.
        EXPECT_NE(result.error.find("redirect"), std::string::npos) << result.error;
    }
}

TEST(HttpClient, NoCallbackAfterTheOwnerIsGoneOrCancels) {
    ScriptedHttpServer server;
    // The head promises 10 bytes, only 2 come, and then the server stalls, so this transfer cannot
    // end by itself while the test watches.
    server.Route("/stall", {ScriptedAnswer::Head(200, "Content-Length: 10\r\n"), "12", ScriptedAnswer::Then::Stall});
    server.Route("/ok", ScriptedAnswer::Ok("fine"));
    int calls = 0;
    {
        // This client is destroyed at the closing brace with its request still open; its callback
        // must not run afterwards.
        HttpClient client({});
        client.GetText(server.Url("/stall"), [&](bool, const std::string&, const std::string&) { ++calls; });
        Pump([&] { return server.Requests() > 0; }, 5s);
        // A 100 ms wait that lets the transfer get under way before the client goes.
        Pump([] { return false; }, 100ms);
    }
    HttpClient client({});
    client.GetText(server.Url("/stall"), [&](bool, const std::string&, const std::string&) { ++calls; });
    // Requests() > 1 means the second client's request has also reached the server.
    Pump([&] { return server.Requests() > 1; }, 5s);
    client.CancelAll();
    // The client still works for what comes after.
    std::optional<std::string> after;
    // A request made after CancelAll must run normally.
    client.GetText(server.Url("/ok"), [&](bool, const std::string& body, const std::string&) { after = body; });
    ASSERT_TRUE(Pump([&] { return after.has_value(); }, 10s));
    // Another 200 ms, in which a late callback from either stalled request would still show up in
    // `calls`.
    Pump([] { return false; }, 200ms);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(*after, "fine");
}

TEST(HttpClient, SilentServerTimesOut) {
    ScriptedHttpServer server;
    // One byte of the promised 10, then silence: only the no-byte time-out can end this transfer.
    server.Route("/silent", {ScriptedAnswer::Head(200, "Content-Length: 10\r\n"), "1", ScriptedAnswer::Then::Stall});
    HttpClient::Settings settings;
    settings.timeoutSeconds = 1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Fetch(server.Url("/silent"), settings).outcome, HttpClient::Outcome::TransferFailed);
    // With a 1 second time-out, the failure must come well inside 8 seconds, not at Fetch's
    // 20-second limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
}

namespace {

// A sink that hands the body to a writer thread which is slow on purpose, as
// a disk behind a fast network: it is full at `high` queued bytes and wakes
// the client once the writer is down to `low`.
class SlowSink {
public:
    // The sink is full at 1048576 queued bytes and resumes at 262144 or fewer. The gap between the
    // two keeps the client from pausing and resuming on every piece.
    static constexpr std::size_t high = 1 << 20, low = 256 << 10;

    // Only the first chunk the writer takes waits `firstStall` longer; every later chunk waits 1
    // ms. The writer thread starts in the body, after every member has been built.
    explicit SlowSink(std::chrono::milliseconds firstStall) : firstStall_(firstStall) {
        writer_ = std::thread([this] { WriteLoop(); });
    }
    // `stop_` is set under the lock, so the writer cannot miss it between its check and its wait.
    // Chunks still queued are dropped unwritten.
    ~SlowSink() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        writer_.join();
    }

    // Records the queue size before adding, so MaxQueuedAtTake shows how full the sink was when
    // the client still handed it bytes. Take never refuses.
    bool Take(const char* data, std::size_t size) {
        std::lock_guard lock(mutex_);
        maxQueuedAtTake_ = std::max(maxQueuedAtTake_, queued_);
        queue_.emplace_back(data, size);
        queued_ += size;
        wake_.notify_one();
        return true;
    }
    // The first function tells the client the sink is full. The second keeps the client's resume
    // callback, counts the pause and wakes the writer. The writer calls that callback once the
    // queue is down to 262144 bytes.
    HttpClient::Pacing Pacing() {
        return {[this] {
                    std::lock_guard lock(mutex_);
                    return queued_ >= high;
                },
                [this](std::function<void()> resume) {
                    std::lock_guard lock(mutex_);
                    ++pauses_;
                    resume_ = std::move(resume);
                    wake_.notify_one();
                }};
    }
    std::string Written() {
        std::lock_guard lock(mutex_);
        return written_;
    }
    int Pauses() {
        std::lock_guard lock(mutex_);
        return pauses_;
    }
    std::size_t MaxQueuedAtTake() {
        std::lock_guard lock(mutex_);
        return maxQueuedAtTake_;
    }

private:
    // The lock is held except while sleeping, so Take can queue more during a stall.
    void WriteLoop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            std::string chunk = std::move(queue_.front());
            queue_.pop_front();
            // The exchange sets firstStall_ to zero, so the long stall happens on the first chunk
            // only.
            const auto stall = std::exchange(firstStall_, std::chrono::milliseconds(0));
            lock.unlock();
            std::this_thread::sleep_for(stall + std::chrono::milliseconds(1));
            lock.lock();
            written_ += chunk;
            queued_ -= chunk.size();
            // Runs on the writer thread with the lock held. The exchange clears `resume_` before
            // the call, so each stored callback is called at most once.
            if (resume_ && queued_ <= low) std::exchange(resume_, nullptr)();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread writer_;
    std::deque<std::string> queue_;
    // `queued_` counts bytes taken but not yet written; both pacing thresholds compare against it.
    std::size_t queued_ = 0, maxQueuedAtTake_ = 0;
    std::string written_;
    std::function<void()> resume_;
    std::chrono::milliseconds firstStall_;
    int pauses_ = 0;
    bool stop_ = false;
};

}  // namespace

// While the sink is full the client reads nothing more, however fast the
// server sends; the body still arrives whole and in order, and a pause longer
// than the no-byte time-out does not fail the transfer: that time-out is
// about the network, not about the sink.
TEST(HttpClient, FullSinkPausesReadingAndTheBodyArrivesWhole) {
    ScriptedHttpServer server;
    // 6 MiB is six times the sink's high mark, so the sink has to fill up.
    const std::string data = Pattern(6 << 20);
    server.Route("/big", ScriptedAnswer::Ok(data));
    HttpClient::Settings settings;
    settings.timeoutSeconds = 1;
    SlowSink sink(1500ms);
    HttpClient client(settings);
    std::optional<HttpClient::Outcome> outcome;
    std::string error;
    client.Get(
        server.Url("/big"), [&](const char* bytes, std::size_t size, std::string&) { return sink.Take(bytes, size); },
        nullptr,
        [&](HttpClient::Outcome o, const std::string& why) {
            outcome = o;
            error = why;
        },
        sink.Pacing());
    ASSERT_TRUE(Pump([&] { return outcome.has_value(); }, 30s));
    EXPECT_EQ(*outcome, HttpClient::Outcome::Done) << error;
    EXPECT_GT(sink.Pauses(), 0);
    // 256u << 10 allows 262144 bytes past the high mark, 1310720 bytes in all.
    EXPECT_LE(sink.MaxQueuedAtTake(), SlowSink::high + (256u << 10));  // at most one read past full
    // Done only means every byte was handed over. The writer may still be draining, so the test
    // waits for the written size.
    ASSERT_TRUE(Pump([&] { return sink.Written().size() >= data.size(); }, 20s));
    EXPECT_TRUE(sink.Written() == data);
}

// A transfer that waits for its sink still ends: cancelled (no callback, the
// connection let go) or refused by the sink once it goes on (a write failure).
TEST(HttpClient, WaitingTransferEndsOnCancelOrRefusal) {
    ScriptedHttpServer server;
    server.Route("/big", ScriptedAnswer::Ok(Pattern(4 << 20)));
    // The same setup ends by cancel in the first pass and by refusal in the second.
    for (const bool cancel : {true, false}) {
        HttpClient client({});
        std::function<void()> resume;
        // `piecesAfterResume` counts the pieces refused after the wake.
        int pieces = 0, piecesAfterResume = 0;
        std::optional<HttpClient::Outcome> outcome;
        client.Get(
            server.Url("/big"),
            [&](const char*, std::size_t, std::string& why) {
                ++pieces;
                // `resume` is null both before the pause and after the test has taken and called
                // it; pieces > 1 tells those two moments apart. So only pieces that come after the
                // wake are refused, with "disk full".
                if (!resume && pieces > 1) {
                    ++piecesAfterResume;
                    why = "disk full";
                    return false;
                }
                return true;
            },
            nullptr, [&](HttpClient::Outcome o, const std::string&) { outcome = o; },
            {[&] { return pieces == 1; }, [&](std::function<void()> wake) { resume = std::move(wake); }});
        ASSERT_TRUE(Pump([&] { return resume != nullptr; }, 10s)) << cancel;
        // A count of departed clients taken now, so each pass checks that its own connection goes.
        const int gone = server.ClientsGone();
        if (cancel) {
            client.CancelAll();
            EXPECT_TRUE(Pump([&] { return server.ClientsGone() > gone; }, 10s));
            std::exchange(resume, nullptr)();  // a late wake finds nothing
            test_support::RunMainLoopFor(50ms);
            // Neither a completion nor a second piece may follow the cancel.
            EXPECT_FALSE(outcome.has_value());
            EXPECT_EQ(pieces, 1);
        } else {
            std::exchange(resume, nullptr)();
            ASSERT_TRUE(Pump([&] { return outcome.has_value(); }, 10s));
            // A body callback that returns false ends the transfer as WriteFailed, not
            // TransferFailed.
            EXPECT_EQ(*outcome, HttpClient::Outcome::WriteFailed);
            // Exactly one piece is refused; after the first false, the client hands over no more
            // bytes.
            EXPECT_EQ(piecesAfterResume, 1);
            EXPECT_TRUE(Pump([&] { return server.ClientsGone() > gone; }, 10s));
        }
    }
}
