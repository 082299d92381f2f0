#pragma once
// The pure rules of the two locks: the addresses of the parent check and the
// teacher-lock query, and how their answers are read.
#include <string>
#include <vector>

// A query value on the wire: its UTF-8 bytes, every byte but the ASCII letters,
// digits and "-._~" written as "%" and two upper-case hexadecimal digits. GLib's
// escaper does exactly this for text; a value holding a zero byte, which GLib
// would cut there, is encoded byte by byte here so it is written as "%00".
std::string PercentEncodeQueryValue(const std::string& utf8);

// True when a response from `responseUrl` comes from one of the school
// service's hosts, so its "Content-uV" header counts. Hosts are "host" or
// "host:port"; names compare without regard to ASCII case, ports exactly. A
// host without a port stands for the standard port of http (80) or https (443).
// Only http and https responses count.
bool IsSchoolHost(const std::string& responseUrl, const std::vector<std::string>& schoolHosts);

// "http://HOST/plogin.html?user=...&passwd=..." with both values encoded.
std::string ParentCheckUrl(const std::string& mobileHost, const std::string& user, const std::string& password);
// "http://HOST/i/slock.html?uid=..." with the id encoded.
std::string TeacherLockUrl(const std::string& mobileHost, const std::string& uid);

enum class ParentCheckAnswer {
    Accepted,  // a JSON object whose first "status" member reads "0"
    Rejected,  // a JSON object whose first "status" member reads anything else
    NoAnswer,  // empty, not one JSON object, or no "status" member
};

// Reads the body of a successful parent check: decoded from the ANSI code
// page, trimmed, then parsed as one JSON value.
ParentCheckAnswer ReadParentCheckAnswer(const std::string& body);

// The message of a rejected check; `caption` is the dialog button's, "锁屏" or "解锁".
std::string ParentRejectedMessage(const std::string& caption);

// The body of a successful teacher-lock query, decoded from the ANSI code page and trimmed.
std::string ReadTeacherLockAnswer(const std::string& body);
// True when that answer says the pupil is teacher-locked.
bool IsTeacherLocked(const std::string& answer);

inline constexpr const char* kEmptyAccountMessage = "账号不能为空。";
inline constexpr const char* kTeacherLockedMessage = "对不起，老师已经锁屏无法关闭。";
inline constexpr const char* kParentLockedMessage = "对不起，处于锁屏状态无法关闭。";
inline constexpr const char* kCaptionUnlocked = "锁屏";
inline constexpr const char* kCaptionLocked = "解锁";
