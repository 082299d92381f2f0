#pragma once
// The digests of a file taken while its bytes arrive, so that an image's
// signature can be checked without reading the file again: the SHA-256 of the
// whole file, and the SHA-256 of what an image's signature covers (ELF: the
// content before the appended signature; PE: the image without its checksum
// field, its certificate-table entry and the table). The signature itself is
// kept from the arriving bytes: the last bytes of an ELF image (a bounded
// window, large enough for the signatures releases carry), the certificate
// table of a PE image. What the stream cannot keep (a larger signature, a PE
// header beyond the first 64 KiB) is left to the check that reads the file.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CodeSignature.h"
#include "platform/OpenSslOwners.h"
#include "platform/SignatureTrailer.h"

namespace platform {

// The largest signature (ELF) or certificate table (PE) accepted.
inline constexpr std::uint64_t kMaxSignatureSize = 1u << 20;
// How many of an ELF image's last bytes the stream keeps for its signature.
inline constexpr std::size_t kKeptElfTail = (64u << 10) + kSignatureTrailerSize;
// How many of a PE image's first bytes the stream reads its layout from.
inline constexpr std::size_t kKeptPeHead = 64u << 10;

// Where a PE image's Authenticode digest skips: the checksum field, the
// certificate table's data-directory entry, and the table at the end.
struct PeLayout {
    std::uint64_t checksumAt = 0;
    std::uint64_t certEntryAt = 0;
    std::uint32_t certOffset = 0;  // file offset of the certificate table
    std::uint32_t certSize = 0;
};

// Reads `count` bytes at `offset`; false when they are not all there.
using ReadAt = std::function<bool(std::uint64_t offset, void* out, std::size_t count)>;
// The layout of a PE image of `size` bytes, or nothing when its headers are damaged.
std::optional<PeLayout> ReadPeLayout(const ReadAt& read, std::uint64_t size);

// The digest `state` ends in after `extra` more bytes; `state` itself is
// left as it is, so that more may still be added to it. Empty on failure.
std::vector<unsigned char> FinishedCopy(const EVP_MD_CTX* state, std::string_view extra = {});

// What a stream gathered by the end of a file.
struct StreamedImage {
    enum class Signature {
        Absent,     // no signature: not an image, or an image without one
        Malformed,  // a trailer or table that no signed image has
        NotKept,    // a signature the stream could not keep: the file must be read
        Kept,       // `signature` and `contentDigest` hold what the check needs
    };
    ImageKind kind = ImageKind::None;
    std::uint64_t size = 0;
    std::string fileSha256;  // lower-case hex, of the whole file
    Signature signature = Signature::Absent;
    std::string signatureBytes;  // ELF: the PKCS#7 DER; PE: the certificate table
    // The SHA-256 state after the signed content, not finalised, so that the
    // PKCS#7 check can finish it as if it had read the content itself.
    openssl::MdCtxPtr contentDigest;
};

class ImageDigestStream {
public:
    // `keptElfTail` (at least the trailer's size) bounds what is kept of an ELF image's end.
    explicit ImageDigestStream(std::size_t keptElfTail = kKeptElfTail);
    ~ImageDigestStream();
    ImageDigestStream(const ImageDigestStream&) = delete;
    ImageDigestStream& operator=(const ImageDigestStream&) = delete;

    void Update(const void* data, std::size_t size);
    // Ends the stream: nothing more may be added.
    StreamedImage Finish();

private:
    void Decide();
    void FeedElf(const char* data, std::size_t size);
    void FeedPe(const char* data, std::size_t size);
    void FeedPeRanges(std::uint64_t offset, const char* data, std::size_t size);
    bool ParsePeHead(std::uint64_t size);
    void FinishElf(StreamedImage& out);
    void FinishPe(StreamedImage& out);

    std::size_t keptElfTail_;
    ImageKind kind_ = ImageKind::None;
    bool decided_ = false;
    std::uint64_t size_ = 0;
    std::string head_;  // the first bytes, until the kind (PE: the layout) is known
    openssl::MdCtxPtr file_;     // ELF: everything before the kept tail; otherwise everything
    openssl::MdCtxPtr content_;  // PE: the Authenticode digest so far
    std::string tail_;           // ELF: the last bytes, from `tailStart_`
    std::size_t tailStart_ = 0;
    std::optional<PeLayout> pe_;
    bool peUnreadable_ = false;  // the layout is not within the first bytes
    std::uint64_t peFed_ = 0;    // PE: how many bytes went through the ranges
    std::string table_;          // PE: the certificate table so far
};

}  // namespace platform
