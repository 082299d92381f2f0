/*
 * Builds the welcome and search-engine addresses from the hosts in the deploy settings, and picks
 * the tab to activate after one is closed.
 */
#include "browser/tabs/PageList.h"

std::string WelcomePageUrl(const platform::DeploySettings& settings) {
    return "http://" + settings.webHost + "/slogin.html";
}

std::string SearchEngineUrl(TSearchEngine engine, const platform::DeploySettings& settings) {
    switch (engine) {
        case TSearchEngine::GOOGLE: return "http://" + settings.googleHost + "/#q=";
        case TSearchEngine::BING: return "http://" + settings.bingHost + "/search?q=";
        case TSearchEngine::SOSO: return "http://" + settings.sosoHost + "/q?w=";
        // BAIDU, and any value outside the enum, leaves the switch and gets the Baidu prefix
        // below.
        case TSearchEngine::BAIDU: break;
    }
    return "http://" + settings.baiduHost + "/s?wd=";
}

int NextActiveIndex(int closedIndex, int tabsLeft) {
    // Closing tab 0 with 2 left gives 0; closing tab 3 gives 2; closing the only tab gives 0-1 =
    // -1.
    if (closedIndex == 0 && tabsLeft >= 1) return 0;
    return closedIndex - 1;
}
