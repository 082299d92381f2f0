#pragma once
// A scheme's body handed to the engine, paced by what the page's process has
// taken. The engine reads a body as fast as the stream answers and sends each
// small piece on to the page's process at once, with no flow control: when
// that process is slower, the pieces wait in this process's memory, up to the
// whole body. The paced stream asks the page's process for a round trip every
// few pieces; its answer comes only after the pieces sent before it were taken
// there, so a read waits while too much is still on its way.
#include <gio/gio.h>

#include <cstdint>

typedef struct _WebKitWebView WebKitWebView;

namespace cef::internal {

struct BodyPacing {
    std::uint64_t confirmEveryBytes = 2u << 20;  // a round trip after this much
    std::uint64_t windowBytes = 16u << 20;       // at most this much not yet taken
    unsigned confirmTimeoutMs = 5000;            // a round trip unanswered by then counts as answered
};

// A new stream that reads `body` (which it keeps) paced for `view`'s page;
// `body` itself, with a new reference, when there is no view to ask.
GInputStream* PaceBody(GInputStream* body, WebKitWebView* view, const BodyPacing& pacing = {});

// For tests: the body bytes the stream has handed out and those the page's
// process has confirmed taking.
std::uint64_t PacedBytesHandedOut(GInputStream* paced);
std::uint64_t PacedBytesConfirmed(GInputStream* paced);

}  // namespace cef::internal
