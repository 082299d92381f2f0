/*
 * Serves the "dcef" scheme: each request's address becomes a drive-letter path, then a drive root
 * and the names below it, and the handler answers with the file itself, an HTML listing of a
 * folder, or a not-found page. ProcessRequest settles the whole answer at once, storing status,
 * status text, MIME type and a TDataStream. GetResponseHeaders, BodyFile and ReadResponse then
 * only report from that stored state. Cancel drops the stream, after which BodyFile and
 * ReadResponse give nothing. A listing is the template resource followed by blocks of addRow
 * script calls, sorted by CompareFileInfo.
 */
#include "browser/filescheme/ceffilescheme.h"

#include <gio/gio.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "browser/common/HtmlEscape.h"

namespace fs = std::filesystem;

namespace {

// Path of the listing page's template in the program's registered GResource data; TemplatePage
// gives an empty string when it is absent.
constexpr const char* kTemplateResource = "/org/velora/kelvane/CEFFILESCHEMEDIR";
// Number of addRow calls per script element in ListingPage.
constexpr size_t kRowsPerScript = 500;
// Sent as the Content-Security-Policy of every answer of this scheme, listings and not-found pages
// included.
constexpr const char* kLocalDocumentPolicy = "sandbox allow-scripts allow-popups allow-forms";

// Returns -1 for anything but a hex digit, which makes UrlDecode give up on the whole text.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// ASCII only: bytes outside A–Z or a–z pass unchanged, so the locale never changes a comparison or
// a lookup.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// strftime returns 0 when the text does not fit in 128 bytes, which gives an empty string.
std::string LocaleText(const char* format, const std::tm& when) {
    char buffer[128];
    const size_t length = std::strftime(buffer, sizeof buffer, format, &when);
    // ASCII, or already UTF-8, needs no conversion (which would cost an iconv per call).
    if (g_get_charset(nullptr) || std::all_of(buffer, buffer + length, [](char c) { return (c & 0x80) == 0; }))
        return std::string(buffer, length);
    // On a failed conversion the locale's bytes are kept as they are.
    gchar* utf8 = g_locale_to_utf8(buffer, static_cast<gssize>(length), nullptr, nullptr, nullptr);
    std::string text = utf8 ? utf8 : std::string(buffer, length);
    g_free(utf8);
    return text;
}

std::string TemplatePage() {
    GBytes* bytes = g_resources_lookup_data(kTemplateResource, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text(data, size);
    g_bytes_unref(bytes);
    return text;
}

}  // namespace

// ---- Address and listing rules ------------------------------------------

std::string UrlDecode(const std::string& text) {
    // Works byte by byte, so "%C3%A9" gives the two UTF-8 bytes unchanged.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c != '%') {
            out += c;
        } else if (i + 1 < text.size() && text[i + 1] == '%') {
            out += '%';
            ++i;
        } else {
            // A "%" in the last or second-to-last place, as in "a%2", leaves fewer than two
            // digits, so the result is empty.
            if (i + 2 >= text.size()) return {};
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high < 0 || low < 0) return {};
            // For example "%20" gives high 2 and low 0, so 2*16+0 = 32, a space.
            out += static_cast<char>(high * 16 + low);
            i += 2;
        }
    }
    return out;
}

std::string FilePathFromUrl(const std::string& address) {
    // The fragment names a place inside the page, never part of the file's name.
    const std::string url = address.substr(0, address.find('#'));
    const size_t colon = url.find(':');
    if (colon == std::string::npos || url.compare(colon + 1, 2, "//") != 0) return {};
    const size_t hostStart = colon + 3;
    const size_t slash = url.find('/', hostStart);
    if (slash == std::string::npos) return {};
    std::string path = url.substr(hostStart, slash - hostStart) + ":";
    // Decoding comes after this, so an encoded "%2F" survives as "/", which DrivePathOf also
    // treats as a separator.
    for (size_t i = slash; i < url.size(); ++i) path += url[i] == '/' ? '\\' : url[i];
    return UrlDecode(path);
}

std::string CutQuery(const std::string& filePath) { return filePath.substr(0, filePath.find('?')); }

