#include <gtest/gtest.h>

#include "browser/locks/LockRules.h"
#include "platform/AnsiCodePage.h"

TEST(LockRules, PercentEncodingKeepsOnlyUnreservedCharacters) {
    const struct {
        std::string value, wire;
    } cases[] = {
        {"Pupil-01._~", "Pupil-01._~"},
        {"a b+c&d=e", "a%20b%2Bc%26d%3De"},
        {"学生", "%E5%AD%A6%E7%94%9F"},
        {"%/?#", "%25%2F%3F%23"},
        {std::string("\x01\x7F\xFF", 3), "%01%7F%FF"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(PercentEncodeQueryValue(c.value), c.wire) << c.value;
}

TEST(LockRules, AddressesCarryTheEncodedValues) {
    EXPECT_EQ(ParentCheckUrl("m.example:81", "pupil 1", "p&w"),
              "http://m.example:81/plogin.html?user=pupil%201&passwd=p%26w");
    EXPECT_EQ(TeacherLockUrl("m.example", "u=7"), "http://m.example/i/slock.html?uid=u%3D7");
}

TEST(LockRules, ParentCheckAnswers) {
    platform::AnsiCodePage::Select("GBK");
    using A = ParentCheckAnswer;
    const struct {
        std::string body;
        A answer;
    } cases[] = {
        {R"({"status":"0"})", A::Accepted},
        {" \r\n{\"status\": 0, \"msg\":\"ok\"}\r\n", A::Accepted},
        {R"({"user":{"status":1},"status":0})", A::Accepted},  // only a top-level member counts
        {R"({"status":"1"})", A::Rejected},
        {R"({"status":1})", A::Rejected},
        {R"({"status":0.0})", A::Rejected},
        {R"({"status":" 0"})", A::Rejected},
        {R"({"status":null})", A::Rejected},
        {R"({"status":{"code":0}})", A::Rejected},
        {R"({"status":"1","status":"0"})", A::Rejected},  // the first member of the name
        {R"({"Status":"0"})", A::NoAnswer},                // case counts
        {R"({"msg":"ok"})", A::NoAnswer},
        {"", A::NoAnswer},
        {" \r\n\t", A::NoAnswer},
        {"ok", A::NoAnswer},
        {"<html><body><h1>500 Internal Server Error</h1></body></html>", A::NoAnswer},
        {R"(["status", 0])", A::NoAnswer},
        {R"("0")", A::NoAnswer},
        {R"({"status":"0"} trailing)", A::NoAnswer},
        {R"({"status":"0")", A::NoAnswer},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadParentCheckAnswer(c.body), c.answer) << c.body;
}

TEST(LockRules, ParentRejectionNamesTheButtonCaption) {
    EXPECT_EQ(ParentRejectedMessage(kCaptionUnlocked), "账号、密码验证不通过，锁屏失败。");
    EXPECT_EQ(ParentRejectedMessage(kCaptionLocked), "账号、密码验证不通过，解锁失败。");
}

TEST(LockRules, TeacherLockAnswers) {
    platform::AnsiCodePage::Select("GBK");
    const struct {
        std::string body;
        bool locked;
    } cases[] = {
        {"1", true}, {" 1 \r\n", true}, {"\t1\x01", true},
        {"01", false}, {"true", false}, {"1 1", false}, {"0", false}, {"", false}, {"locked", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsTeacherLocked(ReadTeacherLockAnswer(c.body)), c.locked) << c.body;
    EXPECT_EQ(ReadTeacherLockAnswer(" 1 \r\n"), "1");
}
