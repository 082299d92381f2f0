#pragma once
// Deployment settings shared by both programs: host names, search hosts, the
// stand-ins for the Windows directory and code page, the updater's trust
// anchors and file size bound, and the drive table of "dcef" addresses. Read from deploy.ini
// beside the program, or from the file VELORA_DEPLOY names. Missing keys take
// the built-in defaults; a value that cannot be used is an error, so a program
// never starts on half a configuration.
//
// Lines read as in the profile files (platform/IniLine.h), with these rules of
// the settings file's own: a UTF-8 byte-order mark is skipped and the rest is
// UTF-8; lines that start with ';' or '#' are comments, and so is what follows
// a ';' or '#' after a blank in a value; a section's header ends with its first
// ']'; a line that is neither a section, a key nor a comment is an error;
// section and key names are matched exactly; quotes are part of a value;
// unknown keys are ignored.
#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

class DeployError : public std::runtime_error {
public:
    DeployError(std::filesystem::path file, std::string key, const std::string& what);
    const std::filesystem::path& File() const { return file_; }
    const std::string& Key() const { return key_; }

private:
    std::filesystem::path file_;
    std::string key_;
};

struct DeploySettings {
    std::string webHost = "www.kelvane.cn";
    std::string mobileHost = "m.kelvane.cn";
    std::string updateHost = "update.kelvane.cn";
    // More hosts of the school service whose "Content-uV" header counts (web
    // and mobile host always do); "host" or "host:port", listed with commas or blanks.
    std::vector<std::string> lockHeaderHosts;
    std::string baiduHost = "www.baidu.com";
    std::string googleHost = "www.google.com";
    std::string bingHost = "cn.bing.com";
    std::string sosoHost = "www.soso.com";
    std::filesystem::path systemDir;  // default: $XDG_CONFIG_HOME/velora
    std::string ansiCodepage = "GBK";
    std::filesystem::path trustCaFile;  // CAs (PEM) that sign updates of executables; empty: none
    bool trustSystemStore = false;      // the system store's CAs sign updates too
    std::string signerSubject;          // when set, the signing certificate's subject must match
    std::string signerKeySha256;        // when set, the SHA-256 (hex) of the signer's public key must match
    std::uint64_t maxFileMib = 2048;    // the largest file (decoded) the updater accepts
    std::map<char, std::filesystem::path> drives{{'c', "/"}};
    std::filesystem::path sourceFile;  // the file read, empty when none was

    // Reads the settings file the environment or the program's folder names.
    // Throws DeployError naming the file and key when a value cannot be used.
    static DeploySettings Load();
    // Reads one file; a missing file gives the defaults unless it must exist.
    static DeploySettings LoadFile(const std::filesystem::path& file, bool mustExist);
    // Parses settings text as if read from `file`.
    static DeploySettings Parse(const std::string& text, const std::filesystem::path& file);

    // The settings in force for this process (the defaults until Install).
    static const DeploySettings& Current();
    // Makes these settings current and selects their code page.
    static void Install(DeploySettings settings);
};

// "host" or "host:port" with a plain DNS name or IPv4 address and a port of 1 to 65535.
bool IsUsableHost(const std::string& host);

}  // namespace platform
