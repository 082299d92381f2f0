/*
 * Checks two helpers of the tab page control: the load-error text, with the failed address
 * escaped, and recovering that address from an error tab's address.
 */
#include <gtest/gtest.h>

#include "browser/tabs/UnitChromiumPageControl.h"

TEST(LoadErrorPage, ShowsTheFixedTextWithTheAddressEscaped) {
    EXPECT_EQ(LoadErrorPage("http://a.test/x?y=1&z=2"),
              "由于 http://a.test/x?y=1&amp;z=2 的响应时间过长，导致无法加载网页\r"
              "该网址可能已崩溃，或者您的互联网连接出现了问题.");
    // An address built to break out of the markup must come back with no angle bracket or quote
    // left, its tags kept as entities.
    const std::string hostile = LoadErrorPage("http://a.test/\"><script>alert(1)</script><img src=x onerror='y'>");
    EXPECT_EQ(hostile.find('<'), std::string::npos);
    EXPECT_EQ(hostile.find('>'), std::string::npos);
    EXPECT_EQ(hostile.find('"'), std::string::npos);
    EXPECT_EQ(hostile.find('\''), std::string::npos);
    EXPECT_NE(hostile.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
}

TEST(AddressBehindErrorPage, GivesTheFailedAddressOfAnErrorTabAndLeavesOthersAlone) {
    EXPECT_EQ(AddressBehindErrorPage("error:http://a.test/x"), "http://a.test/x");
    // Only a leading "error:" marks an error tab; elsewhere in an address it changes nothing.
    EXPECT_EQ(AddressBehindErrorPage("http://a.test/error:x"), "http://a.test/error:x");
    EXPECT_EQ(AddressBehindErrorPage("view-source:http://a.test/"), "view-source:http://a.test/");
    EXPECT_EQ(AddressBehindErrorPage(""), "");
}
