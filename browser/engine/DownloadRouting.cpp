// Downloads of the engine: WebKit reports them per web context; each goes to
// the page of the view that started it, which answers with a handler.
// The engine never saves a file on its own: a download that no page takes is
// cancelled.
//
// The engine writes a download into "<destination>.wkdownload" beside an empty
// placeholder "<destination>", and moves the one onto the other at the end.
// So that the handler's partial file is the download's only file and holds the
// bytes so far, the engine is given a destination of its own beside the
// partial file; once the engine has made its files, its data file is renamed
// onto the partial file (the engine keeps writing into it) and its placeholder
// is removed. The engine's final move then finds nothing to move and reports a
// failure that names its data file: that failure is the normal end.
#include <sys/statvfs.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "browser/engine/Download.h"
#include "browser/engine/DownloadRouting.h"
#include "browser/engine/SchemeHandler.h"

namespace cef::detail {
namespace {

constexpr const char* kRecordKey = "velora-download";
constexpr const char* kPageKey = "velora-download-page";
// How often the handler hears of the bytes received: as often as the eye sees
// a caption change, never once per block of the engine.
constexpr guint kProgressIntervalMs = 100;
// Less free space than this where a write failed: the disk is full.
constexpr unsigned long long kDiskFullBytes = 1ULL << 20;

int liveRecords = 0;

// What the layer keeps for one download; it lives as long as the download object.
struct Record {
    Record() { ++liveRecords; }
    WebKitDownload* download = nullptr;  // not counted: the record goes with it
    CefDownloadHandlerRef handler;
    std::string partial;      // the handler's partial file
    std::string engineFile;   // the engine's own destination, beside it
    bool adopted = false;     // the engine's data file is the partial file now
    bool ended = false;        // the handler has heard of the end
    bool engineEnded = false;  // the engine has reported a failure or the end
    bool cancelledByUs = false;
    guint64 reported = 0;     // bytes the handler has heard of
    guint progressTimer = 0;
    ~Record() {
        --liveRecords;
        if (handler) handler->CancelInEngine = nullptr;  // nothing left to cancel
        if (progressTimer) g_source_remove(progressTimer);
    }
};

Record* RecordOf(WebKitDownload* download) {
    return static_cast<Record*>(g_object_get_data(G_OBJECT(download), kRecordKey));
}

// Only a download the engine still runs is cancelled: cancelling one that has
// already failed or finished makes the engine act on a transfer it has let go.
void Cancel(Record& record) {
    if (record.ended || record.engineEnded || record.cancelledByUs) return;
    record.cancelledByUs = true;
    webkit_download_cancel(record.download);
}

DownloadAsk* PageOfView(WebKitWebView* view) {
    return view ? static_cast<DownloadAsk*>(g_object_get_data(G_OBJECT(view), kPageKey)) : nullptr;
}

DownloadAsk* PageOf(WebKitDownload* download) {
    return PageOfView(webkit_download_get_web_view(download));
}

// Asks the page for a handler. It runs from the main loop, outside the
// engine's signal, because the page shows a modal dialog; what it holds is
// looked up again afterwards.
gboolean AskPage(gpointer data) {
    auto* download = static_cast<WebKitDownload*>(data);
    Record* record = RecordOf(download);
    DownloadAsk* page = PageOf(download);
    if (record && !record->ended) {
        CefDownloadHandlerRef handler;
        bool result = false;
        if (page && *page) {
            WebKitURIResponse* response = webkit_download_get_response(download);
            const char* mime = response ? webkit_uri_response_get_mime_type(response) : nullptr;
            const auto length = response ? static_cast<std::int64_t>(webkit_uri_response_get_content_length(response)) : 0;
            const char* name = static_cast<const char*>(g_object_get_data(G_OBJECT(download), "velora-suggested"));
            const DownloadAsk ask = *page;  // a copy: the page may go while it answers
            result = ask(mime ? mime : "", name ? name : "", length, handler);
        }
        record = RecordOf(download);
        if (record && !record->ended) {
            if (!result || !handler) {
                Cancel(*record);
            } else {
                record->handler = handler;
                handler->CancelInEngine = [download] {
                    if (Record* r = RecordOf(download)) Cancel(*r);
                };
                record->partial = handler->DestinationFile();
                record->engineFile = record->partial + ".engine";
                gchar* uri = g_filename_to_uri(record->engineFile.c_str(), nullptr, nullptr);
                // A leftover of an earlier run under the engine's name is replaced.
                webkit_download_set_allow_overwrite(download, TRUE);
                webkit_download_set_destination(download, uri ? uri : "");
                g_free(uri);
            }
        }
    }
    g_object_unref(download);
    return G_SOURCE_REMOVE;
}

gboolean DecideDestination(WebKitDownload* download, gchar* suggested, gpointer) {
    g_object_set_data_full(G_OBJECT(download), "velora-suggested", g_strdup(suggested ? suggested : ""), g_free);
    g_idle_add(AskPage, g_object_ref(download));
    return TRUE;  // the destination follows once the page has answered
}

std::string DataFileOf(const Record& record) { return record.engineFile + ".wkdownload"; }

// The engine has made its files: its data file becomes the partial file.
void CreatedDestination(WebKitDownload* download, gchar*, gpointer) {
    Record* record = RecordOf(download);
    if (!record || record->engineFile.empty() || record->ended) return;
    if (std::rename(DataFileOf(*record).c_str(), record->partial.c_str()) != 0) return;
    record->adopted = true;
    std::remove(record->engineFile.c_str());
}

// Tells the handler of the bytes that arrived since it last heard.
void ReportProgress(Record& record) {
    if (!record.handler || record.cancelledByUs) return;
    const guint64 received = webkit_download_get_received_data_length(record.download);
    if (received <= record.reported) return;
    const auto block = static_cast<std::int64_t>(received - record.reported);
    record.reported = received;
    if (record.handler->WriteReceivedData(nullptr, block) == 0) Cancel(record);
}

gboolean ProgressTick(gpointer data) {
    auto* record = static_cast<Record*>(data);
    // A cancellation may let the engine drop the download, and the record with it.
    WebKitDownload* download = WEBKIT_DOWNLOAD(g_object_ref(record->download));
    ReportProgress(*record);
    g_object_unref(download);
    return G_SOURCE_CONTINUE;
}

bool DiskIsFull(const std::string& path) {
    struct statvfs info{};
    const std::string folder = std::filesystem::path(path).parent_path().string();
    if (statvfs(folder.empty() ? "." : folder.c_str(), &info) != 0) return false;
    return static_cast<unsigned long long>(info.f_bavail) * info.f_frsize < kDiskFullBytes;
}

DownloadFailure FailureOf(const Record& record, const GError* error) {
    DownloadFailure failure;
    if (error && error->domain == WEBKIT_DOWNLOAD_ERROR && error->code == WEBKIT_DOWNLOAD_ERROR_NETWORK)
        failure.kind = DownloadFailure::Kind::Network;
    else if (error && error->domain == WEBKIT_DOWNLOAD_ERROR && error->code == WEBKIT_DOWNLOAD_ERROR_DESTINATION)
        failure.kind = DiskIsFull(record.partial) ? DownloadFailure::Kind::DiskFull : DownloadFailure::Kind::Disk;
    return failure;
}

// The engine's final move of a data file that has become the partial file:
// with a known length, every byte is there; without one, the engine's message
// names its data file (no write or network failure does).
bool IsFailedFinalMove(const Record& record, const GError* error) {
    if (!record.adopted || !error || error->domain != WEBKIT_DOWNLOAD_ERROR ||
        error->code != WEBKIT_DOWNLOAD_ERROR_DESTINATION)
        return false;
    WebKitURIResponse* response = webkit_download_get_response(record.download);
    const guint64 length = response ? webkit_uri_response_get_content_length(response) : 0;
    std::error_code ec;
    const auto size = std::filesystem::file_size(record.partial, ec);
    if (ec) return false;
    if (length > 0) return size == length;
    const std::string dataFileName = std::filesystem::path(DataFileOf(record)).filename().string();
    return error->message && std::string(error->message).find(dataFileName) != std::string::npos;
}

void Failed(WebKitDownload* download, GError* error, gpointer) {
    Record* record = RecordOf(download);
    if (record) record->engineEnded = true;
    if (!record || !record->handler || record->cancelledByUs) return;
    if (IsFailedFinalMove(*record, error)) return;  // the normal end, see the top of this file
    record->handler->DownloadFailed(FailureOf(*record, error));
}

void Finished(WebKitDownload* download, gpointer) {
    Record* record = RecordOf(download);
    if (!record || record->ended) return;
    record->engineEnded = true;  // a handler that refuses the last bytes cancels nothing now
    if (record->progressTimer) g_source_remove(record->progressTimer);
    record->progressTimer = 0;
    ReportProgress(*record);
    record->ended = true;
    CefDownloadHandlerRef handler = std::move(record->handler);
    if (!handler) return;
    handler->CancelInEngine = nullptr;
    if (!record->cancelledByUs) {
        // The engine moved its data file to its own destination: the bytes go to the partial file.
        if (!record->adopted && !record->engineFile.empty() && std::filesystem::exists(record->engineFile))
            std::rename(record->engineFile.c_str(), record->partial.c_str());
        // A body the server sent with an error status is no file.
        WebKitURIResponse* response = webkit_download_get_response(download);
        const guint status = response ? webkit_uri_response_get_status_code(response) : 0;
        if (status >= 400) handler->DownloadFailed({DownloadFailure::Kind::ServerStatus, static_cast<int>(status)});
    }
    handler->FinishDownload();
}

void Started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    auto* record = new Record;
    record->download = download;
    g_object_set_data_full(G_OBJECT(download), kRecordKey, record, [](gpointer r) { delete static_cast<Record*>(r); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(DecideDestination), nullptr);
    g_signal_connect(download, "created-destination", G_CALLBACK(CreatedDestination), nullptr);
    // Progress is read by a timer, not per block: nothing of ours runs for each block.
    record->progressTimer = g_timeout_add(kProgressIntervalMs, ProgressTick, record);
    g_signal_connect(download, "failed", G_CALLBACK(Failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(Finished), nullptr);
}

// ---- Downloads of the program's own schemes -------------------------------
// The engine cannot download what a scheme of ours serves (its network side
// never sees those addresses), so such a download runs here: the page is asked
// for a handler as for any download, then a fresh handler of the scheme serves
// the body, which is written into the partial file in large pieces, one piece
// per turn of the main loop at low priority, so the window stays responsive.

constexpr std::size_t kSchemePieceBytes = 1 << 20;

class SchemeDownload : public std::enable_shared_from_this<SchemeDownload> {
public:
    SchemeDownload(WebKitWebView* view, std::string uri, std::string mime, std::int64_t length)
        : view_(WEBKIT_WEB_VIEW(g_object_ref(view))), uri_(std::move(uri)), mime_(std::move(mime)), length_(length) {}
    ~SchemeDownload() {
        if (file_) std::fclose(file_);
        g_object_unref(view_);
    }

    static void Start(std::shared_ptr<SchemeDownload> self) {
        auto* holder = new std::shared_ptr<SchemeDownload>(std::move(self));
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer data) -> gboolean {
                (*static_cast<std::shared_ptr<SchemeDownload>*>(data))->AskPage();
                return G_SOURCE_REMOVE;
            },
            holder, [](gpointer data) { delete static_cast<std::shared_ptr<SchemeDownload>*>(data); });
    }

private:
    class Callback : public CefSchemeHandlerCallback {
    public:
        explicit Callback(std::weak_ptr<SchemeDownload> owner) : owner_(std::move(owner)) {}
        void HeadersAvailable() override {
            if (auto owner = owner_.lock()) owner->BodyAvailable();
        }
        void Cancel() override {
            if (auto owner = owner_.lock()) owner->End(true);
        }