std::optional<DrivePath> DrivePathOf(const std::string& filePath, const std::map<char, fs::path>& drives) {
    if (filePath.size() < 3 || filePath[1] != ':' || filePath[2] != '\\') return std::nullopt;
    if (filePath.find('\0') != std::string::npos) return std::nullopt;
    const auto drive = drives.find(AsciiLower(filePath[0]));
    if (drive == drives.end()) return std::nullopt;
    std::vector<std::string> names;
    size_t start = 3;
    // Using "<=" also visits the empty name after a trailing separator, so the last name is never
    // lost.
    while (start <= filePath.size()) {
        size_t end = start;
        while (end < filePath.size() && !IsSeparator(filePath[end])) ++end;
        const std::string name = filePath.substr(start, end - start);
        if (name == "..") {
            // ".." at the root is dropped: "c:\..\..\b" gives just "b".
            if (!names.empty()) names.pop_back();
        } else if (!name.empty() && name != ".") {
            names.push_back(name);
        }
        start = end + 1;
    }
    // The folder flag needs at least one name, so the drive root "c:\" is never flagged;
    // ProcessRequest lists it through its folder attribute instead.
    DrivePath result{drive->second, {}, !names.empty() && IsSeparator(filePath.back())};
    for (const std::string& name : names) {
        // Checked after "." and ".." are resolved, so "a\..\.ssh" is still refused for ".ssh".
        if (name[0] == '.') return std::nullopt;
        result.relative /= name;
    }
    return result;
}

std::optional<fs::path> LocalPathOf(const std::string& filePath, const std::map<char, fs::path>& drives) {
    const auto path = DrivePathOf(filePath, drives);
    if (!path) return std::nullopt;
    fs::path local = path->root;
    if (!path->relative.empty()) local /= path->relative;
    // "x:\file\" names a folder: kept, so that a file is not served under it.
    if (path->folder) local /= "";
    return local;
}

bool IsNormalFile(std::uint32_t attributes) {
    return (attributes & (platform::kAttrHidden | platform::kAttrSystem | platform::kAttrVolume |
                          platform::kAttrFolder)) == 0;
}

namespace {
// The database's type for a name, or empty when it has none.
std::string KnownMimeType(const std::string& fileName) {
    // By name alone: "uncertain" only says that the content could tell more.
    gchar* type = g_content_type_guess(fileName.c_str(), nullptr, 0, nullptr);
    gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
    std::string result = mime ? mime : "";
    g_free(mime);
    g_free(type);
    // The database's fallback type counts as unknown here, so MimeTypeOf can still retry in lower
    // case and fall back to the PDF rule.
    return result == "application/octet-stream" ? "" : result;
}
}  // namespace

std::string MimeTypeOf(const std::string& fileName) {
    std::string lower = fileName;
    std::transform(lower.begin(), lower.end(), lower.begin(), AsciiLower);
    // Extensions are known without regard to case, as the system's file types are.
    std::string result = KnownMimeType(fileName);
    // The exact name is tried first, then the lower-case one, so "REPORT.PDF" is known even where
    // only ".pdf" is.
    if (result.empty()) result = KnownMimeType(lower);
    if (result.empty()) result = fs::path(lower).extension() == ".pdf" ? "application/pdf" : "application/octet-stream";
    return result;
}

