/*
 * Writes and reads the release index text, judges a parsed index and downloaded files against it,
 * and keeps the last accepted serial in a small file. Parsing walks LF-ended lines: the header
 * must come first, then keyed lines in any order, with file lines going through ParseFileLine into
 * the name-keyed map. Sha256Stream keeps its OpenSSL digest context behind a hidden struct, and
 * its lower-case hex output is what IsHex64 demands, so JudgeFile can compare hashes as plain
 * strings.
 */
#include "updater/ReleaseIndex.h"

#include <openssl/evp.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <charconv>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/FileReplacement.h"
#include "platform/Hex.h"

namespace updater {
namespace {

constexpr std::string_view kHeader = "velora-release-index 1";

bool ParseNumber(std::string_view text, std::uint64_t& out) {
    // Nineteen digits at most means the largest accepted value, 9999999999999999999, still fits in
    // 64 bits, so from_chars cannot overflow here.
    if (text.empty() || text.size() > 19) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// Upper-case digits are refused so that a listed hash equals, byte for byte, the lower-case text
// HexDigest produces.
bool IsHex64(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c))) return false;
    return true;
}

// Splits off the text up to the next blank.
std::string_view Word(std::string_view& rest) {
    const auto blank = rest.find(' ');
    std::string_view word = rest.substr(0, blank);
    // With no blank left, the whole remainder was the word and nothing is left over.
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    return word;
}

bool ParseFileLine(std::string_view rest, ReleaseIndex& index, std::string& error) {
    std::uint64_t size = 0;
    // Only the first three words are split off; the name is everything after the third blank and
    // may itself hold blanks.
    const std::string_view sizeText = Word(rest), hash = Word(rest), version = Word(rest);
    if (!ParseNumber(sizeText, size) || !IsHex64(hash) || version.empty() || rest.empty()) {
        error = "a file line is damaged";
        return false;
    }
    IndexEntry entry{version == "-" ? std::string() : std::string(version), size, std::string(hash)};
    // The map key is the name, so a second line for the same name fails the emplace and the whole
    // index is refused.
    if (!index.files.emplace(std::string(rest), std::move(entry)).second) {
        error = "a file is listed twice";
        return false;
    }
    return true;
}

}  // namespace

struct Sha256Stream::Context {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

Sha256Stream::Sha256Stream() : context_(std::make_unique<Context>()) {
    EVP_DigestInit_ex(context_->md.get(), EVP_sha256(), nullptr);
}
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::Update(const void* data, std::size_t size) { EVP_DigestUpdate(context_->md.get(), data, size); }

std::string Sha256Stream::HexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed finish yields the empty text, which can never equal a listed 64-character hash.
    if (EVP_DigestFinal_ex(context_->md.get(), digest, &length) != 1) return {};
    return platform::LowerHex(digest, length);
}

std::string Sha256Stream::Of(std::string_view data) {
    Sha256Stream stream;
    stream.Update(data.data(), data.size());
    return stream.HexDigest();
}

std::string FormatReleaseIndex(const ReleaseIndex& index) {
    std::ostringstream out;
    // The map keeps names sorted, so the same index always formats to the same bytes, which
    // matters for a detached signature.
    out << kHeader << "\nserial " << index.serial << "\nmade " << index.made << "\nexpires " << index.expires << "\n";
    for (const auto& [name, entry] : index.files)
        out << "file " << entry.size << ' ' << entry.sha256 << ' ' << (entry.version.empty() ? "-" : entry.version)
            << ' ' << name << "\n";
    return out.str();
}

