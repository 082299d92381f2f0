// Downloads of the engine: WebKit reports them per web context; each goes to
// the page of the view that started it, which answers with a handler.
// The destination is only ever the handler's partial file, chosen in
// "decide-destination", so the engine never saves a file on its own: a
// download that no page takes is cancelled.
#include <webkit2/webkit2.h>

#include "browser/engine/Download.h"
#include "browser/engine/DownloadRouting.h"

namespace cef::detail {
namespace {

constexpr const char* kRecordKey = "velora-download";
constexpr const char* kPageKey = "velora-download-page";

// What the layer keeps for one download; it lives as long as the download object.
struct Record {
    WebKitDownload* download = nullptr;  // not counted: the record goes with it
    CefDownloadHandlerRef handler;
    bool ended = false;
    bool cancelledByUs = false;
};

Record* RecordOf(WebKitDownload* download) {
    return static_cast<Record*>(g_object_get_data(G_OBJECT(download), kRecordKey));
}

void Cancel(Record& record) {
    if (record.ended || record.cancelledByUs) return;
    record.cancelledByUs = true;
    webkit_download_cancel(record.download);
}

DownloadAsk* PageOf(WebKitDownload* download) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    return view ? static_cast<DownloadAsk*>(g_object_get_data(G_OBJECT(view), kPageKey)) : nullptr;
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
                gchar* uri = g_filename_to_uri(handler->DestinationFile().c_str(), nullptr, nullptr);
                // The handler has made the partial file; the engine writes over it.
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

void ReceivedData(WebKitDownload* download, guint64 length, gpointer) {
    Record* record = RecordOf(download);
    if (!record || !record->handler || record->cancelledByUs || length == 0) return;
    if (record->handler->WriteReceivedData(nullptr, static_cast<std::int64_t>(length)) == 0) Cancel(*record);
}

void Failed(WebKitDownload* download, GError* error, gpointer) {
    Record* record = RecordOf(download);
    if (!record || !record->handler || record->cancelledByUs) return;
    record->handler->DownloadFailed(error && error->message ? error->message : "the download failed");
}

void Finished(WebKitDownload* download, gpointer) {
    Record* record = RecordOf(download);
    if (!record || record->ended) return;
    record->ended = true;
    CefDownloadHandlerRef handler = std::move(record->handler);
    if (!handler) return;
    handler->CancelInEngine = nullptr;
    handler->FinishDownload();
}

void Started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    auto* record = new Record;
    record->download = download;
    g_object_set_data_full(G_OBJECT(download), kRecordKey, record, [](gpointer r) { delete static_cast<Record*>(r); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(DecideDestination), nullptr);
    g_signal_connect(download, "received-data", G_CALLBACK(ReceivedData), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(Failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(Finished), nullptr);
}

// A response the view cannot show is a download (the engine itself only
// downloads responses marked as attachments).
gboolean DecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_mime_type_supported(response)) return FALSE;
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