std::string EncodeUrlSegment(std::string_view name) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // g_ascii_isalnum is ASCII only, so every byte of a UTF-8 name above 0x7F is encoded; a
        // space becomes "%20".
        if (g_ascii_isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

std::string FormatSize(std::uint64_t size, std::string_view decimalSeparator) {
    static const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB"};
    if (size < 1024) return std::to_string(size) + " B";
    for (int unit = 0; unit < 5; ++unit) {
        const std::uint64_t divisor = std::uint64_t{1} << (10 * (unit + 1));
        // Moves to a larger unit only once the value reaches 1024 of the present one.
        if (size >= divisor * 1024) continue;
        // Rounds to the nearest tenth: 1536 gives (15360+512)/1024 = 15, shown as "1.5 kB". Since
        // size is below 2^60 here, size*10 stays below 2^64.
        const std::uint64_t tenths = (size * 10 + divisor / 2) / divisor;
        return std::to_string(tenths / 10) + std::string(decimalSeparator) + std::to_string(tenths % 10) + " " +
               kUnits[unit];
    }
    return "big";
}

TFileInfo::TFileInfo(std::string aname, std::uint32_t aattr, std::int64_t adate, std::uint64_t asize)
    : name(std::move(aname)), size(asize), date(adate), attr(aattr) {}

std::string TFileInfo::DisplaySize() const {
    const std::lconv* conventions = std::localeconv();
    const char* separator = conventions && conventions->decimal_point && *conventions->decimal_point
                                ? conventions->decimal_point
                                : ".";
    return FormatSize(size, separator);
}

std::string TFileInfo::DisplayDate() const {
    const std::time_t when = static_cast<std::time_t>(date);
    std::tm local{};
    // An empty date when the time cannot be converted to local time.
    if (!localtime_r(&when, &local)) return {};
    std::string text = LocaleText("%x", local);
    if (local.tm_hour != 0 || local.tm_min != 0 || local.tm_sec != 0) {
        text += ' ';
        text += LocaleText("%X", local);
    }
    return text;
}

std::string TFileInfo::Display() const {
    // The name appears twice: escaped as text to show, and as an encoded segment for the link. A
    // folder gets an empty size.
    return "addRow(\"" + JsEscape(name) + "\",\"" + JsEscape(EncodeUrlSegment(name)) + "\"," +
           (IsFolder() ? "1" : "0") + ",\"" + (IsFolder() ? "" : JsEscape(DisplaySize())) + "\",\"" +
           JsEscape(DisplayDate()) + "\");\r\n";
}

bool CompareFileInfo(const TFileInfo& a, const TFileInfo& b) {
    // Any folder sorts before any file, whatever the names.
    if (a.IsFolder() != b.IsFolder()) return a.IsFolder();
    const size_t common = std::min(a.name.size(), b.name.size());
    for (size_t i = 0; i < common; ++i) {
        const auto x = static_cast<unsigned char>(AsciiUpper(a.name[i]));
        const auto y = static_cast<unsigned char>(AsciiUpper(b.name[i]));
        if (x != y) return x < y;
    }
    if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
    // Byte order puts "A" before "a", so sort always sees a strict order and equal keys come out
    // the same each time.
    return a.name < b.name;  // names equal but for case: a fixed order all the same
}

std::string ListingPage(const std::string& filePath, std::vector<TFileInfo> entries) {
    // Entries are taken by value and sorted here, so the caller's order does not matter.
    std::sort(entries.begin(), entries.end(), CompareFileInfo);
    std::string page = TemplatePage();
    page.reserve(page.size() + 64 + entries.size() * 160);
    // The path is passed to the template's script before any row.
    page += "<script>start(\"" + JsEscape(filePath) + "\");</script>\r\n";
    // The engine pays dearly for each script element, so the rows' calls come
    // in blocks: a large folder loads fast and still shows while it loads.
    size_t inBlock = 0;
    for (const TFileInfo& entry : entries) {
        // The current folder's own entry is left out of the listing.
        if (entry.name == ".") continue;
        if (inBlock == 0) page += "<script>\r\n";
        page += entry.Display();
        if (++inBlock == kRowsPerScript) {
            page += "</script>\r\n";
            inBlock = 0;
        }
    }
    // Closes the last block when the count was not a multiple of kRowsPerScript; an empty folder
    // opens no block at all.
    if (inBlock > 0) page += "</script>\r\n";
    return page;
}

std::string NotFoundPage(const std::string& filePath) {
    return "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\"/></head><body><h1>" +
           EscapeHtml(filePath) + "</h1><h2>not found</h2></body></html>";
}

// ---- The request handler ------------------------------------------------

// The response body: the bytes of a page built in memory, or a file read in pieces.
class TFileScheme::TDataStream {
public:
    explicit TDataStream(std::string bytes) : bytes_(std::move(bytes)) {}
    TDataStream() = default;

    platform::ReadOnlyFile& File() { return file_; }
    bool IsFile() const { return isFile_; }
    void UseFile() { isFile_ = true; }
    std::int64_t Size() const {
        return static_cast<std::int64_t>(isFile_ ? file_.Size() : static_cast<std::uint64_t>(bytes_.size()));
    }
    // At the end of a page in memory this returns 0, which ReadResponse passes on as the normal
    // end of the body.
    long long Read(void* buffer, std::size_t count) {
        if (isFile_) return file_.Read(buffer, count);
        const size_t n = std::min(count, bytes_.size() - position_);
        std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        return static_cast<long long>(n);
    }

private:
    std::string bytes_;
    size_t position_ = 0;
    platform::ReadOnlyFile file_;
    bool isFile_ = false;
};

TFileScheme::TFileScheme(std::map<char, std::filesystem::path> drives) : drives_(std::move(drives)) {}
TFileScheme::~TFileScheme() = default;

bool TFileScheme::ProcessRequest(const cef::CefRequest& request,
                                 const std::shared_ptr<cef::CefSchemeHandlerCallback>& callback) {
    // The query is dropped after decoding, so an encoded "?" ends the path too.
    FPath = CutQuery(FilePathFromUrl(request.Url));
    // Unknown drive, hidden name or malformed path give no attributes, so they fall through to not
    // found.
    const auto local = DrivePathOf(FPath, drives_);
    const auto attributes = local ? platform::FileAttributes(local->root, local->relative) : std::nullopt;
    bool answered = false;
    // "x:\file\" names a folder: a file is not served under it.
    if (attributes && IsNormalFile(*attributes) && !local->folder) answered = FileBranch(*local);
    else if (attributes && (*attributes & platform::kAttrFolder)) {
        ListingBranch(*local);
        answered = true;
    }
    if (!answered) NotFoundBranch();
    // Called before returning: every request, not-found included, is answered with headers at
    // once, and true is always returned.
    callback->HeadersAvailable();
    return true;
}

bool TFileScheme::FileBranch(const DrivePath& local) {
    auto stream = std::make_unique<TDataStream>();
    // Found but not openable (no right to read, gone meanwhile): not found.
    if (!stream->File().Open(local.root, local.relative)) return false;
    stream->UseFile();
    FDataStream = std::move(stream);
    FStatus = 200;
    FStatusText = "OK";
    FMimeType = MimeTypeOf(local.relative.filename().string());
    return true;
}

void TFileScheme::ListingBranch(const DrivePath& local) {
    FStatus = 200;
    FStatusText = "OK";
    // ListingPage expects the path with its trailing separator, so "c:\tmp" is shown as "c:\tmp\".
    if (FPath.empty() || FPath.back() != '\\') FPath += '\\';
    std::vector<TFileInfo> entries;
    for (auto& entry : platform::ListFolder(local.root, local.relative))
        entries.emplace_back(std::move(entry.name), entry.attributes, entry.modified, entry.size);
    FDataStream = std::make_unique<TDataStream>(ListingPage(FPath, std::move(entries)));
    FMimeType = "text/html";
}

void TFileScheme::NotFoundBranch() {
    FStatus = 404;
    FStatusText = "Not found";
    FDataStream = std::make_unique<TDataStream>(NotFoundPage(FPath));
    FMimeType = "text/html";
}

void TFileScheme::GetResponseHeaders(cef::CefResponse& response, std::int64_t& responseLength) {
    response.Status = FStatus;
    response.StatusText = FStatusText;
    response.MimeType = FMimeType;
    // Each local document gets an origin of its own that matches no other:
    // it still shows and links to other local files, but no script of it can
    // read them (fetch, requests, frames) and send them away.
    response.Headers.emplace_back("Content-Security-Policy", kLocalDocumentPolicy);
    // 0 only when there is no stream, as after Cancel.
    responseLength = FDataStream ? FDataStream->Size() : 0;
}

int TFileScheme::BodyFile() {
    // -1 for a page built in memory or after Cancel, so such a body goes through ReadResponse.
    return FDataStream && FDataStream->IsFile() && !cancelled_ ? FDataStream->File().Descriptor() : -1;
}

bool TFileScheme::ReadResponse(void* dataOut, std::size_t bytesToRead, std::size_t& bytesRead) {
    bytesRead = 0;
    // After Cancel, or without a stream, this ends the body with an error.
    if (cancelled_ || !FDataStream) return false;
    const long long read = FDataStream->Read(dataOut, bytesToRead);
    // A negative count from the file ends the body with an error.
    if (read < 0) return false;
    bytesRead = static_cast<std::size_t>(read);
    return true;
}

void TFileScheme::Cancel() {
    cancelled_ = true;
    FDataStream.reset();  // closes the file now, not when the engine lets go
}

void RegisterFileScheme(std::map<char, std::filesystem::path> drives) {
    // Clearing first makes a later call replace the earlier factory instead of adding a second
    // one.
    cef::ClearSchemeHandlerFactories("dcef");
    // Each handler gets its own map of drives, built from the lambda's copy.
    cef::RegisterSchemeHandlerFactory("dcef", "", [drives = std::move(drives)] { return std::make_unique<TFileScheme>(drives); });
    // Any page may open a local address in a tab; only local pages may load
    // one as part of themselves, so a web page learns nothing of the disk.
    cef::AllowSchemeOnlyAsNavigation("dcef");
}