    private:
        std::weak_ptr<SchemeDownload> owner_;
    };

    // The name a browser proposes: the address's last segment, decoded.
    std::string SuggestedName() const {
        std::string path = uri_.substr(0, uri_.find_first_of("?#"));
        path = path.substr(path.rfind('/') + 1);
        gchar* decoded = g_uri_unescape_string(path.c_str(), nullptr);
        std::string name = decoded ? decoded : path;
        g_free(decoded);
        return name;
    }

    void AskPage() {
        DownloadAsk* page = PageOfView(view_);
        if (!page || !*page) return;
        const DownloadAsk ask = *page;  // a copy: the page may go while it answers
        CefDownloadHandlerRef handler;
        if (!ask(mime_, SuggestedName(), length_, handler) || !handler) return;
        handler_ = handler;
        std::weak_ptr<SchemeDownload> weak = weak_from_this();
        handler_->CancelInEngine = [weak] {
            if (auto self = weak.lock()) self->cancelled_ = true;
        };
        file_ = std::fopen(handler_->DestinationFile().c_str(), "r+be");
        source_ = internal::MakeSchemeHandler(uri_);
        if (!file_ || !source_) return Fail(DownloadFailure::Kind::Disk);
        keepAlive_ = shared_from_this();  // until the end, whoever else lets go
        if (!source_->ProcessRequest({uri_, "GET"}, std::make_shared<Callback>(weak_from_this()))) End(true);
    }

