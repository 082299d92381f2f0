/*
 * Tests for the lock rules: how query values are percent-encoded into the parent-check and
 * teacher-lock addresses, how the bodies those servers send back are read, which hosts may change
 * the id through a header, and what each close route decides in each lock state. Each case array
 * pairs an input with its expected result, and the loop streams the input so that a failure names
 * its row.
 */
#include <gtest/gtest.h>

#include "browser/locks/LockRules.h"
#include "browser/locks/LockState.h"
#include "platform/AnsiCodePage.h"

// Only letters, digits, '-', '.', '_' and '~' pass through unchanged. Every other byte becomes '%'
// and two uppercase hex digits, so '+' gives %2B and 0xFF gives %FF. This includes each byte of
// UTF-8 text and the characters !*'().
TEST(LockRules, PercentEncodingKeepsOnlyUnreservedCharacters) {
    const struct {
        std::string value, wire;
    } cases[] = {
        {"Pupil-01._~", "Pupil-01._~"},
        {"a b+c&d=e", "a%20b%2Bc%26d%3De"},
        {"学生", "%E5%AD%A6%E7%94%9F"},
        {"%/?#", "%25%2F%3F%23"},
        {std::string("\x01\x7F\xFF", 3), "%01%7F%FF"},
        {std::string("a\0b c", 5), "a%00b%20c"},  // a zero byte does not end the value
        {"Ab~!*'()", "Ab~%21%2A%27%28%29"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(PercentEncodeQueryValue(c.value), c.wire) << c.value;
}

// The host and port are copied as given and only the query values are encoded, so the '&' in "p&w"
// becomes %26 and cannot start a second parameter.
TEST(LockRules, AddressesCarryTheEncodedValues) {
    EXPECT_EQ(ParentCheckUrl("m.example:81", "pupil 1", "p&w"),
              "http://m.example:81/plogin.html?user=pupil%201&passwd=p%26w");
    EXPECT_EQ(TeacherLockUrl("m.example", "u=7"), "http://m.example/i/slock.html?uid=u%3D7");
}

// Accepted needs the whole body, apart from surrounding whitespace, to be one JSON object whose
// first top-level "status" is the string "0" or the integer 0. Any other value there, even 0.0 or
// " 0", is Rejected. A body that is not such an object, or that lacks that member, is NoAnswer.
TEST(LockRules, ParentCheckAnswers) {
    // Select is a static call, so the page is chosen here rather than left to whichever test ran
    // before.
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

// The text follows the caption passed in: kCaptionUnlocked gives the message ending in "locking
// failed" and kCaptionLocked the one ending in "unlocking failed". Both begin by saying that the
// account and password did not pass.
TEST(LockRules, ParentRejectionNamesTheButtonCaption) {
    EXPECT_EQ(ParentRejectedMessage(kCaptionUnlocked), "账号、密码验证不通过，锁屏失败。");
    EXPECT_EQ(ParentRejectedMessage(kCaptionLocked), "账号、密码验证不通过，解锁失败。");
}

// ReadTeacherLockAnswer strips blanks and control bytes from both ends, so " 1 \r\n" and "\t1\x01"
// both give "1". IsTeacherLocked then accepts that exact text only, which rules out "01", "1 1"
// and "true".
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

TEST(LockRules, OnlyTheSchoolsHostsCount) {
    const std::vector<std::string> school{"www.school.example", "m.school.example:8080", "127.0.0.1:5000"};
    const struct {
        std::string url;
        bool counts;
    } cases[] = {
        {"http://www.school.example/a.html", true},
        {"https://WWW.School.Example/img.gif?x=1", true},
        {"http://www.school.example:80/a", true},
        {"http://www.school.example:8080/a", false},  // a host without a port is the standard port
        {"http://m.school.example:8080/i/slock.html", true},
        {"http://m.school.example/", false},
        {"http://M.SCHOOL.EXAMPLE:8080/", true},
        {"http://127.0.0.1:5000/uv/page.html", true},
        {"http://127.0.0.1:5001/uv/page.html", false},
        {"http://localhost:5000/", false},
        {"http://www.school.example.evil.example/", false},
        {"http://evil.example/www.school.example", false},
        {"http://www.school.example@evil.example/", false},
        {"http://evil.example/?h=www.school.example", false},
        {"ftp://www.school.example/", false},
        {"data:text/html,www.school.example", false},
        {"dcef://c/www.school.example", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsSchoolHost(c.url, school), c.counts) << c.url;
    // An empty host list lets no URL count.
    EXPECT_FALSE(IsSchoolHost("http://www.school.example/", {}));
}

// HeaderSeen takes a header only from a school host and only when the header is not empty. The
// value is then trimmed, so "\x01 " counts yet leaves an empty id. Each accepted header notifies
// observers once, and none of this touches the teacher lock.
TEST(LockState, AHeaderChangesTheIdOnlyFromTheSchoolsHosts) {
    const std::vector<std::string> school{"m.school.example", "pages.school.example:81"};
    const struct {
        std::string url, header;
        bool counts;
        std::string id;  // VESKUID afterwards; it was "pupil-7"
    } cases[] = {
        {"http://m.school.example/x", " nobody ", true, "nobody"},
        {"http://pages.school.example:81/x", "other", true, "other"},
        {"http://m.school.example/x", "\x01 ", true, ""},  // blanks empty the id
        {"http://m.school.example/x", "", false, "pupil-7"},
        {"http://free-host.example/x", "nobody", false, "pupil-7"},
        {"http://free-host.example/x", "\x01", false, "pupil-7"},
        {"http://pages.school.example/x", "nobody", false, "pupil-7"},
    };
    for (const auto& c : cases) {
        TLockModel model;
        // Both setup calls come before Observe, so their own changes are not counted.
        model.HeaderSeen("http://m.school.example/", "pupil-7", school);
        model.ApplyTeacherLock(true);
        int changes = 0;
        model.Observe([&] { ++changes; });
        EXPECT_EQ(model.HeaderSeen(c.url, c.header, school), c.counts) << c.url << " " << c.header;
        EXPECT_EQ(model.State().VESKUID, c.id) << c.url << " " << c.header;
        EXPECT_EQ(changes, c.counts ? 1 : 0);
        // The teacher lock holds until a query answers otherwise.
        EXPECT_TRUE(model.State().teacherLocked);
        // With CloseDownFlag still false, a system close is refused without a message.
        EXPECT_EQ(DecideClose(model.State(), TCloseRoute::SystemClose, ""), TCloseDecision::RefuseSilently);
    }
}

// In every row, a session end gives LocksPlayNoPart, and a system close depends only on
// CloseDownFlag: CloseWindow when set, else RefuseSilently. The close button goes by the fresh
// answer, not by the stored teacherLocked. Exactly "1" refuses for the teacher lock; otherwise
// parentLocked refuses for the parent lock; otherwise the program ends.
TEST(LockState, EveryRouteInEveryState) {
    using D = TCloseDecision;
    using R = TCloseRoute;
    // Teacher lock not yet known (flag false, button shown), on, or off; parent lock off or on;
    // the close button's own answer "1", another, or none (failed or no id).
    const struct {
        bool teacherLocked, CloseDownFlag, parentLocked;
        std::string answer;
        D button, system;
    } cases[] = {
        {false, false, false, "1", D::RefuseTeacherLocked, D::RefuseSilently},
        {false, false, false, "0", D::EndProgram, D::RefuseSilently},
        {false, false, false, "", D::EndProgram, D::RefuseSilently},
        {false, false, true, "1", D::RefuseTeacherLocked, D::RefuseSilently},
        {false, false, true, "0", D::RefuseParentLocked, D::RefuseSilently},
        {false, false, true, "", D::RefuseParentLocked, D::RefuseSilently},
        {true, false, false, "1", D::RefuseTeacherLocked, D::RefuseSilently},
        {true, false, false, "0", D::EndProgram, D::RefuseSilently},
        {true, false, false, "", D::EndProgram, D::RefuseSilently},  // a failed query is not "1"
        {true, false, true, "1", D::RefuseTeacherLocked, D::RefuseSilently},
        {true, false, true, "01", D::RefuseParentLocked, D::RefuseSilently},
        {true, false, true, "", D::RefuseParentLocked, D::RefuseSilently},
        {false, true, false, "1", D::RefuseTeacherLocked, D::CloseWindow},
        {false, true, false, "0", D::EndProgram, D::CloseWindow},
        {false, true, false, "", D::EndProgram, D::CloseWindow},
        {false, true, true, "1", D::RefuseTeacherLocked, D::CloseWindow},
        {false, true, true, "true", D::RefuseParentLocked, D::CloseWindow},
        {false, true, true, "", D::RefuseParentLocked, D::CloseWindow},
    };
    for (const auto& c : cases) {
        TLockState state;
        state.teacherLocked = c.teacherLocked;
        state.CloseDownFlag = c.CloseDownFlag;
        state.parentLocked = c.parentLocked;
        SCOPED_TRACE(::testing::Message() << "teacher=" << c.teacherLocked << " flag=" << c.CloseDownFlag
                                          << " parent=" << c.parentLocked << " answer=" << c.answer);
        EXPECT_EQ(DecideClose(state, R::CloseButton, c.answer), c.button);
        EXPECT_EQ(DecideClose(state, R::SystemClose, c.answer), c.system);
        EXPECT_EQ(DecideClose(state, R::SessionEnd, c.answer), D::LocksPlayNoPart);
    }
    // Only the two refusals carry text, both apologising that the screen is locked, with the first
    // naming the teacher. Every other decision gives a null pointer.
    EXPECT_STREQ(CloseRefusalMessage(D::RefuseTeacherLocked), "对不起，老师已经锁屏无法关闭。");
    EXPECT_STREQ(CloseRefusalMessage(D::RefuseParentLocked), "对不起，处于锁屏状态无法关闭。");
    for (D silent : {D::EndProgram, D::RefuseSilently, D::CloseWindow, D::LocksPlayNoPart})
        EXPECT_EQ(CloseRefusalMessage(silent), nullptr);
}
