/*
 * Streams a file's bytes into SHA-256 digests while working out, from its first four bytes,
 * whether it is an ELF image, a PE image or neither. Update collects those bytes in head_, and
 * Decide then picks a path. For ELF, the bytes pass through a sliding tail window, and only the
 * bytes leaving it go into file_. For PE, all bytes go into file_; once the first kKeptPeHead
 * bytes give a PeLayout, they also go through FeedPeRanges into content_ and table_. Finish comes
 * after the last Update and finalises copies, so the contexts are not finalised in place.
 */
#include "platform/ImageDigest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "platform/Hex.h"

namespace platform {
namespace {

constexpr std::size_t kKindBytes = 4;  // enough to tell "MZ" and "\x7fELF"

// Reads `width` bytes little-endian, starting from the last byte: bytes 4C 01 with width 2 give
// 0x014C.
std::uint32_t Le(const unsigned char* p, int width) {
    std::uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

openssl::MdCtxPtr NewSha256() {
    openssl::MdCtxPtr ctx(EVP_MD_CTX_new());
    // A context that fails to initialise becomes null; Hash skips it and FinishedCopy turns it
    // into an empty digest.
    if (ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) ctx.reset();
    return ctx;
}

void Hash(EVP_MD_CTX* ctx, const void* data, std::size_t size) {
    if (ctx && size > 0) EVP_DigestUpdate(ctx, data, size);
}

// Finishes a copy, so `ctx` can still be copied afterwards, as FinishElf does with file_ after
// taking the file hash.
std::string HexOfCopy(const EVP_MD_CTX* ctx, std::string_view extra) {
    const std::vector<unsigned char> digest = FinishedCopy(ctx, extra);
    return LowerHex(digest.data(), digest.size());
}

}  // namespace

std::vector<unsigned char> FinishedCopy(const EVP_MD_CTX* state, std::string_view extra) {
    openssl::MdCtxPtr copy(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Any failure, including a null `state`, gives an empty vector rather than a partial digest.
    if (!state || !copy || EVP_MD_CTX_copy_ex(copy.get(), state) != 1 ||
        EVP_DigestUpdate(copy.get(), extra.data(), extra.size()) != 1 ||
        EVP_DigestFinal_ex(copy.get(), digest, &length) != 1)
        return {};
    return {digest, digest + length};
}

std::optional<PeLayout> ReadPeLayout(const ReadAt& read, std::uint64_t size) {
    unsigned char dos[64];
    if (size < sizeof dos || !read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return std::nullopt;
    // The 32-bit field at 0x3C gives the offset of the "PE\0\0" signature, and the optional header
    // starts 24 bytes after that signature.
    const std::uint32_t pe = Le(dos + 0x3C, 4);
    unsigned char header[24 + 2];
    if (std::uint64_t{pe} + sizeof header > size || !read(pe, header, sizeof header)) return std::nullopt;
    if (std::memcmp(header, "PE\0\0", 4) != 0) return std::nullopt;
    const std::uint64_t optional = std::uint64_t{pe} + 24;
    const std::uint32_t magic = Le(header + 24, 2);
    // The magic decides where the data directories start: 112 bytes in for 0x20B, 96 for 0x10B;
    // any other magic leaves dirs equal to optional and is refused.
    const std::uint64_t dirs = optional + (magic == 0x20B ? 112 : magic == 0x10B ? 96 : 0);
    if (dirs == optional) return std::nullopt;
    unsigned char count[4], entry[8];
    // The count just before the directories must reach index 4, whose 8-byte entry is read as
    // offset and size.
    if (!read(dirs - 4, count, 4) || Le(count, 4) < 5 || !read(dirs + 4 * 8, entry, 8)) return std::nullopt;
    PeLayout layout{optional + 64, dirs + 4 * 8, Le(entry, 4), Le(entry + 4, 4)};
    if (layout.certEntryAt + 8 > size) return std::nullopt;
    return layout;
}

// The window is never smaller than the trailer, so FinishElf always finds a whole trailer in the
// kept bytes of a file at least that long.
ImageDigestStream::ImageDigestStream(std::size_t keptElfTail)
    : keptElfTail_(std::max(keptElfTail, kSignatureTrailerSize)), file_(NewSha256()) {}

ImageDigestStream::~ImageDigestStream() = default;

void ImageDigestStream::Update(const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    size_ += size;
    if (!decided_) {
        // The first kKindBytes may arrive split over several calls; nothing is hashed until all of
        // them are in.
        const std::size_t take = std::min(size, kKindBytes - head_.size());
        head_.append(p, take);
        p += take;
        size -= take;
        if (head_.size() < kKindBytes) return;
        Decide();
    }
    switch (kind_) {
        case ImageKind::Elf: return FeedElf(p, size);
        case ImageKind::Pe: return FeedPe(p, size);
        case ImageKind::None: return Hash(file_.get(), p, size);
    }
}

// The kind is known from the first bytes; they go through the kind's path.
void ImageDigestStream::Decide() {
    decided_ = true;
    kind_ = DetectExecutableImage(std::string_view(head_));
    // head_ is emptied before the bytes are fed on, because FeedPe reuses it to gather the PE
    // head.
    std::string head = std::move(head_);
    head_.clear();
    switch (kind_) {
        case ImageKind::Elf: return FeedElf(head.data(), head.size());
        case ImageKind::Pe:
            content_ = NewSha256();
            return FeedPe(head.data(), head.size());
        case ImageKind::None: return Hash(file_.get(), head.data(), head.size());
    }
}

// Everything but the last `keptElfTail_` bytes is hashed as it passes; the
// tail waits for the end, where the trailer says where the content stops.
void ImageDigestStream::FeedElf(const char* data, std::size_t size) {
    // A chunk at least as large as the window replaces it: the old kept bytes are hashed first,
    // then all of the chunk but its last keptElfTail_ bytes, keeping file order.
    if (size >= keptElfTail_) {
        Hash(file_.get(), tail_.data() + tailStart_, tail_.size() - tailStart_);
        Hash(file_.get(), data, size - keptElfTail_);
        tail_.assign(data + size - keptElfTail_, keptElfTail_);
        tailStart_ = 0;
        return;
    }
    const std::size_t kept = tail_.size() - tailStart_;
    // Only the overflow leaves the window. With a 10-byte window holding 8 bytes and 5 arriving, 3
    // are hashed, tailStart_ becomes 3 and 10 stay kept.
    const std::size_t leaving = kept + size > keptElfTail_ ? kept + size - keptElfTail_ : 0;
    Hash(file_.get(), tail_.data() + tailStart_, leaving);
    tailStart_ += leaving;
    // Moved to the front once the hashed part is as large as the window, so
    // that each byte is copied a bounded number of times.
    if (tailStart_ >= keptElfTail_) {
        tail_.erase(0, tailStart_);
        tailStart_ = 0;
    }
    tail_.append(data, size);
}

void ImageDigestStream::FeedPe(const char* data, std::size_t size) {
    Hash(file_.get(), data, size);
    // The head is gathered before any of it reaches content_, because the ranges depend on the
    // layout.
    if (!pe_ && !peUnreadable_) {
        const std::size_t take = std::min(size, kKeptPeHead - head_.size());
        head_.append(data, take);
        data += take;
        size -= take;
        if (head_.size() < kKeptPeHead) return;
        // The file is larger than the head, whose bytes are all there is to read from.
        if (!ParsePeHead(std::numeric_limits<std::uint64_t>::max())) {
            // Without a layout no Authenticode digest is taken; only file_ keeps growing, and
            // FinishPe reports NotKept.
            peUnreadable_ = true;
            head_.clear();
            return;
        }
        FeedPeRanges(0, head_.data(), head_.size());
        head_.clear();
    }
    // Later chunks are placed by peFed_, the file offset of their first byte, so chunks must
    // arrive in order.
    if (pe_) FeedPeRanges(peFed_, data, size);
}

bool ImageDigestStream::ParsePeHead(std::uint64_t size) {
    const ReadAt read = [this](std::uint64_t offset, void* out, std::size_t count) {
        // Reads are bounded by the gathered bytes, so a layout reaching past the head fails.
        if (offset > head_.size() || count > head_.size() - offset) return false;
        std::memcpy(out, head_.data() + offset, count);
        return true;
    };
    pe_ = ReadPeLayout(read, size);
    return pe_.has_value();
}

// Hashes what of the bytes at `offset` the Authenticode digest covers, and
// keeps what of them belongs to the certificate table.
void ImageDigestStream::FeedPeRanges(std::uint64_t offset, const char* data, std::size_t size) {
    const PeLayout& pe = *pe_;
    const std::uint64_t end = offset + size;
    // The covered stretches are half-open and skip the 4-byte checksum, the 8-byte directory entry
    // and everything from the table on.
    const std::pair<std::uint64_t, std::uint64_t> covered[] = {
        {0, pe.checksumAt}, {pe.checksumAt + 4, pe.certEntryAt}, {pe.certEntryAt + 8, pe.certOffset}};
    for (const auto& [from, to] : covered) {
        // Each stretch is clipped to the chunk. With checksumAt 216 and a 100-byte chunk at 200,
        // the first stretch hashes bytes 200 to 215.
        const std::uint64_t a = std::max(from, offset), b = std::min(to, end);
        if (a < b) Hash(content_.get(), data + (a - offset), static_cast<std::size_t>(b - a));
    }
    if (pe.certSize > 0 && pe.certSize <= kMaxSignatureSize) {
        const std::uint64_t a = std::max<std::uint64_t>(pe.certOffset, offset);
        const std::uint64_t b = std::min<std::uint64_t>(std::uint64_t{pe.certOffset} + pe.certSize, end);
        if (a < b) table_.append(data + (a - offset), static_cast<std::size_t>(b - a));
    }
    peFed_ = end;
}

StreamedImage ImageDigestStream::Finish() {
    if (!decided_) Decide();
    StreamedImage out;
    out.kind = kind_;
    out.size = size_;
    switch (kind_) {
        case ImageKind::Elf: FinishElf(out); break;
        case ImageKind::Pe: FinishPe(out); break;
        case ImageKind::None: out.fileSha256 = HexOfCopy(file_.get(), {}); break;
    }
    return out;
}

void ImageDigestStream::FinishElf(StreamedImage& out) {
    using Signature = StreamedImage::Signature;
    // kept holds the last min(size_, keptElfTail_) bytes.
    const std::string_view kept = std::string_view(tail_).substr(tailStart_);
    out.fileSha256 = HexOfCopy(file_.get(), kept);
    // A file shorter than a trailer keeps the signature Absent.
    if (size_ < kSignatureTrailerSize) return;
    const auto trailer = DecodeSignatureTrailer(kept.substr(kept.size() - kSignatureTrailerSize));
    if (!trailer) return;
    const std::uint64_t sigLen = trailer->signatureSize;
    // Values no signed image carries make the result Malformed rather than NotKept.
    if (trailer->idType != kSignatureIdPkcs7 || sigLen == 0 || sigLen > kMaxSignatureSize ||
        sigLen > size_ - kSignatureTrailerSize) {
        out.signature = Signature::Malformed;
        return;
    }
    // A signature that is plausible but larger than the window has to be read from the file.
    if (sigLen + kSignatureTrailerSize > kept.size()) {
        out.signature = Signature::NotKept;
        return;
    }
    // For example, with 1000 kept bytes, a 40-byte trailer and a 600-byte signature, 360 bytes of
    // content are still in the window.
    const std::size_t contentInTail = kept.size() - kSignatureTrailerSize - static_cast<std::size_t>(sigLen);
    out.contentDigest.reset(EVP_MD_CTX_new());
    if (!file_ || !out.contentDigest || EVP_MD_CTX_copy_ex(out.contentDigest.get(), file_.get()) != 1) {
        out.signature = Signature::NotKept;
        return;
    }
    // contentDigest continues from file_ up to the signature's first byte and stays unfinalised.
    Hash(out.contentDigest.get(), kept.data(), contentInTail);
    out.signatureBytes = std::string(kept.substr(contentInTail, static_cast<std::size_t>(sigLen)));
    out.signature = Signature::Kept;
}

void ImageDigestStream::FinishPe(StreamedImage& out) {
    using Signature = StreamedImage::Signature;
    out.fileSha256 = HexOfCopy(file_.get(), {});
    // Neither parsed nor refused means the whole file fit within kKeptPeHead bytes.
    if (!pe_ && !peUnreadable_) {
        // The whole file is in the head: its layout is read with its real size.
        if (!ParsePeHead(size_)) {
            out.signature = Signature::Malformed;
            return;
        }
        FeedPeRanges(0, head_.data(), head_.size());
        head_.clear();
    }
    if (!pe_) {
        out.signature = Signature::NotKept;
        return;
    }
    const PeLayout& pe = *pe_;
    if (pe.certEntryAt + 8 > size_) {
        out.signature = Signature::Malformed;
        return;
    }
    // An image without a certificate table carries no signature, so the result stays Absent.
    if (pe.certOffset == 0 || pe.certSize == 0) return;
    // The certificate table must close the file and come after the headers.
    if (std::uint64_t{pe.certOffset} + pe.certSize != size_ || pe.certOffset < pe.certEntryAt + 8 || pe.certSize < 8 ||
        pe.certSize > kMaxSignatureSize || table_.size() != pe.certSize || !content_) {
        out.signature = Signature::Malformed;
        return;
    }
    out.signatureBytes = std::move(table_);
    out.contentDigest = std::move(content_);
    out.signature = Signature::Kept;
}

}  // namespace platform
