// velora-release: makes the update that Ostrig consumes from a folder of
// built files. Every ELF image is signed in the layout Ostrig checks, every
// version is read with the updater's own version reader, and the manifest
// v.php and the folder files/ are written, as demo-service --update-dir
// serves them (or any web server, under the base URL given).
#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/AnsiCodePage.h"
#include "platform/CodeSignature.h"
#include "platform/FileReplacement.h"
#include "release/ReleaseSigning.h"
#include "updater/FileVersionText.h"
#include "updater/ReleaseIndex.h"
#include "updater/UpdateManifest.h"

namespace fs = std::filesystem;

namespace {

// Printed to standard output on --help with exit status 0, and to standard error with status 2
// when the arguments do not parse.
constexpr const char* kUsage =
    "usage: velora-release --input DIR --cert CERT.pem --key KEY.pem --output OUT [--base-url URL]\n"
    "                      [--chain CHAIN.pem] [--codepage GBK] [--key-pass-file F]\n"
    "                      [--serial N] [--valid-days D]\n"
    "       velora-release --verify OUT --ca CA.pem [--subject S] [--codepage GBK]\n"
    "\n"
    "Makes an update for Ostrig from the built files in DIR (every file below it, sub-folders\n"
    "included, as they will lie beside Ostrig):\n"
    "  OUT/files/...  every file; each ELF image signed with CERT and KEY (a certificate with\n"
    "                 the codeSigning usage; CHAIN adds intermediate CA certificates)\n"
    "  OUT/v.php      the manifest: one line \"name|version|URL\" a file, the version read\n"
    "                 from the file's version resource or Velora ELF note (empty when it has\n"
    "                 none: such a file is only installed where it is missing), URL = the base\n"
    "                 URL followed by \"/\" and the file's path\n"
    "\n"
    "  --base-url URL  where OUT/files/ will be served; default \"{base}/update/files\", which\n"
    "                  demo-service --update-dir OUT fills in with its own address\n"
    "  --codepage CP   the code page of the manifest's names (default GBK, as Ostrig reads it)\n"
    "  OUT/index.txt   the release index: every file's name, version, size and SHA-256, the\n"
    "                  serial, the time it was made and its expiry; OUT/index.sig its detached\n"
    "                  signature (DER CMS) by CERT. Ostrig with a trust anchor installs only what\n"
    "                  the index lists, and never an index older than the last it accepted\n"
    "  --serial N       the release's serial; it must grow from release to release (default:\n"
    "                   the time in seconds since 1970)\n"
    "  --valid-days D   how long the index is valid (default 30); the certificate must outlive it\n"
    "  --key-pass-file F  the pass phrase of an encrypted KEY, the first line of F\n"
    "  --verify OUT     checks a published folder as Ostrig would (index signature by a CA of\n"
    "                   CA.pem, signer subject S when given, expiry, every file's size, SHA-256\n"
    "                   and signature) and prints a verdict for each file; exit status 1 if any fails\n"
    "\n"
    "PE images are copied as they are: sign them with Authenticode (osslsigncode) beforehand.\n"
    "Ostrig installs executables only when they chain to its [system] trust_ca_file.\n";

// An empty path means the option was not given; ParseArguments decides from these which mode runs
// and whether the arguments suffice.
struct Options {
    fs::path input, cert, key, chain, output, keyPassFile, verify, ca;
    // The literal "{base}" stays in the manifest's URLs; the usage text says demo-service fills it
    // in with its own address.
    std::string baseUrl = "{base}/update/files";
    std::string codepage = "GBK";
    // An empty serial means main takes the creation time in seconds as the serial; validDays is
    // parsed and range-checked only in main.
    std::string serial, validDays = "30", subject;
};

bool ParseArguments(int argc, char** argv, Options& options) {
    // Each option name maps to the field it fills, so a repeated option simply overwrites the
    // earlier value.
    const std::map<std::string, std::string*> text = {{"--base-url", &options.baseUrl}, {"--codepage", &options.codepage},
                                                      {"--serial", &options.serial},    {"--valid-days", &options.validDays},
                                                      {"--subject", &options.subject}};
    const std::map<std::string, fs::path*> paths = {{"--input", &options.input},   {"--cert", &options.cert},
                                                    {"--key", &options.key},       {"--chain", &options.chain},
                                                    {"--output", &options.output}, {"--key-pass-file", &options.keyPassFile},
                                                    {"--verify", &options.verify}, {"--ca", &options.ca}};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            std::exit(0);
        }
        // Every option except --help takes a value, so a name in the last position fails the whole
        // parse, as does any unknown name.
        if (i + 1 >= argc) return false;
        if (auto t = text.find(arg); t != text.end()) *t->second = argv[++i];
        else if (auto p = paths.find(arg); p != paths.end()) *p->second = argv[++i];
        else return false;
    }
    // Verify mode needs only --verify and --ca; building a release needs --input, --cert, --key
    // and --output, and the other fields keep their defaults.
    if (!options.verify.empty()) return !options.ca.empty();
    return !options.input.empty() && !options.cert.empty() && !options.key.empty() && !options.output.empty();
}

