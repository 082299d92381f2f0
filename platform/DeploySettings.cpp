/*
 * Turns a deployment settings file into a DeploySettings value and keeps the one in force for the
 * process. Load picks the file, LoadFile reads it or falls back to defaults, and Parse walks its
 * lines. Parse sends [drives] keys to SetDrive and every other known key to the checking setter
 * that the Setters table holds under "section.name". Each setter validates its value and throws
 * DeployError at the first unusable one, so a bad file yields no settings at all. Install selects
 * the code page and then replaces the process-wide copy that Current returns.
 */
#include "platform/DeploySettings.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/AnsiCodePage.h"
#include "platform/IniLine.h"
#include "platform/ProgramPath.h"
#include "platform/Trim.h"

namespace platform {
namespace fs = std::filesystem;

// The message gives the file, then the key phrase only when a key is given, then `what`. Parse
// passes an empty key for errors in a line's shape, whose `what` names the line number instead.
DeployError::DeployError(fs::path file, std::string key, const std::string& what)
    : std::runtime_error("The deployment settings file " + file.string() +
                         (key.empty() ? std::string() : " has an unusable value for " + key) + ": " +
                         what + ". The program does not start on an incomplete configuration."),
      file_(std::move(file)),
      key_(std::move(key)) {}

namespace {

// A value ends at a ';' or '#' that follows white space (an inline comment).
std::string StripInlineComment(const std::string& value) {
    // Starting at 1 keeps a value that begins with ';' or '#' whole. A marker counts only after a
    // blank, so "a;b" stays intact while "a.cn ; old" becomes "a.cn".
    for (size_t i = 1; i < value.size(); ++i) {
        if ((value[i] == ';' || value[i] == '#') && (value[i - 1] == ' ' || value[i - 1] == '\t'))
            return platform::Trim(value.substr(0, i));
    }
    return platform::Trim(value);
}

// The cast to unsigned char keeps std::isalnum defined for bytes with the high bit set.
bool IsDnsLabelChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }

// The default for systemDir, used alike by Parse, LoadFile and CurrentSettings; the fixed fallback
// is taken only when GLib gives no config folder.
fs::path DefaultSystemDir() {
    const char* config = g_get_user_config_dir();
    return fs::path(config ? config : "/root/.config") / "velora";
}

using Setter = std::function<void(DeploySettings&, const std::string&, const std::string& key,
                                  const fs::path& file)>;

// One factory serves every key that holds a single host: the member pointer picks the field. The
// value is stored only after IsUsableHost accepts it, so a rejected value leaves the earlier one
// in place when the error is thrown.
Setter HostSetter(std::string DeploySettings::*field) {
    return [field](DeploySettings& s, const std::string& v, const std::string& key, const fs::path& file) {
        if (!IsUsableHost(v)) throw DeployError(file, key, "\"" + v + "\" is not a host or host:port");
        s.*field = v;
    };
}

// Built once on first use and keyed by "section.name" with exact case. Parse looks keys up here,
// so a key spelled any other way is skipped rather than rejected.
const std::map<std::string, Setter>& Setters() {
    static const std::map<std::string, Setter> setters = {
        {"service.web_host", HostSetter(&DeploySettings::webHost)},
        {"service.mobile_host", HostSetter(&DeploySettings::mobileHost)},
        {"service.update_host", HostSetter(&DeploySettings::updateHost)},
        {"service.lock_header_hosts",
         [](DeploySettings& s, const std::string& v, const std::string& key, const fs::path& file) {
             // Items may be split by blanks, commas or both: "a.cn, b.cn c.cn" gives three hosts,
             // and empty pieces such as the middle of "a,,b" are skipped.
             std::vector<std::string> hosts;
             std::string host;
             std::istringstream list(v);
             while (list >> host) {
                 for (std::string one; !host.empty();) {
                     const auto comma = host.find(',');
                     one = host.substr(0, comma);
                     host = comma == std::string::npos ? "" : host.substr(comma + 1);
                     if (one.empty()) continue;
                     if (!IsUsableHost(one)) throw DeployError(file, key, "\"" + one + "\" is not a host name");
                     hosts.push_back(one);
                 }
             }
             // The whole list is replaced, not appended to, so a later line for the same key wins
             // and an empty value clears the list.
             s.lockHeaderHosts = std::move(hosts);
         }},
        {"search.baidu", HostSetter(&DeploySettings::baiduHost)},
        {"search.google", HostSetter(&DeploySettings::googleHost)},
        {"search.bing", HostSetter(&DeploySettings::bingHost)},
        {"search.soso", HostSetter(&DeploySettings::sosoHost)},
        {"system.system_dir",
         [](DeploySettings& s, const std::string& v, const std::string& key, const fs::path& file) {
             // Only the form of the path is checked; the folder need not exist.
             if (v.empty() || fs::path(v).is_relative())
                 throw DeployError(file, key, "\"" + v + "\" is not an absolute folder path");
             s.systemDir = v;
         }},
        {"system.ansi_codepage",
         [](DeploySettings& s, const std::string& v, const std::string& key, const fs::path& file) {
             if (!AnsiCodePage::IsUsable(v)) throw DeployError(file, key, "\"" + v + "\" is not a known code page");
             s.ansiCodepage = v;
         }},
        {"system.trust_ca_file",
         [](DeploySettings& s, const std::string& v, const std::string& key, const fs::path& file) {
             // An empty value turns the extra CA file off rather than being an error.
             if (v.empty()) {
                 s.trustCaFile.clear();
                 return;
             }
             // With the error_code overload a failed stat counts as not a regular file, so the
             // value is rejected instead of a filesystem_error being thrown.
             std::error_code ec;
             if (fs::path(v).is_relative() || !fs::is_regular_file(v, ec))
                 throw DeployError(file, key, "\"" + v + "\" is not a readable certificate file");
             s.trustCaFile = v;
         }},
        {"system.trust_system_store",
         [](DeploySettings& s, const std::string& v, const std::string& key, const fs::path& file) {
             // Only these exact lowercase spellings are accepted, so "Yes" or "on" is an error; an
             // empty value means no.
             if (v == "yes" || v == "true" || v == "1") s.trustSystemStore = true;
             else if (v == "no" || v == "false" || v == "0" || v.empty()) s.trustSystemStore = false;
             else throw DeployError(file, key, "\"" + v + "\" is neither yes nor no");
         }},
        {"system.signer_subject",
         [](DeploySettings& s, const std::string& v, const std::string&, const fs::path&) { s.signerSubject = v; }},
        {"system.signer_key_sha256",
         [](DeploySettings& s, const std::string& v, const std::string& key, const fs::path& file) {
             // Colons and blanks are dropped and the rest is lowercased, so "AB:CD:…" is stored as
             // "abcd…". An empty result clears the check; anything else must be exactly 64 hex
             // digits.
             std::string digits;
             for (char c : v)
                 if (c != ':' && c != ' ') digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
             const bool hex = std::all_of(digits.begin(), digits.end(), ::isxdigit);
             if (!digits.empty() && (digits.size() != 64 || !hex))
                 throw DeployError(file, key, "\"" + v + "\" is not a SHA-256 in hex (64 digits)");
             s.signerKeySha256 = digits;
         }},
        {"update.max_file_mib",
         [](DeploySettings& s, const std::string& v, const std::string& key, const fs::path& file) {
             // At most seven digits keeps std::stoull far from overflow, and "0" is rejected, so
             // the bound runs from 1 to 9999999; for example "4096" gives 4096.
             const bool digits = !v.empty() && v.size() <= 7 && std::all_of(v.begin(), v.end(), ::isdigit);
             if (!digits || std::stoull(v) == 0)
                 throw DeployError(file, key, "\"" + v + "\" is not a whole number of MiB from 1 to 9999999");
             s.maxFileMib = std::stoull(v);
         }},
    };
    return setters;
}

// The drive letter is folded to lowercase, so "D" and "d" name the same entry and the later line
// wins. The default 'c' entry stays unless a line replaces it.
void SetDrive(DeploySettings& s, const std::string& name, const std::string& v, const fs::path& file) {
    const std::string key = "drives." + name;
    if (name.size() != 1 || !std::isalpha(static_cast<unsigned char>(name[0])))
        throw DeployError(file, key, "a drive is named by one letter");
    if (v.empty() || fs::path(v).is_relative())
        throw DeployError(file, key, "\"" + v + "\" is not an absolute folder path");
    s.drives[static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])))] = v;
}

}  // namespace

