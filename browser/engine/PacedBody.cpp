#include "browser/engine/PacedBody.h"

#include <webkit2/webkit2.h>

#include <algorithm>

struct VeloraPacedBody {
    GFilterInputStream parent;
    GWeakRef view;
    cef::internal::BodyPacing pacing;
    guint64 handedOut;   // bytes given to the engine
    guint64 confirmed;   // bytes the page's process has taken
    guint64 lastAsked;   // what had been handed out at the last round trip
    GCancellable* asks;  // ends the round trips' wait when the stream goes
    // The engine's read that waits for room, if any.
    GTask* parked;
    void* buffer;
    gsize count;
    GSource* cancelWatch;
    guint timeout;
};
struct VeloraPacedBodyClass {
    GFilterInputStreamClass parent;
};

G_DEFINE_TYPE(VeloraPacedBody, velora_paced_body, G_TYPE_FILTER_INPUT_STREAM)

namespace {

VeloraPacedBody* AsPaced(gpointer object) { return reinterpret_cast<VeloraPacedBody*>(object); }

bool HasView(VeloraPacedBody* self) {
    GObject* view = static_cast<GObject*>(g_weak_ref_get(&self->view));
    if (view) g_object_unref(view);
    return view;
}

// A read waits while a window's worth is on its way to the page's process.
// Without a page to ask, nothing could end the wait, so nothing waits.
bool MustWait(VeloraPacedBody* self) {
    return self->handedOut - self->confirmed >= self->pacing.windowBytes && HasView(self);
}

void StartRead(VeloraPacedBody* self, GTask* task, void* buffer, gsize count);

// Lets the waiting read go on, or end when its reader gave up.
void Unpark(VeloraPacedBody* self) {
    GTask* task = self->parked;
    self->parked = nullptr;
    if (self->cancelWatch) {
        g_source_destroy(self->cancelWatch);
        g_source_unref(self->cancelWatch);
        self->cancelWatch = nullptr;
    }
    if (self->timeout) g_source_remove(self->timeout);
    self->timeout = 0;
    if (g_task_return_error_if_cancelled(task)) {
        g_object_unref(task);
        return;
    }
    StartRead(self, task, self->buffer, self->count);
}

void UnparkIfRoom(VeloraPacedBody* self) {
    if (self->parked && !MustWait(self)) Unpark(self);
}

struct Ask {
    GWeakRef stream;
    guint64 handedOut;
};

void OnAnswer(GObject* view, GAsyncResult* result, gpointer data) {
    auto* ask = static_cast<Ask*>(data);
    // The answer itself means nothing: it came after every piece sent before it.
    GError* error = nullptr;
    webkit_web_view_can_execute_editing_command_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (error) g_error_free(error);
    if (auto* self = AsPaced(g_weak_ref_get(&ask->stream))) {
        self->confirmed = std::max(self->confirmed, ask->handedOut);
        UnparkIfRoom(self);
        g_object_unref(self);
    }
    g_weak_ref_clear(&ask->stream);
    delete ask;
}

// A round trip through the page's process after each stretch handed out.
void AskIfDue(VeloraPacedBody* self) {
    if (self->handedOut - self->lastAsked < self->pacing.confirmEveryBytes) return;
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&self->view));
    if (!view) return;
    self->lastAsked = self->handedOut;
    auto* ask = new Ask;
    g_weak_ref_init(&ask->stream, self);
    ask->handedOut = self->handedOut;
    webkit_web_view_can_execute_editing_command(view, WEBKIT_EDITING_COMMAND_COPY, self->asks, OnAnswer, ask);
    g_object_unref(view);
}

void OnBaseRead(GObject* base, GAsyncResult* result, gpointer data) {
    GTask* task = G_TASK(data);
    VeloraPacedBody* self = AsPaced(g_task_get_source_object(task));
    GError* error = nullptr;
    const gssize read = g_input_stream_read_finish(G_INPUT_STREAM(base), result, &error);
    if (read < 0) {
        g_task_return_error(task, error);
    } else {
        self->handedOut += static_cast<guint64>(read);
        AskIfDue(self);
        g_task_return_int(task, read);
    }
    g_object_unref(task);
}

