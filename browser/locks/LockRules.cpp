/*
 * Builds the addresses of the parent check and the teacher-lock query and reads their answers,
 * with every query value percent-encoded by GLib or, when it holds a zero byte, by the local byte
 * loop. It also decides whether a response address belongs to one of the school hosts, comparing
 * lower-cased host names and ports written as text. Both answer bodies are converted from the ANSI
 * code page to UTF-8 and trimmed before reading. The parent-check body then goes through a SAX
 * reader that keeps only the text of the first top-level "status" member.
 */
#include "browser/locks/LockRules.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <optional>

#include "browser/common/UnitFunction.h"
#include "platform/AnsiCodePage.h"

namespace {

// Every byte outside the unreserved set becomes "%" and two upper-case hex digits, so a zero byte
// gives "%00", a space "%20", and each byte of a multi-byte UTF-8 character is encoded on its own.
std::string EncodeByteByByte(const std::string& utf8) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    // In the worst case every byte becomes three characters.
    out.reserve(utf8.size() * 3);
    for (const unsigned char c : utf8) {
        // g_ascii_isalnum ignores the locale, so bytes of 0x80 and above are never kept as
        // letters.
        if (g_ascii_isalnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

// The GUri getters give null when a part is absent; that reads as empty text here, and the copy
// returned by g_ascii_strdown is freed.
std::string AsciiLower(const char* text) {
    if (!text) return {};
    gchar* lower = g_ascii_strdown(text, -1);
    std::string out = lower;
    g_free(lower);
    return out;
}

}  // namespace

std::string PercentEncodeQueryValue(const std::string& utf8) {
    // g_uri_escape_string takes a C string and would stop at the first zero byte. No reserved
    // characters are allowed and allow_utf8 is FALSE, so every non-ASCII byte is escaped too.
    if (utf8.find('\0') != std::string::npos) return EncodeByteByByte(utf8);
    gchar* escaped = g_uri_escape_string(utf8.c_str(), nullptr, FALSE);
    std::string out = escaped;
    g_free(escaped);
    return out;
}

bool IsSchoolHost(const std::string& responseUrl, const std::vector<std::string>& schoolHosts) {
    GUri* uri = g_uri_parse(responseUrl.c_str(), G_URI_FLAGS_NONE, nullptr);
    // An address that does not parse is never a school host.
    if (!uri) return false;
    const std::string scheme = AsciiLower(g_uri_get_scheme(uri));
    const std::string host = AsciiLower(g_uri_get_host(uri));
    // g_uri_get_port gives -1 when the address names no port.
    const int explicitPort = g_uri_get_port(uri);
    // The getters return text owned by the GUri, so it is copied before the unref.
    g_uri_unref(uri);

    // Only http and https get a standard port; any other scheme, or a missing host, gives false.
    const int defaultPort = scheme == "http" ? 80 : scheme == "https" ? 443 : 0;
    if (defaultPort == 0 || host.empty()) return false;
    const std::string port = std::to_string(explicitPort > 0 ? explicitPort : defaultPort);
    for (const std::string& school : schoolHosts) {
        // With no colon, npos makes substr keep the whole entry as the host name.
        const auto colon = school.rfind(':');
        if (AsciiLower(school.substr(0, colon).c_str()) != host) continue;
        // An entry without a port matches only the scheme's standard port. Ports compare as text,
        // so "a.example:0443" does not match port 443.
        const bool samePort = colon == std::string::npos ? port == std::to_string(defaultPort)
                                                          : port == school.substr(colon + 1);
        if (samePort) return true;
    }
    return false;
}

// The password travels in the query string of a plain http address.
std::string ParentCheckUrl(const std::string& mobileHost, const std::string& user, const std::string& password) {
    return "http://" + mobileHost + "/plogin.html?user=" + PercentEncodeQueryValue(user) +
           "&passwd=" + PercentEncodeQueryValue(password);
}

std::string TeacherLockUrl(const std::string& mobileHost, const std::string& uid) {
    return "http://" + mobileHost + "/i/slock.html?uid=" + PercentEncodeQueryValue(uid);
}

namespace {

// Finds the text of the first member "status" of a top-level object.
class FirstStatusMember : public nlohmann::json_sax<nlohmann::json> {
public:
    bool rootIsObject = false;
    std::optional<std::string> status;

    bool null() override { return Value("null"); }
    bool boolean(bool value) override { return Value(value ? "true" : "false"); }
    bool number_integer(number_integer_t value) override { return Value(std::to_string(value)); }
    bool number_unsigned(number_unsigned_t value) override { return Value(std::to_string(value)); }
    // Floats keep their source text, so 0.0 reads as "0.0" and is not accepted.
    bool number_float(number_float_t, const string_t& text) override { return Value(text); }
    bool string(string_t& value) override { return Value(value); }
    bool binary(binary_t&) override { return Value(""); }
    bool start_object(std::size_t) override { return Open(true); }
    bool start_array(std::size_t) override { return Open(false); }
    bool end_object() override { return Close(); }
    bool end_array() override { return Close(); }
    bool key(string_t& name) override {
        // Only keys of the top-level object count, and only until a status is captured, so a
        // second "status" member is ignored; any other key clears the flag.
        atStatus_ = depth_ == 1 && name == "status" && !status;
        return true;
    }
    // Returning false ends the parse and makes sax_parse fail, which reads as no answer.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool Value(const std::string& text) {
        // Scalars become text: the number 0 and the string "0" both read as "0", and null reads as
        // "null".
        if (atStatus_) status = text;
        atStatus_ = false;
        return true;
    }
    bool Open(bool object) {
        if (depth_ == 0) rootIsObject = object;
        // A "status" whose value is an object or array is therefore captured as empty text, which
        // counts as rejected.
        Value("");  // an object or array as a member's value reads as no text
        ++depth_;
        return true;
    }
    bool Close() {
        --depth_;
        return true;
    }
    int depth_ = 0;
    bool atStatus_ = false;
};

std::string DecodedAndTrimmed(const std::string& body) { return TrimText(platform::AnsiCodePage::ToUtf8(body)); }

}  // namespace

ParentCheckAnswer ReadParentCheckAnswer(const std::string& body) {
    const std::string text = DecodedAndTrimmed(body);
    if (text.empty()) return ParentCheckAnswer::NoAnswer;
    FirstStatusMember reader;
    // A root that is an array or a scalar, or text that does not parse, gives no answer.
    if (!nlohmann::json::sax_parse(text, &reader) || !reader.rootIsObject || !reader.status)
        return ParentCheckAnswer::NoAnswer;
    // For example, {"status":0} is accepted, while {"status":"1"} and {"status":null} are
    // rejected.
    return *reader.status == "0" ? ParentCheckAnswer::Accepted : ParentCheckAnswer::Rejected;
}

std::string ParentRejectedMessage(const std::string& caption) {
    return "账号、密码验证不通过，" + caption + "失败。";
}

std::string ReadTeacherLockAnswer(const std::string& body) { return DecodedAndTrimmed(body); }

// The answer is already trimmed, so " 1 " counts, but "01" or "true" do not.
bool IsTeacherLocked(const std::string& answer) { return answer == "1"; }