// A file that cannot be opened gives an empty string rather than an error; callers cannot tell it
// from an empty file.
std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WholeNumber(const std::string& text, std::uint64_t& out) {
    // At most 18 digits keeps the value below 10^18, so stoull cannot overflow a uint64_t; signs,
    // blanks and the empty string are rejected, e.g. "30" gives 30 but "+30" or "3 0" fail.
    if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), ::isdigit)) return false;
    out = std::stoull(text);
    return true;
}

// SHA-256 and size of a file, read once in pieces.
bool HashFile(const fs::path& file, std::string& sha256, std::uint64_t& size) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    updater::Sha256Stream hash;
    std::vector<char> buffer(1 << 20);
    size = 0;
    // The final short read sets failbit and eof but still leaves its byte count in gcount, so the
    // last partial piece is hashed and counted too.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto n = static_cast<std::size_t>(in.gcount());
        hash.Update(buffer.data(), n);
        size += n;
    }
    // Only reaching end of file counts as success; a loop that stopped on a read error returns
    // false with sha256 untouched.
    if (!in.eof()) return false;
    sha256 = hash.HexDigest();
    return true;
}

bool WriteWhole(const fs::path& file, const std::string& content, std::string& error) {
    auto out = platform::FileReplacement::Begin(file, error);
    // The content reaches `file` through Begin, Write and Commit in that order; the first step
    // that fails stops the chain and leaves its message in error.
    return out && out->Write(content.data(), content.size(), error) && out->Commit(false, error);
}

// g_get_real_time gives microseconds since 1970; dividing by G_USEC_PER_SEC gives the whole
// seconds the index fields use.
std::int64_t Now() { return static_cast<std::int64_t>(g_get_real_time() / G_USEC_PER_SEC); }

