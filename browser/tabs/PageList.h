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

// What changed in a page list; observers (the tab strip) follow it.
struct TPageListChange {
    enum Kind {
        Added,          // a page is now at `index`
        Opened,         // the page at `index` was added and made active: it takes the keyboard
        Removed,        // the page that was at `index` is gone (the list is already shorter)
        Moved,          // the page at `from` is now at `index`
        ActiveChanged,  // `index` is the active page (-1: none)
    };
    Kind kind;
    int index;
    int from = -1;
};

// The open pages: their tab order and which one is active. Views observe it;
// every change of order or active page goes through it.
template <class Page>
struct TPageListOf {
    // `settings` gives the hosts of the welcome page and the search engines;
    // it outlives the list.
    explicit TPageListOf(const platform::DeploySettings& settings) : settings_(settings) {}

    std::vector<std::unique_ptr<Page>> items;
    std::unique_ptr<std::vector<std::string>> UrlClose;  // oldest first; made on first close
    TSearchEngine SearchEngine = TSearchEngine::BAIDU;
    // Makes a page that loads the address.
    std::function<std::unique_ptr<Page>(const std::string& address, int index)> CreatePage;

    // Observers run in the order they were added, after the list has changed.
    void Observe(std::function<void(const TPageListChange&)> observer) { observers_.push_back(std::move(observer)); }

    int ActiveIndex() const { return active_; }
    Page* Active() const { return At(active_); }

    // Adds a page at the end and makes it the active one.
    int AddPage(const std::string& address) {
        // The slot exists before the page does, so events raised while the
        // page is being made find the list already at its new length.
        items.emplace_back();
        const int index = static_cast<int>(items.size()) - 1;
        auto page = CreatePage(address, index);
        items[static_cast<size_t>(index)] = std::move(page);
        Notify({TPageListChange::Added, index});
        Activate(index);
        Notify({TPageListChange::Opened, index});
        return index;
    }

    void CreateWelcomePage() { AddPage(WelcomePageUrl(settings_)); }

    // Makes the page at `index` the active one; an index outside the list makes none active.
    void Activate(int index) {
        const int next = At(index) ? index : -1;
        if (next == active_) return;
        active_ = next;
        Notify({TPageListChange::ActiveChanged, active_});
    }

    // Records the page's address in the history, then frees the page; an index
    // outside the list changes nothing. When the active page goes, the page
    // that takes its place (or the new last one) becomes active.
    void DestroyPage(int index) {
        if (index < 0 || index >= static_cast<int>(items.size())) return;
        if (!UrlClose) UrlClose = std::make_unique<std::vector<std::string>>();
        auto& slot = items[static_cast<size_t>(index)];
        UrlClose->push_back(slot ? slot->Url() : std::string());
        // The gap closes before the page goes, so observers already see the
        // shortened list while the page's widgets still exist.
        auto page = std::move(slot);
        items.erase(items.begin() + index);
        const int count = static_cast<int>(items.size());
        const bool activeMoved = active_ >= index;
        if (active_ > index || (active_ == index && active_ == count)) --active_;
        Notify({TPageListChange::Removed, index});
        if (activeMoved) Notify({TPageListChange::ActiveChanged, active_});
        page.reset();
    }

    // Frees every page, last first, without recording them as closed.
    void Clear() {
        while (!items.empty()) {
            auto page = std::move(items.back());
            items.pop_back();
            if (active_ >= static_cast<int>(items.size())) active_ = static_cast<int>(items.size()) - 1;
            Notify({TPageListChange::Removed, static_cast<int>(items.size())});
            page.reset();
        }
    }

    // Moves the page at `from` to `to`; the active page stays the same page.
    void MovePage(int from, int to) {
        const int count = static_cast<int>(items.size());
        if (from < 0 || from >= count || to < 0 || to >= count || from == to) return;
        auto page = std::move(items[static_cast<size_t>(from)]);
        items.erase(items.begin() + from);
        items.insert(items.begin() + to, std::move(page));
        const int wasActive = active_;
        if (active_ == from) active_ = to;
        else if (from < active_ && active_ <= to) --active_;
        else if (to <= active_ && active_ < from) ++active_;
        Notify({TPageListChange::Moved, to, from});
        if (active_ != wasActive) Notify({TPageListChange::ActiveChanged, active_});
    }

    // The page's place in the tab order, -1 when it is not in the list.
    int IndexOf(const Page* page) const {
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].get() == page) return static_cast<int>(i);
        return -1;
    }

    Page* At(int index) const {
        if (index < 0 || index >= static_cast<int>(items.size())) return nullptr;
        return items[static_cast<size_t>(index)].get();
    }

    std::string GetSearchEngineUrl() const {
        return SearchEngineUrl(SearchEngine, settings_);
    }
    void SetSearchEngineUrl(TSearchEngine engine) { SearchEngine = engine; }

private:
    void Notify(const TPageListChange& change) {
        for (const auto& observer : observers_) observer(change);
    }

    const platform::DeploySettings& settings_;
    int active_ = -1;
    std::vector<std::function<void(const TPageListChange&)>> observers_;
};
