#pragma once
// Long work (a signature check over a whole file, a flush to disk) runs on a
// thread of its own; its result comes back on the default main context as an
// idle callback, so the windows keep painting and no one polls for it. The
// caller's `done` decides there whether its owner still wants the result.
#include <glib.h>

#include <functional>
#include <thread>
#include <utility>

namespace updater {

template <typename Result>
void RunInBackground(std::function<Result()> work, std::function<void(Result)> done) {
    std::thread([work = std::move(work), done = std::move(done)]() mutable {
        auto* deliver = new std::function<void()>(
            [result = work(), done = std::move(done)]() mutable { done(std::move(result)); });
        // Attached to the default context explicitly: g_main_context_invoke could
        // run it here, on this thread, whenever the main thread is between iterations.
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            deliver, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        g_source_attach(source, g_main_context_default());
        g_source_unref(source);
    }).detach();
}

}  // namespace updater