    void BodyAvailable() {
        CefResponse response;
        std::int64_t length = -1;
        source_->GetResponseHeaders(response, length);
        if (response.Status >= 400) return Fail(DownloadFailure::Kind::ServerStatus, response.Status);
        buffer_.resize(kSchemePieceBytes);
        g_idle_add_full(
            G_PRIORITY_LOW,
            [](gpointer data) -> gboolean { return (*static_cast<std::shared_ptr<SchemeDownload>*>(data))->CopyPiece(); },
            new std::shared_ptr<SchemeDownload>(shared_from_this()),
            [](gpointer data) { delete static_cast<std::shared_ptr<SchemeDownload>*>(data); });
    }

    gboolean CopyPiece() {
        if (!handler_) return G_SOURCE_REMOVE;
        if (cancelled_) {
            End(true);
            return G_SOURCE_REMOVE;
        }
        std::size_t read = 0;
        if (!source_->ReadResponse(buffer_.data(), buffer_.size(), read)) {
            Fail(DownloadFailure::Kind::Other);
            return G_SOURCE_REMOVE;
        }
        if (read == 0) {
            const bool flushed = std::fflush(file_) == 0;
            if (!flushed) Fail(errno == ENOSPC ? DownloadFailure::Kind::DiskFull : DownloadFailure::Kind::Disk);
            else End(false);
            return G_SOURCE_REMOVE;
        }
        if (std::fwrite(buffer_.data(), 1, read, file_) != read) {
            Fail(errno == ENOSPC ? DownloadFailure::Kind::DiskFull : DownloadFailure::Kind::Disk);
            return G_SOURCE_REMOVE;
        }
        if (handler_->WriteReceivedData(nullptr, static_cast<std::int64_t>(read)) == 0) cancelled_ = true;
        return G_SOURCE_CONTINUE;
    }

