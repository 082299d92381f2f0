#pragma once
// Inside the engine layer only: sends every download of the engine's context
// to the page that started it.
#include <cstdint>
#include <functional>
#include <string>

#include "browser/engine/Download.h"

namespace cef::detail {

// The page's answer to a download it started: true with a handler takes it.
using DownloadAsk = std::function<bool(const std::string& mimeType, const std::string& fileName,
                                       std::int64_t contentLength, CefDownloadHandlerRef& handler)>;

// `webContext` is the engine's WebKitWebContext.
void RouteDownloads(void* webContext);
// Makes responses that `webView` cannot show into downloads.
void DownloadUnshowableResponses(void* webView);
// The page of `webView` answers its downloads through `ask`; once it is
// cleared (the page is gone), a download of the view that the page has not
// answered yet is cancelled; one it has taken runs on to its end.
void SetDownloadPage(void* webView, DownloadAsk ask);

}  // namespace cef::detail
