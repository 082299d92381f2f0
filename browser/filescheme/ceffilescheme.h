#pragma once
// The "dcef" scheme: folder listings and files of the local disks. An address
// names a drive by its host and a path below it ("dcef://c/some/folder/"); the
// drive table of the deployment settings says where each drive's root is, and
// paths keep the drive-letter form ("c:\some\folder\") in what pages see.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/engine/SchemeHandler.h"
#include "platform/LocalFiles.h"

// ---- Address and listing rules ------------------------------------------

// The drive-letter path an address names ("dcef://d/tmp/a.txt" gives
// "d:\tmp\a.txt"), decoded; empty when the address has no "//" or no "/" after
// its host, or when its escapes are broken.
std::string FilePathFromUrl(const std::string& url);
// Percent-decoding of the address's bytes: "+" is a space, "%%" a per cent
// sign, "%" and two hex digits that byte. A "%" with fewer than two characters
// after it, or not followed by two hex digits, makes the whole result empty.
std::string UrlDecode(const std::string& text);
// The path without the first "?" and what follows it.
std::string CutQuery(const std::string& filePath);
// Where a drive-letter path lies on this machine: the drive's root from the
// table and the path's names below it, "\" and "/" both separating them. "."
// is skipped and ".." never climbs above the root. None for an unknown drive,
// a path not of the form "x:\...", a NUL byte, or a hidden name (one that
// starts with ".") anywhere below the root: programs keep their data and
// secrets in such folders, so nothing inside one is served.
struct DrivePath {
    std::filesystem::path root;      // the drive's folder
    std::filesystem::path relative;  // the names below it; empty for the root itself
    bool folder = false;             // the path ends in a separator
};
std::optional<DrivePath> DrivePathOf(const std::string& filePath, const std::map<char, std::filesystem::path>& drives);
// DrivePathOf as one path: root, names and, for a folder, a trailing separator.
std::optional<std::filesystem::path> LocalPathOf(const std::string& filePath,
                                                 const std::map<char, std::filesystem::path>& drives);
// A file that may be served: none of hidden, system, volume label or folder.
bool IsNormalFile(std::uint32_t attributes);
// The MIME type of a file by its name, from the shared MIME database; ".pdf"
// is "application/pdf" even when the database does not know it; otherwise
// "application/octet-stream".
std::string MimeTypeOf(const std::string& fileName);
// A name as one path segment of an address: every byte outside letters,
// digits and "-._~" percent-encoded, so that no name is read as a query, a
// fragment, an escape or a separator when the link is followed.
std::string EncodeUrlSegment(std::string_view name);
// "%d B", then "%0.1f kB", "MB", "GB", "TB", "PB" (one decimal, rounded, with
// `decimalSeparator`), and "big" from 2^60 on.
std::string FormatSize(std::uint64_t size, std::string_view decimalSeparator);

// One entry of a listing.
class TFileInfo {
public:
    TFileInfo(std::string aname, std::uint32_t aattr, std::int64_t adate, std::uint64_t asize);
    std::string name;   // bytes as on the disk
    std::uint64_t size = 0;
    std::int64_t date = 0;  // time of last write, seconds since 1970 UTC
    std::uint32_t attr = 0;

    bool IsFolder() const { return (attr & platform::kAttrFolder) != 0; }
    // FormatSize with the locale's decimal separator.
    std::string DisplaySize() const;
    // The local time of `date` as the locale's date and time; the time is
    // left out at midnight.
    std::string DisplayDate() const;
    // The script call that adds this entry's row to the listing, one line.
    std::string Display() const;
};

// Folders first; within each group names compared without case (ASCII
// letters), other characters by their value.
bool CompareFileInfo(const TFileInfo& a, const TFileInfo& b);

// The listing page for `filePath` (the drive-letter path, with its trailing
// separator) and its entries, as the browser receives it.
std::string ListingPage(const std::string& filePath, std::vector<TFileInfo> entries);
// The not-found page naming `filePath`.
std::string NotFoundPage(const std::string& filePath);

// ---- The request handler ------------------------------------------------

// One handler per "dcef" request; the whole answer is decided when the
// request arrives. A file is given to the engine's layer as the body's file,
// and also read through ReadResponse by those that ask for the body so.
class TFileScheme : public cef::CefSchemeHandler {
public:
    // `drives` maps drive letters to the folders they stand for.
    explicit TFileScheme(std::map<char, std::filesystem::path> drives);
    ~TFileScheme() override;

    bool ProcessRequest(const cef::CefRequest& request,
                        const std::shared_ptr<cef::CefSchemeHandlerCallback>& callback) override;
    void GetResponseHeaders(cef::CefResponse& response, std::int64_t& responseLength) override;
    int BodyFile() override;
    bool ReadResponse(void* dataOut, std::size_t bytesToRead, std::size_t& bytesRead) override;
    void Cancel() override;

    std::string FPath;
    int FStatus = 0;
    std::string FStatusText;
    std::string FMimeType;

private:
    class TDataStream;
    bool FileBranch(const DrivePath& local);
    void ListingBranch(const DrivePath& local);
    void NotFoundBranch();

    const std::map<char, std::filesystem::path> drives_;
    std::unique_ptr<TDataStream> FDataStream;
    bool cancelled_ = false;
};

// Registers the handler factory of "dcef" for every host, serving the drives
// of `drives`; a later call replaces the earlier one.
void RegisterFileScheme(std::map<char, std::filesystem::path> drives);
