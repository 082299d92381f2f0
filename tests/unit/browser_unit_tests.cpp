#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "browser/tabs/PageList.h"
#include "browser/tabs/TabLayout.h"
#include "browser/common/UnitFunction.h"
#include "platform/AnsiCodePage.h"
#include "platform/DeploySettings.h"

namespace {

class GbkText : public ::testing::Test {
protected:
    void SetUp() override { platform::AnsiCodePage::Select("GBK"); }
};

// In GBK "汉" is B A D 6: both bytes are 0xA0 or above.
const std::string kHan = "汉";

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

TEST_F(GbkText, LimitTextKeepsWholeCharactersWithinTheBudget) {
    struct Case {
        std::string text;  // UTF-8, converted to GBK for the call
        int maxBytes;
        bool dots;
        std::string expected;
    };
    const Case cases[] = {
        {"a.txt", 18, true, "a.txt"},                                        // short: unchanged, no dots
        {Repeat("x", 18), 18, true, Repeat("x", 18) + ".."},                 // exactly the budget counts as long
        {"a" + Repeat(kHan, 9), 18, true, "a" + Repeat(kHan, 8) + ".."},     // 17 high bytes: cut before a character
        {Repeat(kHan, 9), 18, true, Repeat(kHan, 9) + ".."},                 // 18 high bytes: all kept
        {"anything", 0, true, ".."},                                         // no budget: only the dots
        {"anything", -3, false, ""},
        {"", 0, true, ".."},                                                 // empty text of budget 0 is long
        {"http://127.0.0.1:8080/slogin.html", 22, false, "http://127.0.0.1:8080/"},  // tab caption: 22 bytes, no dots
        {"ab" + Repeat(kHan, 12), 22, false, "ab" + Repeat(kHan, 10)},       // 20 high bytes of 22: even, 22 kept
        {"abc" + Repeat(kHan, 12), 22, false, "abc" + Repeat(kHan, 9)},      // 19 high bytes: odd, 21 kept
        {" " + Repeat("y", 90), 85, true, " " + Repeat("y", 84) + ".."},     // hint line
        // GBK extension characters have trail bytes below 0xA0 ("丂" is 81 40): a
        // count of high bytes would cut inside the second one.
        {"a" + Repeat("丂", 5), 4, true, "a丂.."},
        {"a" + Repeat("丂", 5), 5, false, "a丂丂"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LimitDisplayText(c.text, c.maxBytes, c.dots), c.expected)
            << "text \"" << c.text << "\" budget " << c.maxBytes;
    }
}

TEST_F(GbkText, LimitTextOnRawBytesDropsAHalfCharacterAtTheEnd) {
    // "啊" (B0 A1) followed by a lone lead byte: exactly the budget, three high bytes.
    EXPECT_EQ(LimitText("\xB0\xA1\xC4", 3, true), "啊..");
    EXPECT_EQ(LimitText("\xB0\xA1\xC4", 3, false), "啊");
}

TEST(LimitText, CountsSingleByteHighCharactersOfOtherCodePagesWhole) {
    platform::AnsiCodePage::Select("CP1252");
    EXPECT_EQ(LimitText("\xE9\xE9\xE9", 3, true), "\u00E9\u00E9\u00E9..");
    platform::AnsiCodePage::Select("GBK");
}

TEST(TrimText, RemovesBlanksAndControlCharactersAtBothEnds) {
    EXPECT_EQ(TrimText("  \t\r\n Title \x01"), "Title");
    EXPECT_EQ(TrimText(" \t "), "");
    EXPECT_EQ(TrimText("a b"), "a b");
}

namespace {

struct FakePage {
    std::string address;
    int index;
    std::string Url() const { return address; }
};

const platform::DeploySettings& DefaultSettings() {
    static const platform::DeploySettings settings;
    return settings;
}

TPageListOf<FakePage> MakeList(std::vector<std::string>* created = nullptr,
                               const platform::DeploySettings& settings = DefaultSettings()) {
    TPageListOf<FakePage> list(settings);
    list.CreatePage = [created](const std::string& address, int index) {
        if (created) created->push_back(address);
        return std::make_unique<FakePage>(FakePage{address, index});
    };
    return list;
}

std::vector<std::string> Urls(const TPageListOf<FakePage>& list) {
    std::vector<std::string> urls;
    for (const auto& page : list.items) urls.push_back(page->Url());
    return urls;
}

}  // namespace

TEST(PageList, KeepsTabOrderAndRecordsClosedAddressesOldestFirst) {
    auto list = MakeList();
    EXPECT_EQ(list.AddPage("A"), 0);
    EXPECT_EQ(list.AddPage("B"), 1);
    EXPECT_EQ(list.AddPage(""), 2);  // a blank page has an index too
    EXPECT_EQ(list.AddPage("C"), 3);
    EXPECT_FALSE(list.UrlClose);

    list.DestroyPage(1);
    list.DestroyPage(1);
    EXPECT_EQ(Urls(list), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(list.items[1]->index, 3);  // the index given at creation is not renumbered
    ASSERT_TRUE(list.UrlClose);
    EXPECT_EQ(*list.UrlClose, (std::vector<std::string>{"B", ""}));

    list.AddPage("A");
    list.DestroyPage(2);
    list.DestroyPage(0);
    EXPECT_EQ(*list.UrlClose, (std::vector<std::string>{"B", "", "A", "A"}));  // duplicates are kept
}

// A view built only from the list's change notices: it must match the list after every change.
struct MirrorView {
    std::vector<std::string> urls;
    int active = -1;
    void Follow(const TPageListOf<FakePage>& list, const TPageListChange& change) {
        switch (change.kind) {
            case TPageListChange::Added: urls.insert(urls.begin() + change.index, list.At(change.index)->Url()); break;
            case TPageListChange::Removed: urls.erase(urls.begin() + change.index); break;
            case TPageListChange::Moved: {
                const std::string moved = urls[static_cast<size_t>(change.from)];
                urls.erase(urls.begin() + change.from);
                urls.insert(urls.begin() + change.index, moved);
                break;
            }
            case TPageListChange::ActiveChanged: active = change.index; break;
            case TPageListChange::Opened: break;
        }
    }
};

TEST(PageList, OneModelOfOrderAndActivePageThatViewsFollow) {
    auto list = MakeList();
    MirrorView view;
    list.Observe([&](const TPageListChange& change) { view.Follow(list, change); });
    using List = TPageListOf<FakePage>;
    const auto add = [](std::string url) { return [url](List& l) { l.AddPage(url); }; };
    const auto activate = [](int i) { return [i](List& l) { l.Activate(i); }; };
    const auto close = [](int i) { return [i](List& l) { l.DestroyPage(i); }; };
    const auto move = [](int from, int to) { return [from, to](List& l) { l.MovePage(from, to); }; };
    const auto reopen = [](List& l) {
        const std::string url = l.UrlClose->back();
        l.UrlClose->pop_back();
        l.AddPage(url);
    };
    struct Step {
        const char* what;
        std::function<void(List&)> act;
        std::vector<std::string> urls;
        int active;
    };
    const std::vector<Step> steps = {
        {"a new page becomes active", add("A"), {"A"}, 0},
        {"and again", add("B"), {"A", "B"}, 1},
        {"", add("C"), {"A", "B", "C"}, 2},
        {"activate the first", activate(0), {"A", "B", "C"}, 0},
        {"an index outside the list activates none", activate(3), {"A", "B", "C"}, -1},
        {"activate the middle", activate(1), {"A", "B", "C"}, 1},
        {"the active page moved keeps being active", move(1, 2), {"A", "C", "B"}, 2},
        {"a page moved past the active one shifts it", move(0, 2), {"C", "B", "A"}, 1},
        {"a move outside the list changes nothing", move(0, 3), {"C", "B", "A"}, 1},
        {"closing left of the active one shifts it", close(0), {"B", "A"}, 0},
        {"closing the active first tab: the one taking its place", close(0), {"A"}, 0},
        {"reopen brings back the last closed address, active", reopen, {"A", "B"}, 1},
        {"closing the active last tab: the new last one", close(1), {"A"}, 0},
        {"closing right of the active one leaves it", [](List& l) { l.AddPage("D"); l.Activate(0); l.DestroyPage(1); },
         {"A"}, 0},
        {"closing the only tab leaves none active", close(0), {}, -1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act(list);
        EXPECT_EQ(Urls(list), step.urls);
        EXPECT_EQ(list.ActiveIndex(), step.active);
        EXPECT_EQ(view.urls, step.urls);
        EXPECT_EQ(view.active, step.active);
    }
}

TEST(PageList, DestroyingAnIndexOutsideTheListChangesNothing) {
    auto list = MakeList();
    list.AddPage("A");
    for (int bad : {-1, 1, 7}) list.DestroyPage(bad);
    EXPECT_EQ(Urls(list), (std::vector<std::string>{"A"}));
    EXPECT_FALSE(list.UrlClose);
}

TEST(PageList, WelcomePageAndSearchPrefixesUseTheConfiguredHosts) {
    platform::DeploySettings settings = platform::DeploySettings::Parse(
        "[service]\nweb_host = 127.0.0.1:8080\n[search]\nbaidu = b.test\ngoogle = g.test\nbing = bi.test\nsoso = s.test\n",
        "deploy.ini");
    std::vector<std::string> created;
    auto list = MakeList(&created, settings);
    list.CreateWelcomePage();
    EXPECT_EQ(created, (std::vector<std::string>{"http://127.0.0.1:8080/slogin.html"}));

    EXPECT_EQ(list.SearchEngine, TSearchEngine::BAIDU);
    EXPECT_EQ(list.GetSearchEngineUrl(), "http://b.test/s?wd=");
    const std::pair<TSearchEngine, const char*> prefixes[] = {
        {TSearchEngine::GOOGLE, "http://g.test/#q="},
        {TSearchEngine::BING, "http://bi.test/search?q="},
        {TSearchEngine::SOSO, "http://s.test/q?w="},
        {TSearchEngine::BAIDU, "http://b.test/s?wd="},
    };
    for (const auto& [engine, prefix] : prefixes) {
        list.SetSearchEngineUrl(engine);
        EXPECT_EQ(list.GetSearchEngineUrl(), prefix);
    }
}

TEST(PageList, NextActiveTabIsTheLeftNeighbourOrTheNewFirst) {
    struct Case {
        int closed;
        int left;
        int next;
    };
    const Case cases[] = {
        {1, 3, 0},   // B of A,B,C,D: A, whichever was active
        {3, 3, 2},   // the last tab: its left neighbour
        {0, 3, 0},   // the first tab: the new first
        {0, 0, -1},  // the only tab: none
    };
    for (const auto& c : cases) EXPECT_EQ(NextActiveIndex(c.closed, c.left), c.next) << c.closed << "," << c.left;
}

// The strip's rows as one string: tab indexes on a row, rows split by "|".
std::string Rows(const std::vector<int>& widths, int available) {
    std::string out;
    int row = 0;
    int i = 0;
    for (const TTabBox& box : FlowTabs(widths, available, 20)) {
        if (box.Row != row) out += " |";
        row = box.Row;
        out += (out.empty() ? "" : " ") + std::to_string(i++);
    }
    return out;
}

TEST(TabLayout, TabsFlowOntoRowsInOrderAndStayWithinTheStrip) {
    struct Case {
        std::vector<int> widths;
        int available;
        const char* rows;
    } cases[] = {
        {{}, 500, ""},
        {{100, 100, 100}, 500, "0 1 2"},
        {{100, 100, 100}, 300, "0 1 2"},        // exactly full: still one row
        {{100, 100, 100}, 299, "0 1 | 2"},
        {{100, 100, 100}, 150, "0 | 1 | 2"},
        {{400, 50, 50}, 300, "0 | 1 2"},        // a tab wider than the strip: a row of its own
        {{50, 400, 50}, 300, "0 | 1 | 2"},
        {{100, 100, 100}, 0, "0 | 1 | 2"},      // no width yet: one tab per row, nothing lost
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Rows(c.widths, c.available), c.rows) << c.available;
        const std::string rows = c.rows;
        const int expectedRows = c.widths.empty() ? 0 : 1 + static_cast<int>(std::count(rows.begin(), rows.end(), '|'));
        EXPECT_EQ(TabRowCount(c.widths, c.available), expectedRows);
        for (const TTabBox& box : FlowTabs(c.widths, c.available, 20))
            EXPECT_LE(box.X + box.Width, std::max(c.available, 1)) << c.available;
    }
    // Rows stack from the top, each a row high; tabs on a row sit side by side.
    const auto boxes = FlowTabs({120, 80, 200}, 250, 24);
    EXPECT_EQ(boxes[1].X, 120);
    EXPECT_EQ(boxes[1].Y, 0);
    EXPECT_EQ(boxes[2].X, 0);
    EXPECT_EQ(boxes[2].Y, 24);
    EXPECT_EQ(boxes[2].Height, 24);
}

TEST(SaveAsFileName, IsAlwaysOneFileName) {
    const struct {
        const char* title;
        const char* name;
    } cases[] = {
        {"Welcome", "Welcome.htm"},
        {"A/B testing", "A_B testing.htm"},
        {"/etc/passwd", "_etc_passwd.htm"},
        {"..", "...htm"},
        {"", ".htm"},
        {"课程 / 第一课", "课程 _ 第一课.htm"},
    };
    for (const auto& c : cases) EXPECT_EQ(SaveAsFileName(c.title), c.name) << c.title;
}
