#pragma once
// The code-signature trust check that executable images pass before they are
// put in place, in place of the Windows Authenticode trust check:
// - PE images: their Authenticode signature (the PKCS#7 SignedData of the
//   certificate table, whose indirect-data digest must match the image);
// - ELF images (programs, shared libraries): a PKCS#7 signature appended in
//   the layout Linux uses for signed kernel modules: content, PKCS#7 DER,
//   the 12-byte module_signature record (id_type 2, big-endian sig_len) and
//   the magic "~Module signature appended~\n".
// Both are checked against the configured trust anchors: the CAs of a PEM
// file, and the system store only when asked for, since every public CA
// there sells code-signing certificates. Every certificate of the chain must
// allow code signing, CRLs in the PEM file are honoured for every certificate
// of the chain, and the signer's subject and public key may be pinned. The file is
// read in pieces, never held whole in memory.
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

enum class ImageKind { None, Pe, Elf };
struct StreamedImage;  // platform/ImageDigest.h

// The kind of executable image that content beginning with `head` is.
ImageKind DetectExecutableImage(std::string_view head);
ImageKind DetectExecutableImage(const std::filesystem::path& file);

enum class SignatureStatus {
    Trusted,    // signed, intact, and the signer chains to a trusted CA
    NotSigned,  // no signature (or not an image we know how to check)
    Tampered,   // a signature is there but the content does not match it, or it is malformed
    Untrusted,  // intact, but the signer does not chain to a trusted CA for code signing,
                // or is not the pinned signer
    Expired,    // intact, but a certificate of the chain is expired or not yet valid
    Revoked,    // intact, but a CRL of the trust file revokes a certificate of the chain
};

const char* ToString(SignatureStatus status);

struct TrustAnchors {
    std::filesystem::path caFile;  // PEM certificates of trusted CAs; empty for none
    bool systemStore = false;      // the system's CAs are trusted too
    std::string signerSubject;     // when set, the signer's subject must be exactly this
                                   // (RFC 2253 "CN=..,O=.." or OpenSSL's "/O=../CN=.." form)
    std::string signerKeySha256;   // when set, the SHA-256 (hex) of the signer's public key
                                   // (DER SubjectPublicKeyInfo) must be exactly this
    bool Any() const { return !caFile.empty() || systemStore; }
};

// Checks the signature of the image in `file` against `anchors`.
SignatureStatus VerifyCodeSignature(const std::filesystem::path& file, const TrustAnchors& anchors);

// The same check for an image whose digests were taken while it arrived
// (ImageDigestStream): the signature kept from the stream is checked against
// them, and `file` is read only when the stream could not keep what the check
// needs (a signature larger than it keeps, a digest other than SHA-256).
SignatureStatus VerifyCodeSignature(const StreamedImage& image, const std::filesystem::path& file,
                                    const TrustAnchors& anchors);

// Checks a detached signature (DER CMS/PKCS#7 SignedData) of `content` as an
// image's signature is checked: same anchors, purpose, pins and CRLs.
SignatureStatus VerifyDetachedSignature(std::string_view content, std::string_view signatureDer,
                                        const TrustAnchors& anchors);

// The SHA-256 (lower-case hex) of the public key of the PEM certificate in
// `file`, as `openssl x509 -pubkey | openssl pkey -pubin -outform DER | sha256sum`
// gives it; empty when the file holds no certificate.
std::string PublicKeySha256OfCertificate(const std::filesystem::path& file);

// Checks that `file` holds one or more PEM certificates and nothing unreadable;
// sets `error` to what is wrong when not.
bool ReadableTrustFile(const std::filesystem::path& file, std::string& error);

}  // namespace platform
