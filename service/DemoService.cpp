/*
 * Shared helpers for the demo service's request handlers: each handler logs its request through
 * LogRequest, may add the pupil header with CarryPupil, and answers through Respond. Logged
 * queries have every passwd value masked.
 */
#include "service/DemoService.h"

#include <fstream>
#include <iostream>

namespace demo {
namespace {

// A password in a query is logged as "***".
std::string WithoutPassword(std::string query) {
    for (std::size_t at = query.find("passwd="); at != std::string::npos; at = query.find("passwd=", at + 1)) {
        // Only a passwd= at the start of the query or right after & is a parameter, so a key such
        // as oldpasswd= is left alone.
        if (at > 0 && query[at - 1] != '&') continue;
        const std::size_t start = at + 7;
        const std::size_t end = query.find('&', start);
        // The value runs to the next & or the end, e.g. "user=a&passwd=xy&b=1" becomes
        // "user=a&passwd=***&b=1".
        query.replace(start, (end == std::string::npos ? query.size() : end) - start, "***");
    }
    return query;
}

}  // namespace

void LogRequest(const Options& options, SoupServerMessage* message) {
    GUri* uri = soup_server_message_get_uri(message);
    // Appended piecewise: a chain of + draws GCC 12's false -Wrestrict at -O3.
    std::string line = soup_server_message_get_method(message);
    line += ' ';
    line += g_uri_get_path(uri);
    if (const char* query = g_uri_get_query(uri)) {
        line += '?';
        line += WithoutPassword(query);
    }
    std::cout << line << std::endl;
    if (!options.logFile.empty()) {
        // The log is reopened in append mode for each request, so lines accumulate across requests
        // and runs.
        std::ofstream log(options.logFile, std::ios::app);
        log << line << '\n';
    }
}

void CarryPupil(SoupServerMessage* message, const Options& options) {
    if (options.pupil.empty()) return;
    soup_message_headers_replace(soup_server_message_get_response_headers(message), kPupilHeader,
                                 options.pupil.c_str());
}

void Respond(SoupServerMessage* message, int status, const std::string& contentType, const std::string& body) {
    soup_server_message_set_status(message, status, nullptr);
    // SOUP_MEMORY_COPY makes libsoup keep its own copy, so the caller's string may go away once
    // this returns.
    soup_server_message_set_response(message, contentType.c_str(), SOUP_MEMORY_COPY, body.data(), body.size());
}

}  // namespace demo
