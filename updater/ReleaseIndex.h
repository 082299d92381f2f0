#pragma once
// The signed index of a release: for every file its name (the manifest's own
// bytes), version, size and SHA-256, a serial that only grows from release to
// release, the time the release was made and the time it expires. It is text
// whose detached signature (DER CMS SignedData) lies beside it:
//
//   velora-release-index 1
//   serial <decimal>
//   made <seconds since 1970>
//   expires <seconds since 1970>
//   file <size> <sha256 hex> <version, "-" when none> <name to the end of the line>
//
// Lines end with LF. The same codec writes the index (velora-release) and reads
// it (Ostrig, velora-release --verify).
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace updater {

struct IndexEntry {
    std::string version;  // empty when the file has none
    std::uint64_t size = 0;
    std::string sha256;   // lower-case hex
    bool operator==(const IndexEntry&) const = default;
};

struct ReleaseIndex {
    std::uint64_t serial = 0;
    std::int64_t made = 0, expires = 0;
    std::map<std::string, IndexEntry> files;  // by name
};

inline constexpr std::uint64_t kMaxIndexSize = 4u << 20;

std::string FormatReleaseIndex(const ReleaseIndex& index);
// Nothing, with `error` set, when `text` is not a well-formed index.
std::optional<ReleaseIndex> ParseReleaseIndex(std::string_view text, std::string& error);

// Whether an index whose signature was checked may be used now.
enum class IndexVerdict { Accepted, Expired, NotYetValid, Replayed };
IndexVerdict JudgeIndex(const ReleaseIndex& index, std::int64_t now, std::optional<std::uint64_t> lastAcceptedSerial);

// Whether a downloaded file is the one the index lists.
enum class FileVerdict { Matches, NotListed, SizeDiffers, HashDiffers };
FileVerdict JudgeFile(const ReleaseIndex& index, const std::string& name, std::uint64_t size, const std::string& sha256);

// The serial of the last index this installation accepted, kept in `file`.
std::optional<std::uint64_t> ReadAcceptedSerial(const std::filesystem::path& file);
bool WriteAcceptedSerial(const std::filesystem::path& file, std::uint64_t serial, std::string& error);

// The index's and its signature's addresses beside the manifest's.
std::string IndexUrlBeside(const std::string& manifestUrl);
std::string SignatureUrlBeside(const std::string& manifestUrl);

// SHA-256 computed piece by piece, as a file arrives.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;
    void Update(const void* data, std::size_t size);
    std::string HexDigest();  // ends the stream
    static std::string Of(std::string_view data);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace updater
