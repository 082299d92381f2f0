// The body stream the engine reads a scheme's answer from, paced by round
// trips through a real page's process.
#include <gio/gio.h>

#include <algorithm>
#include <functional>
#include <string>

#include "browser/engine/PacedBody.h"
#include "tests/gui/BrowserFixture.h"

namespace {

using namespace testing_support;
using cef::internal::BodyPacing;

constexpr gsize kPiece = 8192;  // what the engine asks for at a time

// Reads a stream as the engine does: one piece at a time, the next asked for
// as soon as the last has come.
struct Reader {
    GInputStream* stream = nullptr;
    GCancellable* cancellable = g_cancellable_new();
    char piece[kPiece];
    std::string received;
    bool ended = false;
    bool awaiting = false;
    GError* error = nullptr;
    std::uint64_t mostUnconfirmed = 0;
    std::function<void(Reader&)> afterPiece;  // runs once a piece has come, before the next is asked for

    ~Reader() {
        if (error) g_error_free(error);
        g_object_unref(cancellable);
    }
    void ReadNext() {
        awaiting = true;
        g_input_stream_read_async(stream, piece, sizeof piece, G_PRIORITY_DEFAULT, cancellable, OnRead, this);
    }
    static void OnRead(GObject* source, GAsyncResult* result, gpointer data) {
        auto& self = *static_cast<Reader*>(data);
        self.awaiting = false;
        const gssize read = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &self.error);
        if (read <= 0) {
            self.ended = true;
            return;
        }
        self.received.append(self.piece, static_cast<size_t>(read));
        self.mostUnconfirmed = std::max(self.mostUnconfirmed, cef::internal::PacedBytesHandedOut(self.stream) -
                                                                   cef::internal::PacedBytesConfirmed(self.stream));
        if (self.afterPiece) self.afterPiece(self);
        if (!self.ended) self.ReadNext();
    }
};

std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 8191) & 0xff);
    return bytes;
}

GInputStream* MemoryStream(const std::string& bytes) {
    GBytes* data = g_bytes_new(bytes.data(), bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    g_bytes_unref(data);
    return stream;
}

class PacedBodyTest : public BrowserTest {
protected:
    // The page's widget is the engine's view.
    WebKitWebView* View(int page) { return reinterpret_cast<WebKitWebView*>(Page(page).Chromium().Widget().gobj()); }
};

TEST_F(PacedBodyTest, EveryByteArrivesInOrderWithNoMoreThanTheWindowUnconfirmed) {
    const int page = Open("/a.html");
    const std::string body = Pattern((4 << 20) + 12345);
    GInputStream* source = MemoryStream(body);
    const BodyPacing pacing{64 << 10, 256 << 10, 60000};
    Reader reader;
    reader.stream = cef::internal::PaceBody(source, View(page), pacing);
    g_object_unref(source);
    reader.ReadNext();
    ASSERT_TRUE(WaitUntil([&] { return reader.ended; }, 60000));
    EXPECT_EQ(reader.error, nullptr);
    EXPECT_TRUE(reader.received == body) << reader.received.size() << " of " << body.size() << " bytes";
    EXPECT_LE(reader.mostUnconfirmed, pacing.windowBytes + kPiece);
    EXPECT_GT(cef::internal::PacedBytesConfirmed(reader.stream), 0u);
    g_object_unref(reader.stream);
}

// A read that waits for the page's answer goes on once it comes; one that
// waits when its reader gives up ends at once as cancelled, so the engine
// can let the request go.
TEST_F(PacedBodyTest, AWaitingReadGoesOnWithThePagesAnswerOrEndsWhenCancelled) {
    const int page = Open("/a.html");
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "answered");
        GInputStream* source = MemoryStream(Pattern(4 * kPiece));
        Reader reader;
        reader.stream = cef::internal::PaceBody(source, View(page), BodyPacing{kPiece, kPiece, 600000});
        g_object_unref(source);
        bool waited = false;
        reader.afterPiece = [&](Reader& self) {
            if (self.received.size() != kPiece) return;
            // The round trip for this piece cannot have been answered yet.
            waited = cef::internal::PacedBytesConfirmed(self.stream) == 0;
            // Given up on while the next read waits: before anything else the loop runs.
            if (cancel)
                g_idle_add_full(
                    G_PRIORITY_HIGH,
                    [](gpointer cancellable) -> gboolean {
                        g_cancellable_cancel(G_CANCELLABLE(cancellable));
                        return G_SOURCE_REMOVE;
                    },
                    self.cancellable, nullptr);
        };
        reader.ReadNext();
        ASSERT_TRUE(WaitUntil([&] { return reader.ended; }, 20000));
        EXPECT_TRUE(waited);
        if (cancel) {
            EXPECT_TRUE(reader.error && g_error_matches(reader.error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
            EXPECT_EQ(reader.received.size(), kPiece);
        } else {
            EXPECT_EQ(reader.error, nullptr);
            EXPECT_EQ(reader.received.size(), 4 * kPiece);
        }
        g_object_unref(reader.stream);
    }
}

}  // namespace
