#pragma once
// The trailer of a signed ELF image, in the layout of signed Linux kernel
// modules: the content, the PKCS#7 signature (DER), a 12-byte record (byte 2:
// the id type, 2 for PKCS#7; bytes 8-11: the signature's length, big-endian)
// and the magic "~Module signature appended~\n". One codec for the writer
// (velora-release), the check (CodeSignature) and the tests.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view kSignatureTrailerMagic = "~Module signature appended~\n";
inline constexpr std::size_t kSignatureRecordSize = 12;
inline constexpr std::size_t kSignatureTrailerSize = kSignatureRecordSize + kSignatureTrailerMagic.size();
inline constexpr std::uint8_t kSignatureIdPkcs7 = 2;

struct SignatureTrailer {
    std::uint8_t idType = kSignatureIdPkcs7;
    std::uint32_t signatureSize = 0;
};

// The record and magic that follow a PKCS#7 signature of `signatureSize` bytes.
inline std::string EncodeSignatureTrailer(std::uint32_t signatureSize) {
    std::string trailer(kSignatureRecordSize, '\0');
    trailer[2] = static_cast<char>(kSignatureIdPkcs7);
    for (int i = 0; i < 4; ++i) trailer[8 + i] = static_cast<char>((signatureSize >> (8 * (3 - i))) & 0xFF);
    trailer += kSignatureTrailerMagic;
    return trailer;
}

// What the last kSignatureTrailerSize bytes of a file say; nothing when they
// are not a trailer (the file is not signed).
inline std::optional<SignatureTrailer> DecodeSignatureTrailer(std::string_view tail) {
    if (tail.size() != kSignatureTrailerSize || tail.substr(kSignatureRecordSize) != kSignatureTrailerMagic)
        return std::nullopt;
    const auto byte = [&tail](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(tail[at])); };
    SignatureTrailer trailer;
    trailer.idType = static_cast<std::uint8_t>(byte(2));
    trailer.signatureSize = (byte(8) << 24) | (byte(9) << 16) | (byte(10) << 8) | byte(11);
    return trailer;
}

}  // namespace platform