// The length cap is 253 for the name plus 6 for ':' and a five-digit port. The last colon splits
// off the port, so "h.cn:8080" checks "h.cn" and 8080, while "h.cn:" or ":80" fail. An IPv4
// address passes because its labels are all digits.
bool IsUsableHost(const std::string& host) {
    if (host.empty() || host.size() > 253 + 6) return false;
    std::string name = host;
    auto colon = host.rfind(':');
    if (colon != std::string::npos) {
        const std::string port = host.substr(colon + 1);
        if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit)) return false;
        // With five digits at most, std::stoi cannot overflow; the range check still rejects 0 and
        // values such as 99999.
        const int number = std::stoi(port);
        if (number < 1 || number > 65535) return false;
        name = host.substr(0, colon);
    }
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.back() == '.') return false;
    std::istringstream labels(name);
    std::string label;
    // Each dot-separated label must be 1 to 63 letters, digits or hyphens and must not start or
    // end with a hyphen; "a..b" fails on its empty label.
    while (std::getline(labels, label, '.')) {
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        if (!std::all_of(label.begin(), label.end(), IsDnsLabelChar)) return false;
    }
    return true;
}

// Parsing starts from the defaults, so keys the text omits keep them, and sourceFile is set even
// when the text is empty. Keys that come before any section header are looked up as ".name" and so
// never match.
DeploySettings DeploySettings::Parse(const std::string& text, const fs::path& file) {
    DeploySettings settings;
    settings.systemDir = DefaultSystemDir();
    settings.sourceFile = file;
    std::istringstream lines(text);
    std::string line;
    std::string section;
    // Every physical line is counted, blank and comment lines too, so error messages give the line
    // number an editor shows.
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // Only the first line may carry the leading mark. It is removed before trimming so the
        // line still parses as a section or a key.
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        const IniLine parsed = ParseIniLine(line);
        if (parsed.kind == IniLine::Section) {
            // A header must be closed and followed by nothing, so "[service] x" or "[service"
            // stops loading.
            if (!parsed.closed || !parsed.rest.empty())
                throw DeployError(file, "", "line " + std::to_string(number) + " is not a section");
            section = parsed.name;
            continue;
        }
        if (parsed.kind != IniLine::Value)
            throw DeployError(file, "", "line " + std::to_string(number) + " is not key = value");
        const std::string& name = parsed.name;
        const std::string value = StripInlineComment(parsed.value);
        if (section == "drives") {
            SetDrive(settings, name, value, file);
            continue;
        }
        // The setter is given the key as "[section] name", which is how it appears in any
        // DeployError.
        auto setter = Setters().find(section + "." + name);
        if (setter == Setters().end()) continue;  // keys of later versions are left alone
        setter->second(settings, value, "[" + section + "] " + name, file);
    }
    return settings;
}

