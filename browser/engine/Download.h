#pragma once
// The engine's side of a download, as the browser's download handler sees it.
// The engine asks the page that started a download for a handler
// (TChromium::OnGetDownloadHandler); the handler names the partial file the
// engine writes the bytes into, and the engine reports each block that has
// arrived and the end of the download, on the main loop. This header needs no
// toolkit, so the download list and its tests use it without a display.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace cef {

// Why the engine ended a download before its end.
struct DownloadFailure {
    enum class Kind {
        Network,       // the connection broke or the server stopped sending
        Disk,          // the file could not be written
        DiskFull,      // the file could not be written: no space left
        ServerStatus,  // the server answered with an error status
        Other,
    };
    Kind kind = Kind::Other;
    int status = 0;  // ServerStatus: the HTTP status
};

class ICefDownloadHandler {
public:
    virtual ~ICefDownloadHandler() = default;

    // The file the engine writes the download into, and the only file of the
    // download while it runs. The handler has created it and holds its name
    // for the whole download.
    virtual std::string DestinationFile() const = 0;
    // A block of `dataSize` bytes has arrived. `data` is null: the engine has
    // already written the block into DestinationFile(). Answering 0 for a
    // block of data stops the download.
    virtual std::int64_t WriteReceivedData(const void* data, std::int64_t dataSize) = 0;
    // The engine ended the download for a reason of its own (network, disk,
    // the server's status); FinishDownload follows.
    virtual void DownloadFailed(const DownloadFailure& failure) = 0;
    // The download has ended, completed or not; called once, last.
    virtual void FinishDownload() = 0;

    // Set by the engine while the download runs: stops it at once, without
    // waiting for the next block. The end is then reported as usual.
    std::function<void()> CancelInEngine;
};

// The engine holds a counted reference for as long as the download runs.
using CefDownloadHandlerRef = std::shared_ptr<ICefDownloadHandler>;

// How many downloads the engine holds now, running or ended and not yet let
// go: 0 once every download is over and nothing of one can still arrive.
int DownloadsInEngine();

}  // namespace cef
