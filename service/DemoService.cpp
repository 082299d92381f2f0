#include "service/DemoService.h"

#include <fstream>
#include <iostream>

namespace demo {

void LogRequest(const Options& options, SoupServerMessage* message) {
    GUri* uri = soup_server_message_get_uri(message);
    std::string line = std::string(soup_server_message_get_method(message)) + " " + g_uri_get_path(uri);
    if (const char* query = g_uri_get_query(uri)) line += std::string("?") + query;
    std::cout << line << std::endl;
    if (!options.logFile.empty()) {
        std::ofstream log(options.logFile, std::ios::app);
        log << line << '\n';
    }
}

void Respond(SoupServerMessage* message, int status, const std::string& contentType, const std::string& body) {
    soup_server_message_set_status(message, status, nullptr);
    soup_server_message_set_response(message, contentType.c_str(), SOUP_MEMORY_COPY, body.data(), body.size());
}

}  // namespace demo