// A missing file gives defaults with an empty sourceFile. An existing but empty file goes through
// Parse and so records its path.
DeploySettings DeploySettings::LoadFile(const fs::path& file, bool mustExist) {
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        if (mustExist) throw DeployError(file, "", "the file does not exist");
        DeploySettings defaults;
        defaults.systemDir = DefaultSystemDir();
        return defaults;
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    // Streaming an empty buffer sets the failbit on the output stream, so a zero-length file lands
    // here; its size tells it apart from a real read failure.
    if (!in || !(text << in.rdbuf())) {
        if (fs::file_size(file, ec) == 0 && !ec) return Parse("", file);
        throw DeployError(file, "", "the file cannot be read");
    }
    return Parse(text.str(), file);
}

// A non-empty VELORA_DEPLOY must name an existing file; otherwise deploy.ini beside the program is
// optional.
DeploySettings DeploySettings::Load() {
    const char* named = std::getenv("VELORA_DEPLOY");
    if (named && *named) return LoadFile(named, true);
    return LoadFile(ProgramFolder() / "deploy.ini", false);
}

namespace {
// A function-local static, set up on first call with the same defaults Parse starts from. Install
// overwrites it in place, so references returned by Current see the new values.
DeploySettings& CurrentSettings() {
    static DeploySettings current = [] {
        DeploySettings defaults;
        defaults.systemDir = DefaultSystemDir();
        return defaults;
    }();
    return current;
}
}  // namespace

const DeploySettings& DeploySettings::Current() { return CurrentSettings(); }

void DeploySettings::Install(DeploySettings settings) {
    // The code page is selected before the settings are stored, so Current never reports a code
    // page that Select has not yet been given.
    AnsiCodePage::Select(settings.ansiCodepage);
    CurrentSettings() = std::move(settings);
}

}  // namespace platform