    void Fail(DownloadFailure::Kind kind, int status = 0) {
        if (handler_) handler_->DownloadFailed({kind, status});
        End(false);
    }

    void End(bool cancelled) {
        CefDownloadHandlerRef handler = std::move(handler_);
        if (file_) std::fclose(file_);
        file_ = nullptr;
        if (cancelled && source_) source_->Cancel();
        source_.reset();
        if (handler) {
            handler->CancelInEngine = nullptr;
            handler->FinishDownload();
        }
        // The last reference may be this one: let go of it outside this call.
        if (auto self = std::move(keepAlive_)) {
            auto* holder = new std::shared_ptr<SchemeDownload>(std::move(self));
            g_idle_add_full(
                G_PRIORITY_DEFAULT_IDLE, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, holder,
                [](gpointer data) { delete static_cast<std::shared_ptr<SchemeDownload>*>(data); });
        }
    }

    WebKitWebView* view_;
    std::string uri_, mime_;
    std::int64_t length_;
    CefDownloadHandlerRef handler_;
    std::unique_ptr<CefSchemeHandler> source_;
    std::shared_ptr<SchemeDownload> keepAlive_;
    std::vector<char> buffer_;
    std::FILE* file_ = nullptr;
    bool cancelled_ = false;
};

// A response the view cannot show is a download (the engine itself only
// downloads responses marked as attachments).
gboolean DecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_mime_type_supported(response)) return FALSE;
    WebKitURIResponse* answer = webkit_response_policy_decision_get_response(response);
    const char* uri = answer ? webkit_uri_response_get_uri(answer) : nullptr;
    if (uri && internal::MakeSchemeHandler(uri)) {
        const char* mime = webkit_uri_response_get_mime_type(answer);
        const auto length = static_cast<std::int64_t>(webkit_uri_response_get_content_length(answer));
        webkit_policy_decision_ignore(decision);
        SchemeDownload::Start(std::make_shared<SchemeDownload>(view, uri, mime ? mime : "", length));
        return TRUE;
    }
    webkit_policy_decision_download(decision);
    return TRUE;
}

}  // namespace

void DownloadUnshowableResponses(void* webView) {
    g_signal_connect(WEBKIT_WEB_VIEW(webView), "decide-policy", G_CALLBACK(DecidePolicy), nullptr);
}

void SetDownloadPage(void* webView, DownloadAsk ask) {
    g_object_set_data_full(G_OBJECT(webView), kPageKey, ask ? new DownloadAsk(std::move(ask)) : nullptr,
                           [](gpointer p) { delete static_cast<DownloadAsk*>(p); });
}

void RouteDownloads(void* webContext) {
    g_signal_connect(WEBKIT_WEB_CONTEXT(webContext), "download-started", G_CALLBACK(Started), nullptr);
}

}  // namespace cef::detail

int cef::DownloadsInEngine() { return cef::detail::liveRecords; }
