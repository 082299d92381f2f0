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
#include <string>
#include <vector>

#include "platform/AnsiCodePage.h"
#include "platform/CodeSignature.h"
#include "platform/FileReplacement.h"
#include "release/ReleaseSigning.h"
#include "updater/FileVersionText.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: velora-release --input DIR --cert CERT.pem --key KEY.pem --output OUT [--base-url URL]\n"
    "                      [--chain CHAIN.pem] [--codepage GBK]\n"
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
    "\n"
    "PE images are copied as they are: sign them with Authenticode (osslsigncode) beforehand.\n"
    "Ostrig installs executables only when they chain to its [system] trust_ca_file.\n";

struct Options {
    fs::path input, cert, key, chain, output;
    std::string baseUrl = "{base}/update/files";
    std::string codepage = "GBK";
};

bool ParseArguments(int argc, char** argv, Options& options) {
    const std::map<std::string, std::string*> text = {{"--base-url", &options.baseUrl}, {"--codepage", &options.codepage}};
    const std::map<std::string, fs::path*> paths = {{"--input", &options.input},   {"--cert", &options.cert},
                                                    {"--key", &options.key},       {"--chain", &options.chain},
                                                    {"--output", &options.output}};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            std::exit(0);
        }
        if (i + 1 >= argc) return false;
        if (auto t = text.find(arg); t != text.end()) *t->second = argv[++i];
        else if (auto p = paths.find(arg); p != paths.end()) *p->second = argv[++i];
        else return false;
    }
    return !options.input.empty() && !options.cert.empty() && !options.key.empty() && !options.output.empty();
}

// A manifest field: quoted (a quote doubled) when it holds a blank, a bar, a quote or a control character.
std::string Field(const std::string& text) {
    bool plain = !text.empty();
    for (unsigned char c : text) plain = plain && c > ' ' && c != '|' && c != '"';
    if (plain) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// Percent-encodes a relative path for the URL, keeping the separators.
std::string UrlPath(const std::string& path) {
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
        if (in.gcount() > 0 && !replacement->Write(buffer.data(), static_cast<std::size_t>(in.gcount()), error)) return false;
    }
    if (!in.eof()) {
        error = "cannot read " + from.string();
        return false;
    }
    return replacement->Commit(false, error);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseArguments(argc, argv, options)) {
        std::cerr << kUsage;
        return 2;
    }
    if (!platform::AnsiCodePage::IsUsable(options.codepage)) {
        std::cerr << "velora-release: unknown code page " << options.codepage << "\n";
        return 2;
    }
    platform::AnsiCodePage::Select(options.codepage);
    std::string error;
    const auto signer = release::Signer::Load(options.cert, options.key, options.chain, error);
    if (!signer) {
        std::cerr << "velora-release: " << error << "\n";
        return 1;
    }
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(options.input, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_symlink()) {
            std::cerr << "velora-release: skipped the link " << it->path() << "\n";
            it.disable_recursion_pending();
        } else if (it->is_regular_file()) {
            files.push_back(it->path().lexically_relative(options.input));
        }
    }
    if (ec) {
        std::cerr << "velora-release: cannot list " << options.input << ": " << ec.message() << "\n";
        return 1;
    }
    std::sort(files.begin(), files.end());

    std::string manifest;
    for (const fs::path& relative : files) {
        const fs::path source = options.input / relative, target = options.output / "files" / relative;
        const std::string version = updater::GetFileVersionText(source);
        const platform::ImageKind kind = platform::DetectExecutableImage(source);
        const bool ok = kind == platform::ImageKind::Elf ? signer->SignElf(source, target, error) : Copy(source, target, error);
        if (!ok) {
            std::cerr << "velora-release: " << error << "\n";
            return 1;
        }
        if (kind == platform::ImageKind::Pe && platform::VerifyCodeSignature(source, {}) == platform::SignatureStatus::NotSigned)
            std::cerr << "velora-release: warning: " << relative << " is a PE image without an Authenticode signature\n";
        const std::string name = relative.generic_string();
        manifest += Field(platform::AnsiCodePage::FromUtf8(name)) + "|" + version + "|" +
                    Field(options.baseUrl + "/" + UrlPath(name)) + "\r\n";
        std::cout << (kind == platform::ImageKind::Elf ? "signed  " : "copied  ") << name << "  "
                  << (version.empty() ? "(no version)" : version) << "\n";
    }
    auto out = platform::FileReplacement::Begin(options.output / "v.php", error);
    if (!out || !out->Write(manifest.data(), manifest.size(), error) || !out->Commit(false, error)) {
        std::cerr << "velora-release: " << error << "\n";
        return 1;
    }
    std::cout << "wrote " << (options.output / "v.php").string() << " (" << files.size() << " files)\n";
    return 0;
}