// Checks a published folder as Ostrig would and prints a verdict per file.
int Verify(const Options& options) {
    const fs::path dir = options.verify;
    const std::string indexText = ReadAll(dir / "index.txt");
    const std::string signature = ReadAll(dir / "index.sig");
    const platform::TrustAnchors anchors{options.ca, false, options.subject};
    // The index is checked against CA.pem and the optional subject before it is parsed; an
    // untrusted signature ends verification at once with status 1.
    const platform::SignatureStatus status = platform::VerifyDetachedSignature(indexText, signature, anchors);
    if (status != platform::SignatureStatus::Trusted) {
        std::cout << "FAIL  index.txt: signature " << platform::ToString(status) << "\n";
        return 1;
    }
    std::string error;
    const auto index = updater::ParseReleaseIndex(indexText, error);
    if (!index) {
        std::cout << "FAIL  index.txt: " << error << "\n";
        return 1;
    }
    int failures = 0;
    // Unlike a bad signature or parse error, a rejected age counts as one failure but the files
    // are still checked, so every problem is reported in one run.
    if (updater::JudgeIndex(*index, Now(), std::nullopt) != updater::IndexVerdict::Accepted) {
        std::cout << "FAIL  index.txt: expired or made in the future\n";
        ++failures;
    } else {
        std::cout << "ok    index.txt: serial " << index->serial << "\n";
    }
    std::set<std::string> listed;
    for (const auto& [rawName, entry] : index->files) {
        // Index names are in the selected code page; converting them to UTF-8 gives both the path
        // on disk and the form compared with the folder listing below.
        const std::string name = platform::AnsiCodePage::ToUtf8(rawName);
        listed.insert(name);
        const fs::path file = dir / "files" / name;
        std::string sha256;
        std::uint64_t size = 0;
        std::string verdict;
        // The checks run in order and stop at the first verdict: a name leading out of the folder
        // is never opened, and the costlier signature check runs only on files whose size and hash
        // already match.
        if (!updater::StaysInUpdateFolder(rawName)) verdict = "leads out of the folder";
        else if (!HashFile(file, sha256, size)) verdict = "missing";
        else if (updater::JudgeFile(*index, rawName, size, sha256) != updater::FileVerdict::Matches) verdict = "size or SHA-256 differs from the index";
        else if (platform::DetectExecutableImage(file) != platform::ImageKind::None) {
            // Executable images must chain to the same anchors, and match the same subject, as the
            // index itself.
            const auto image = platform::VerifyCodeSignature(file, anchors);
            if (image != platform::SignatureStatus::Trusted) verdict = std::string("signature ") + platform::ToString(image);
        }
        std::cout << (verdict.empty() ? "ok    " : "FAIL  ") << name << (verdict.empty() ? "" : ": " + verdict) << "\n";
        failures += verdict.empty() ? 0 : 1;
    }
    std::error_code ec;
    // A second pass over files/ flags every regular file the index does not list; a listing error
    // simply ends the pass without a failure.
    for (auto it = fs::recursive_directory_iterator(dir / "files", ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().lexically_relative(dir / "files").generic_string();
        if (it->is_regular_file() && !listed.count(name)) {
            std::cout << "FAIL  " << name << ": not in the index\n";
            ++failures;
        }
    }
    std::cout << (failures ? "the folder does not pass\n" : "the folder passes\n");
    return failures ? 1 : 0;
}

// A manifest field: quoted (a quote doubled) when it holds a blank, a bar, a quote or a control character.
std::string Field(const std::string& text) {
    // Bytes at or below a blank (space and control characters) force quoting, bytes of 0x80 and
    // above stay plain, and the empty string is always quoted, giving "".
    bool plain = !text.empty();
    for (unsigned char c : text) plain = plain && c > ' ' && c != '|' && c != '"';
    if (plain) return text;
    std::string quoted = "\"";
    // Each quote is doubled inside the quotes, e.g. a"b becomes "a""b".
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// Percent-encodes a relative path for the URL, keeping the separators.
std::string UrlPath(const std::string& path) {
    // Slash is passed as an allowed reserved character so separators survive; with allow_utf8
    // FALSE every non-ASCII byte is percent-encoded, e.g. "bin/a b.so" becomes "bin/a%20b.so".
    char* escaped = g_uri_escape_string(path.c_str(), "/", FALSE);
    std::string result = escaped;
    g_free(escaped);
    return result;
}

bool Copy(const fs::path& from, const fs::path& to, std::string& error) {
    auto replacement = platform::FileReplacement::Begin(to, error);
    if (!replacement) return false;
    std::ifstream in(from, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // Only the bytes actually read are written, so the final partial piece is copied exactly;
        // a write failure returns before Commit.
        if (in.gcount() > 0 && !replacement->Write(buffer.data(), static_cast<std::size_t>(in.gcount()), error)) return false;
    }
    // Stopping without reaching end of file means a read error, reported instead of committing a
    // truncated copy.
    if (!in.eof()) {
        error = "cannot read " + from.string();
        return false;
    }
    return replacement->Commit(false, error);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    // Exit status 2 marks a usage error and 1 a failure while working, in both modes.
    if (!ParseArguments(argc, argv, options)) {
        std::cerr << kUsage;
        return 2;
    }
    if (!platform::AnsiCodePage::IsUsable(options.codepage)) {
        std::cerr << "velora-release: unknown code page " << options.codepage << "\n";
        return 2;
    }
    // The code page is selected before either mode runs, so Verify and the release build convert
    // names the same way.
    platform::AnsiCodePage::Select(options.codepage);
    if (!options.verify.empty()) return Verify(options);
    updater::ReleaseIndex index;
    std::uint64_t days = 0;
    index.made = Now();
    // With --serial the text must parse; without it the serial is set to index.made and the comma
    // expression yields false, so no error is reported.
    if (!options.serial.empty() ? !WholeNumber(options.serial, index.serial) : (index.serial = static_cast<std::uint64_t>(index.made), false)) {
        std::cerr << "velora-release: --serial takes a whole number\n";
        return 2;
    }
    // The range bounds the expiry: 30 days gives 2,592,000 seconds and the maximum, 3650, gives
    // 315,360,000 seconds, well within int64_t.
    if (!WholeNumber(options.validDays, days) || days == 0 || days > 3650) {
        std::cerr << "velora-release: --valid-days takes a whole number of days from 1 to 3650\n";
        return 2;
    }
    index.expires = index.made + static_cast<std::int64_t>(days) * 24 * 3600;
    std::string passPhrase;
    if (!options.keyPassFile.empty()) {
        std::ifstream in(options.keyPassFile);
        if (!in || !std::getline(in, passPhrase)) {
            std::cerr << "velora-release: cannot read the pass phrase from " << options.keyPassFile << "\n";
            return 1;
        }
        // A trailing carriage return is dropped so a pass-phrase file with Windows line ends still
        // unlocks the key.
        if (!passPhrase.empty() && passPhrase.back() == '\r') passPhrase.pop_back();
    }
    std::string error;
    const auto signer = release::Signer::Load(options.cert, options.key, options.chain, error, passPhrase);
    if (!signer) {
        std::cerr << "velora-release: " << error << "\n";
        return 1;
    }
    // The certificate is checked against the index's whole lifetime before any file is written, so
    // an unusable certificate leaves OUT untouched.
    if (const std::string problem = signer->ValidityProblem(index.made, index.expires); !problem.empty()) {
        std::cerr << "velora-release: " << problem << "\n";
        return 1;
    }
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(options.input, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Links are reported and left out; disabling pending recursion ensures a link to a folder
        // is never descended into.
        if (it->is_symlink()) {
            std::cerr << "velora-release: skipped the link " << it->path() << "\n";
            it.disable_recursion_pending();
        } else if (it->is_regular_file()) {
            // Paths are stored relative to DIR so the same relative path names the output file,
            // the index entry and the URL.
            files.push_back(it->path().lexically_relative(options.input));
        }
    }
    if (ec) {
        std::cerr << "velora-release: cannot list " << options.input << ": " << ec.message() << "\n";
        return 1;
    }
    // Sorting makes the manifest and index order independent of the order in which the directory
    // is listed.
    std::sort(files.begin(), files.end());

    std::string manifest;
    for (const fs::path& relative : files) {
        const fs::path source = options.input / relative, target = options.output / "files" / relative;
        // The version is read from the source before signing, while the hash below is taken from
        // the written target, so for a signed ELF image the index matches the file as served.
        const std::string version = updater::GetFileVersionText(source);
        const platform::ImageKind kind = platform::DetectExecutableImage(source);
        // Only ELF images are signed here; PE images and every other file are copied byte for
        // byte.
        const bool ok = kind == platform::ImageKind::Elf ? signer->SignElf(source, target, error) : Copy(source, target, error);
        if (!ok) {
            std::cerr << "velora-release: " << error << "\n";
            return 1;
        }
        // Only NotSigned draws the warning; any other status from the check, with empty anchors,
        // passes silently.
        if (kind == platform::ImageKind::Pe && platform::VerifyCodeSignature(source, {}) == platform::SignatureStatus::NotSigned)
            std::cerr << "velora-release: warning: " << relative << " is a PE image without an Authenticode signature\n";
        const std::string name = relative.generic_string();
        const std::string rawName = platform::AnsiCodePage::FromUtf8(name);
        // Both index and manifest are line-based, so a name holding CR or LF, after conversion to
        // the code page, would split a record.
        if (rawName.find_first_of("\r\n") != std::string::npos) {
            std::cerr << "velora-release: the name " << name << " holds a line break\n";
            return 1;
        }
        // Size and hash start empty and are filled by HashFile from the target just written.
        updater::IndexEntry entry{version, 0, {}};
        if (!HashFile(target, entry.sha256, entry.size)) {
            std::cerr << "velora-release: cannot read " << target << "\n";
            return 1;
        }
        index.files[rawName] = entry;
        // For example "bin/a b.so" with version 1.2 and the default base gives "bin/a b.so"
        // quoted, then 1.2, then {base}/update/files/bin/a%20b.so unquoted, joined by bars and
        // ended with CRLF.
        manifest += Field(rawName) + "|" + version + "|" + Field(options.baseUrl + "/" + UrlPath(name)) + "\r\n";
        std::cout << (kind == platform::ImageKind::Elf ? "signed  " : "copied  ") << name << "  "
                  << (version.empty() ? "(no version)" : version) << "\n";
    }
    // The index and its signature first: a manifest is never served without them.
    const std::string indexText = updater::FormatReleaseIndex(index);
    std::string signature;
    // The writes short-circuit: a signing or write failure leaves its message in error and skips
    // every later write, so v.php is written only after index.txt and index.sig.
    if (!signer->SignDetached(indexText, signature, error) || !WriteWhole(options.output / "index.txt", indexText, error) ||
        !WriteWhole(options.output / "index.sig", signature, error) ||
        !WriteWhole(options.output / "v.php", manifest, error)) {
        std::cerr << "velora-release: " << error << "\n";
        return 1;
    }
    std::cout << "wrote " << (options.output / "index.txt").string() << " (serial " << index.serial << ", valid "
              << days << " days) and its signature index.sig\n";
    std::cout << "wrote " << (options.output / "v.php").string() << " (" << files.size() << " files)\n";
    return 0;
}
