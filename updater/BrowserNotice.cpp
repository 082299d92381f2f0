#include "updater/BrowserNotice.h"

#include <cstdio>

#include "platform/BusPeer.h"

namespace updater {
namespace {

constexpr int kAnswerTimeoutMs = 3000;

}  // namespace

BrowserNotice::BrowserNotice(std::function<void()> startBrowser, std::function<void()> settled)
    : startBrowser_(std::move(startBrowser)), settled_(std::move(settled)), cancellable_(g_cancellable_new()) {
    platform::CallBusMethod(
        "org.velora.Kelvane", "/org/velora/Kelvane/Update", "org.velora.Kelvane.Update", "Installed", kAnswerTimeoutMs,
        cancellable_, [this](platform::BusCallResult result) {
            switch (result) {
                case platform::BusCallResult::Answered: break;
                case platform::BusCallResult::Refused:
                    // A browser runs but did not take this updater for its own: a second
                    // one would only raise it, so nothing is started.
                    std::fprintf(stderr, "Ostrig: the running browser refused the update notice\n");
                    break;
                case platform::BusCallResult::NoOwner:
                case platform::BusCallResult::Failed:
                    // No browser, or one that cannot answer: a start raises a running one.
                    if (startBrowser_) startBrowser_();
                    break;
            }
            pending_ = false;
            if (settled_) settled_();
        });
}

BrowserNotice::~BrowserNotice() {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
}

}  // namespace updater
