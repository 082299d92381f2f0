#pragma once
// Inside the engine layer only: sends every download of the engine's context
// to the page that started it.
namespace cef::detail {

// `webContext` is the engine's WebKitWebContext.
void RouteDownloads(void* webContext);
// Makes responses that `webView` cannot show into downloads.
void DownloadUnshowableResponses(void* webView);

}  // namespace cef::detail
