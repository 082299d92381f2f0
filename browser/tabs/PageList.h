#pragma once
// The list of open pages in tab order, with the history of closed pages'
// addresses and the search engine choice. Kept apart from the page class so
// its order and history rules are plain code.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/DeploySettings.h"

enum class TSearchEngine { BAIDU, GOOGLE, BING, SOSO };

// "http://<web host>/slogin.html"
std::string WelcomePageUrl(const platform::DeploySettings& settings);
// The query prefix of a search engine; search terms are appended by the caller.
std::string SearchEngineUrl(TSearchEngine engine, const platform::DeploySettings& settings);
// The tab to activate after closing tab `closedIndex` when `tabsLeft` remain:
// its left neighbour, or the new first tab when the first was closed; -1 when none is left.
int NextActiveIndex(int closedIndex, int tabsLeft);

template <class Page>
struct TPageListOf {
    std::vector<std::unique_ptr<Page>> items;
    std::unique_ptr<std::vector<std::string>> UrlClose;  // oldest first; made on first close
    TSearchEngine SearchEngine = TSearchEngine::BAIDU;
    // Makes a page that appends its tab, activates it and loads the address.
    std::function<std::unique_ptr<Page>(const std::string& address, int index)> CreatePage;

    int AddPage(const std::string& address) {
        // The slot exists before the page does, so events raised while the
        // page is being made find the list already at its new length.
        items.emplace_back();
        const int index = static_cast<int>(items.size()) - 1;
        auto page = CreatePage(address, index);
        items[static_cast<size_t>(index)] = std::move(page);
        return index;
    }

    void CreateWelcomePage() { AddPage(WelcomePageUrl(platform::DeploySettings::Current())); }

    // Records the page's address in the history, then frees the page; an index
    // outside the list changes nothing.
    void DestroyPage(int index) {
        if (index < 0 || index >= static_cast<int>(items.size())) return;
        if (!UrlClose) UrlClose = std::make_unique<std::vector<std::string>>();
        auto& slot = items[static_cast<size_t>(index)];
        UrlClose->push_back(slot ? slot->Url() : std::string());
        // The gap closes before the page goes, so the tab control's reaction to
        // the removed tab already sees the shortened list.
        auto page = std::move(slot);
        items.erase(items.begin() + index);
        page.reset();
    }

    Page* At(int index) const {
        if (index < 0 || index >= static_cast<int>(items.size())) return nullptr;
        return items[static_cast<size_t>(index)].get();
    }

    std::string GetSearchEngineUrl() const {
        return SearchEngineUrl(SearchEngine, platform::DeploySettings::Current());
    }
    void SetSearchEngineUrl(TSearchEngine engine) { SearchEngine = engine; }
};
