#pragma once
// demo-service: our own stand-in for the school service and the update server,
// spoken to over real HTTP on 127.0.0.1 by the demo, the end-to-end tests and
// the benchmarks. Every request is logged as "METHOD PATH[?QUERY]" so tests can
// check what the programs asked for.
#include <libsoup/soup.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace demo {

struct Options {
    int port = 0;                        // 0: any free port
    std::filesystem::path portFile;      // receives the chosen port
    std::filesystem::path logFile;       // receives one line per request
    std::filesystem::path updateDir;     // manifest and files of the update server
    bool gzip = false;                   // compress update files with gzip
    int redirects = 0;                   // redirect hops before each update file
    std::set<std::string> failingFiles;  // update files answered with 500
    int throttleKiB = 0;                 // update files sent at this many KiB per second (0: at full speed)
    std::filesystem::path holdFile;      // while missing, each update file's last piece trickles a byte at a time
    std::map<std::string, std::string> accounts;  // parent check: pupil account -> parent password
    std::string pupil;                   // the id the school's pages carry in "Content-uV" (empty: none)
    int lockDelayMs = 0;                 // the teacher-lock query answers after this long
};

// The header that carries the pupil's id on the school's pages.
inline constexpr const char* kPupilHeader = "Content-uV";

// Appends one request line to the log and to standard output.
void LogRequest(const Options& options, SoupServerMessage* message);

// Adds the pupil's id header when the service has a pupil.
void CarryPupil(SoupServerMessage* message, const Options& options);

// Answers with a body and content type.
void Respond(SoupServerMessage* message, int status, const std::string& contentType, const std::string& body);

}  // namespace demo