void StartRead(VeloraPacedBody* self, GTask* task, void* buffer, gsize count) {
    g_input_stream_read_async(g_filter_input_stream_get_base_stream(G_FILTER_INPUT_STREAM(self)), buffer, count,
                              g_task_get_priority(task), g_task_get_cancellable(task), OnBaseRead, task);
}

gboolean OnReaderCancelled(GCancellable*, gpointer data) {
    VeloraPacedBody* self = AsPaced(data);
    if (self->parked) Unpark(self);
    return G_SOURCE_REMOVE;
}

// An answer that does not come (a page that hangs) holds the body no longer:
// the round trips asked so far count as answered.
gboolean OnConfirmTimeout(gpointer data) {
    VeloraPacedBody* self = AsPaced(data);
    self->timeout = 0;
    self->confirmed = std::max(self->confirmed, self->lastAsked);
    if (self->parked) Unpark(self);
    return G_SOURCE_REMOVE;
}

// The waiting task holds the stream, so the stream outlives both sources.
void Park(VeloraPacedBody* self, GTask* task, void* buffer, gsize count) {
    self->parked = task;
    self->buffer = buffer;
    self->count = count;
    if (GCancellable* cancellable = g_task_get_cancellable(task)) {
        self->cancelWatch = g_cancellable_source_new(cancellable);
        g_source_set_callback(self->cancelWatch, G_SOURCE_FUNC(OnReaderCancelled), self, nullptr);
        g_source_attach(self->cancelWatch, g_main_context_get_thread_default());
    }
    self->timeout = g_timeout_add(self->pacing.confirmTimeoutMs, OnConfirmTimeout, self);
}

void ReadAsync(GInputStream* stream, void* buffer, gsize count, int priority, GCancellable* cancellable,
               GAsyncReadyCallback callback, gpointer data) {
    VeloraPacedBody* self = AsPaced(stream);
    GTask* task = g_task_new(stream, cancellable, callback, data);
    g_task_set_priority(task, priority);
    if (MustWait(self)) Park(self, task, buffer, count);
    else StartRead(self, task, buffer, count);
}

gssize ReadFinish(GInputStream*, GAsyncResult* result, GError** error) {
    return g_task_propagate_int(G_TASK(result), error);
}

void Dispose(GObject* object) {
    g_cancellable_cancel(AsPaced(object)->asks);
    G_OBJECT_CLASS(velora_paced_body_parent_class)->dispose(object);
}

void Finalize(GObject* object) {
    VeloraPacedBody* self = AsPaced(object);
    g_weak_ref_clear(&self->view);
    g_object_unref(self->asks);
    G_OBJECT_CLASS(velora_paced_body_parent_class)->finalize(object);
}

}  // namespace

static void velora_paced_body_class_init(VeloraPacedBodyClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = Dispose;
    G_OBJECT_CLASS(klass)->finalize = Finalize;
    G_INPUT_STREAM_CLASS(klass)->read_async = ReadAsync;
    G_INPUT_STREAM_CLASS(klass)->read_finish = ReadFinish;
}

static void velora_paced_body_init(VeloraPacedBody* self) {
    g_weak_ref_init(&self->view, nullptr);
    self->asks = g_cancellable_new();
}

namespace cef::internal {

GInputStream* PaceBody(GInputStream* body, WebKitWebView* view, const BodyPacing& pacing) {
    if (!view) return G_INPUT_STREAM(g_object_ref(body));
    auto* self = AsPaced(g_object_new(velora_paced_body_get_type(), "base-stream", body, nullptr));
    g_weak_ref_set(&self->view, view);
    self->pacing = pacing;
    return G_INPUT_STREAM(self);
}

std::uint64_t PacedBytesHandedOut(GInputStream* paced) { return AsPaced(paced)->handedOut; }

std::uint64_t PacedBytesConfirmed(GInputStream* paced) { return AsPaced(paced)->confirmed; }

}  // namespace cef::internal