std::optional<ReleaseIndex> ParseReleaseIndex(std::string_view text, std::string& error) {
    if (text.size() > kMaxIndexSize) {
        error = "the index is too large";
        return std::nullopt;
    }
    ReleaseIndex index;
    bool header = false, serial = false, made = false, expires = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        // The last line must end with LF too; text with a trailing fragment is refused rather than
        // partly read.
        if (end == std::string_view::npos) {
            error = "the index does not end with a line break";
            return std::nullopt;
        }
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (!header) {
            header = line == kHeader;
            if (!header) {
                error = "not a release index";
                return std::nullopt;
            }
            continue;
        }
        std::string_view rest = line;
        const std::string_view key = Word(rest);
        std::uint64_t number = 0;
        bool ok = true;
        // Each of the three numbers once; a time beyond the int64 range is damage.
        auto once = [&](bool& seen) {
            // A repeated key fails here: a second "serial" line sees seen already true, so ok
            // becomes false and no later branch resets it.
            ok = !seen && ParseNumber(rest, number) && number <= static_cast<std::uint64_t>(INT64_MAX);
            seen = true;
            return ok;
        };
        if (key == "file") ok = ParseFileLine(rest, index, error);
        else if (key == "serial" && once(serial)) index.serial = number;
        else if (key == "made" && once(made)) index.made = static_cast<std::int64_t>(number);
        else if (key == "expires" && once(expires)) index.expires = static_cast<std::int64_t>(number);
        else if (key != "serial" && key != "made" && key != "expires") ok = false;
        if (!ok) {
            // An error already set by ParseFileLine is kept; only otherwise is the generic message
            // built.
            if (error.empty()) error = "the index line \"" + std::string(key) + "\" is damaged";
            return std::nullopt;
        }
    }
    if (!header || !serial || !made || !expires) {
        error = "the index lacks its header, serial or times";
        return std::nullopt;
    }
    return index;
}

IndexVerdict JudgeIndex(const ReleaseIndex& index, std::int64_t now, std::optional<std::uint64_t> lastAcceptedSerial) {
    // An equal serial is accepted, so the same index may be fetched again.
    if (lastAcceptedSerial && index.serial < *lastAcceptedSerial) return IndexVerdict::Replayed;
    if (now >= index.expires) return IndexVerdict::Expired;
    // A clock a little behind the publisher's is no reason to refuse.
    if (index.made > now + 24 * 3600) return IndexVerdict::NotYetValid;
    return IndexVerdict::Accepted;
}

FileVerdict JudgeFile(const ReleaseIndex& index, const std::string& name, std::uint64_t size, const std::string& sha256) {
    const auto entry = index.files.find(name);
    if (entry == index.files.end()) return FileVerdict::NotListed;
    if (entry->second.size != size) return FileVerdict::SizeDiffers;
    if (entry->second.sha256 != sha256) return FileVerdict::HashDiffers;
    return FileVerdict::Matches;
}

std::optional<std::uint64_t> ReadAcceptedSerial(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string text;
    // Only the first line is read; an empty or unreadable file gives no serial.
    if (!in || !std::getline(in, text)) return std::nullopt;
    std::uint64_t serial = 0;
    if (!ParseNumber(text, serial)) return std::nullopt;
    return serial;
}

bool WriteAcceptedSerial(const std::filesystem::path& file, std::uint64_t serial, std::string& error) {
    const std::string text = std::to_string(serial) + "\n";
    auto out = platform::FileReplacement::Begin(file, error);
    return out && out->Write(text.data(), text.size(), error) && out->Commit(false, error);
}

namespace {
// The name replaces everything after the last slash, so "a/b/manifest" gives "a/b/index.txt", and
// an address without a slash gives the bare name.
std::string Beside(const std::string& manifestUrl, const char* name) {
    const auto slash = manifestUrl.rfind('/');
    return (slash == std::string::npos ? std::string() : manifestUrl.substr(0, slash + 1)) + name;
}
}  // namespace

std::string IndexUrlBeside(const std::string& manifestUrl) { return Beside(manifestUrl, "index.txt"); }
std::string SignatureUrlBeside(const std::string& manifestUrl) { return Beside(manifestUrl, "index.sig"); }

}  // namespace updater
