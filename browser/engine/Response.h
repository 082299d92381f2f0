#pragma once
// A response's head as the engine reports it to the page (OnResourceResponse)
// and as a scheme handler of the program fills it in.
#include <string>
#include <utility>
#include <vector>

namespace cef {

class CefResponse {
public:
    int Status = 0;
    std::string StatusText;
    std::string MimeType;
    std::vector<std::pair<std::string, std::string>> Headers;
    // The first header of that name, compared without case; empty when absent.
    std::string GetHeader(const std::string& name) const;
};

}  // namespace cef
