#include "updater/BrowserNotice.h"

#include <cstdio>

#include "platform/BusPeer.h"

namespace updater {
namespace {

constexpr int kAnswerTimeoutMs = 3000;

}  // namespace

void TellRunningBrowserOrStart(const std::function<void()>& startBrowser) {
    switch (platform::CallBusMethodBeforeExit("org.velora.Kelvane", "/org/velora/Kelvane/Update",
                                              "org.velora.Kelvane.Update", "Installed", kAnswerTimeoutMs)) {
        case platform::BusCallResult::Answered: return;
        case platform::BusCallResult::Refused:
            // A browser runs but did not take this updater for its own: a second
            // one would only raise it, so nothing is started.
            std::fprintf(stderr, "Ostrig: the running browser refused the update notice\n");
            return;
        case platform::BusCallResult::NoOwner:
        case platform::BusCallResult::Failed:
            // No browser, or one that cannot answer: a start raises a running one.
            if (startBrowser) startBrowser();
            return;
    }
}

}  // namespace updater
