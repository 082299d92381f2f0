#pragma once
// Finding text in a page with the engine's find controller, and counting the
// matches, for the find bar. Events arrive on the main loop.
#include <functional>
#include <string>

#include "browser/engine/Chromium.h"

namespace cef {

class CefFinder {
public:
    explicit CefFinder(CefBrowser& browser);
    ~CefFinder();
    CefFinder(const CefFinder&) = delete;
    CefFinder& operator=(const CefFinder&) = delete;

    // Highlights the matches of `text` and selects the first; counts them.
    void Search(const std::string& text, bool matchCase);
    void Next();
    void Previous();
    // Ends the search and clears its highlight.
    void Finish();

    // The number of matches of the last search (0 when none).
    std::function<void(unsigned count)> OnCount;

private:
    void* controller_;
    unsigned long countedId_ = 0;
    unsigned long failedId_ = 0;
};

}  // namespace cef
