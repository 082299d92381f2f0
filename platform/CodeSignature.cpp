#include "platform/CodeSignature.h"

#include <fcntl.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/FileDescriptor.h"
#include "platform/Hex.h"
#include "platform/ImageDigest.h"
#include "platform/OpenSslOwners.h"
#include "platform/SignatureTrailer.h"

namespace platform {
namespace {

constexpr const char* kSpcIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";

using namespace platform::openssl;

// An image opened for reading in pieces.
class Fd {
public:
    explicit Fd(const std::filesystem::path& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {}
    int get() const { return fd_.Get(); }
    std::optional<std::uint64_t> Size() const {
        struct stat st {};
        if (!fd_.Valid() || ::fstat(fd_.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        return static_cast<std::uint64_t>(st.st_size);
    }
    bool ReadAt(std::uint64_t offset, void* out, std::size_t count) const {
        auto* p = static_cast<unsigned char*>(out);
        while (count > 0) {
            const ssize_t n = ::pread(fd_.Get(), p, count, static_cast<off_t>(offset));
            if (n <= 0) return false;
            p += n;
            offset += static_cast<std::uint64_t>(n);
            count -= static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    FileDescriptor fd_;
};

std::uint32_t Le(const unsigned char* p, int width) {
    std::uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// A read-only BIO over the first `limit` bytes of a file, so that PKCS#7
// verification streams the signed content instead of loading it. PKCS7_verify
// asks for 4 KiB at a time; the file is read in 1 MiB pieces instead, so that
// a large image costs a few hundred reads rather than tens of thousands.
struct RangeSource {
    const Fd* fd;
    std::uint64_t offset;  // the next byte read from the file
    std::uint64_t limit;
    std::vector<char> buffer = std::vector<char>(1 << 20);
    std::size_t begin = 0, end = 0;  // what of `buffer` is not yet handed out
};

int RangeRead(BIO* bio, char* out, int size) {
    auto* src = static_cast<RangeSource*>(BIO_get_data(bio));
    if (size <= 0) return 0;
    if (src->begin == src->end) {
        if (src->offset >= src->limit) return 0;
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(src->buffer.size(), src->limit - src->offset));
        const ssize_t n = ::pread(src->fd->get(), src->buffer.data(), count, static_cast<off_t>(src->offset));
        if (n <= 0) return -1;
        src->offset += static_cast<std::uint64_t>(n);
        src->begin = 0;
        src->end = static_cast<std::size_t>(n);
    }
    const std::size_t count = std::min(static_cast<std::size_t>(size), src->end - src->begin);
    std::memcpy(out, src->buffer.data() + src->begin, count);
    src->begin += count;
    return static_cast<int>(count);
}

long SourceCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int SourceCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

// A read-only source BIO type whose reads `read` answers from the BIO's data.
BIO_METHOD* NewSourceMethod(const char* name, int (*read)(BIO*, char*, int)) {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, name);
    BIO_meth_set_read(m, read);
    BIO_meth_set_ctrl(m, SourceCtrl);
    BIO_meth_set_create(m, SourceCreate);
    return m;
}

BIO_METHOD* RangeMethod() {
    static BIO_METHOD* method = NewSourceMethod("velora file range", RangeRead);
    return method;
}

// A read-only BIO over bytes in memory. PKCS7_verify copies content that
// comes in a memory BIO into a BIO of its own and leaks that copy when the
// signature's digest setup fails (OpenSSL 3.0); a BIO of another type is
// read as it is.
struct BytesSource {
    const unsigned char* data;
    std::size_t left;
};

int BytesRead(BIO* bio, char* out, int size) {
    auto* src = static_cast<BytesSource*>(BIO_get_data(bio));
    if (src->left == 0 || size <= 0) return 0;
    const std::size_t count = std::min(static_cast<std::size_t>(size), src->left);
    std::memcpy(out, src->data, count);
    src->data += count;
    src->left -= count;
    return static_cast<int>(count);
}

BIO_METHOD* BytesMethod() {
    static BIO_METHOD* method = NewSourceMethod("velora bytes", BytesRead);
    return method;
}

// Code signing as a verification purpose (OpenSSL 3.0 has none): the leaf
// must name codeSigning among its extended key usages and, when it limits
// its key usage, allow digital signatures; a CA above it that limits its
// extended key usage must include codeSigning too.
int CheckCodeSignPurpose(const X509_PURPOSE*, const X509* certificate, int ca) {
    auto* x = const_cast<X509*>(certificate);
    const bool limitsEku = X509_get_extension_flags(x) & EXFLAG_XKUSAGE;
    const bool codeSign = X509_get_extended_key_usage(x) & XKU_CODE_SIGN;
    if (ca) return X509_check_ca(x) && (!limitsEku || codeSign);
    if (!limitsEku || !codeSign) return 0;
    if ((X509_get_extension_flags(x) & EXFLAG_KUSAGE) && !(X509_get_key_usage(x) & KU_DIGITAL_SIGNATURE)) return 0;
    return 1;
}

int CodeSignPurpose() {
    static const int id = [] {
        constexpr int kId = X509_PURPOSE_MAX + 100;
        X509_PURPOSE_add(kId, X509_TRUST_OBJECT_SIGN, 0, CheckCodeSignPurpose, "code signing", "velora_codesign",
                         nullptr);
        return kId;
    }();
    return id;
}

// The first chain error of the check running on this thread, so that an
// expired or revoked certificate can be told from an unknown signer.
thread_local int chainError = X509_V_OK;

// With CRLs present every certificate of the chain is checked against them; a
// CA for which the trust file holds no CRL is not refused for that alone.
int NoteChainError(int ok, X509_STORE_CTX* ctx) {
    if (ok) return ok;
    const int error = X509_STORE_CTX_get_error(ctx);
    if (error == X509_V_ERR_UNABLE_TO_GET_CRL) return 1;
    if (chainError == X509_V_OK) chainError = error;
    return ok;
}

bool HoldsCrl(X509_STORE* store) {
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i)
        if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_CRL) return true;
    return false;
}

StorePtr MakeTrustStore(const TrustAnchors& anchors) {
    StorePtr store(X509_STORE_new());
    if (!store) return nullptr;
    if (anchors.systemStore) X509_STORE_set_default_paths(store.get());
    if (!anchors.caFile.empty() && X509_STORE_load_file(store.get(), anchors.caFile.c_str()) != 1) ERR_clear_error();
    X509_STORE_set_purpose(store.get(), CodeSignPurpose());
    if (HoldsCrl(store.get())) X509_STORE_set_flags(store.get(), X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
    X509_STORE_set_verify_cb(store.get(), NoteChainError);
    return store;
}

std::string PublicKeySha256(X509* certificate) {
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    unsigned char* der = nullptr;
    const int length = key ? i2d_PUBKEY(key, &der) : -1;
    if (length <= 0) return {};
    unsigned char digest[32];
    unsigned int digestLength = 0;
    const bool ok = EVP_Digest(der, static_cast<std::size_t>(length), digest, &digestLength, EVP_sha256(), nullptr) == 1;
    OPENSSL_free(der);
    return ok ? LowerHex(digest, digestLength) : std::string();
}

// The pinned key in the form the setting may take it: hex digits, any case,
// with or without colons or blanks between them.
std::string NormalisedHex(const std::string& text) {
    std::string out;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string SubjectText(X509* certificate, unsigned long flags) {
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!out || X509_NAME_print_ex(out.get(), X509_get_subject_name(certificate), 0, flags) < 0) return {};
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

bool SubjectMatches(X509* signer, const std::string& subject) {
    if (subject.empty() || SubjectText(signer, XN_FLAG_RFC2253) == subject) return true;
    char* oneline = X509_NAME_oneline(X509_get_subject_name(signer), nullptr, 0);
    const bool same = oneline && subject == oneline;
    OPENSSL_free(oneline);
    return same;
}

bool SignerMatches(PKCS7* p7, const TrustAnchors& anchors) {
    if (anchors.signerSubject.empty() && anchors.signerKeySha256.empty()) return true;
    const std::string pinnedKey = NormalisedHex(anchors.signerKeySha256);
    STACK_OF(X509)* signers = PKCS7_get0_signers(p7, nullptr, 0);
    bool all = signers && sk_X509_num(signers) > 0;
    for (int i = 0; all && i < sk_X509_num(signers); ++i) {
        X509* signer = sk_X509_value(signers, i);
        all = SubjectMatches(signer, anchors.signerSubject) && (pinnedKey.empty() || PublicKeySha256(signer) == pinnedKey);
    }
    sk_X509_free(signers);
    return all;
}

SignatureStatus ChainStatus(int error) {
    switch (error) {
        case X509_V_ERR_CERT_REVOKED: return SignatureStatus::Revoked;
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID: return SignatureStatus::Expired;
        default: return SignatureStatus::Untrusted;
    }
}

// What a failed PKCS7_verify means: a chain that does not hold, or a
// signature that does not match (or cannot be read).
SignatureStatus FailureStatus() {
    const unsigned long error = ERR_peek_last_error();
    ERR_clear_error();
    if (ERR_GET_LIB(error) == ERR_LIB_PKCS7 && ERR_GET_REASON(error) == PKCS7_R_CERTIFICATE_VERIFY_ERROR)
        return ChainStatus(chainError);
    return SignatureStatus::Tampered;
}

SignatureStatus Verify(PKCS7* p7, BIO* content, const TrustAnchors& anchors) {
    if (!anchors.Any()) return SignatureStatus::Untrusted;
    StorePtr store = MakeTrustStore(anchors);
    if (!store) return SignatureStatus::Untrusted;
    ERR_clear_error();
    chainError = X509_V_OK;
    if (PKCS7_verify(p7, nullptr, store.get(), content, nullptr, PKCS7_BINARY) == 1)
        return SignerMatches(p7, anchors) ? SignatureStatus::Trusted : SignatureStatus::Untrusted;
    return FailureStatus();
}

BioPtr BytesBio(BytesSource& source) {
    BioPtr bio(BIO_new(BytesMethod()));
    if (bio) BIO_set_data(bio.get(), &source);
    return bio;
}

// The same check as Verify for a detached signature whose content was hashed
// elsewhere: `contentState` is the SHA-256 state after the content, not
// finalised. The chain is checked by PKCS7_verify without the content; each
// signer's signature is then checked by OpenSSL against a digest BIO that
// holds that state, as if it had read the content itself.
SignatureStatus VerifyDigested(PKCS7* p7, const EVP_MD_CTX* contentState, const TrustAnchors& anchors) {
    if (!anchors.Any()) return SignatureStatus::Untrusted;
    StorePtr store = MakeTrustStore(anchors);
    if (!store) return SignatureStatus::Untrusted;
    ERR_clear_error();
    chainError = X509_V_OK;
    BytesSource none{nullptr, 0};
    BioPtr empty = BytesBio(none);
    if (!empty) return SignatureStatus::Tampered;
    if (PKCS7_verify(p7, nullptr, store.get(), empty.get(), nullptr, PKCS7_BINARY | PKCS7_NOSIGS) != 1)
        return FailureStatus();
    BioPtr digest(BIO_new(BIO_f_md()));
    EVP_MD_CTX* state = nullptr;
    if (!digest || BIO_get_md_ctx(digest.get(), &state) != 1 || !state || EVP_MD_CTX_copy_ex(state, contentState) != 1)
        return SignatureStatus::Tampered;
    STACK_OF(X509)* signers = PKCS7_get0_signers(p7, nullptr, 0);
    STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7);
    const int count = infos ? sk_PKCS7_SIGNER_INFO_num(infos) : 0;
    bool intact = signers && count > 0 && sk_X509_num(signers) == count;
    for (int i = 0; intact && i < count; ++i)
        intact = PKCS7_signatureVerify(digest.get(), p7, sk_PKCS7_SIGNER_INFO_value(infos, i), sk_X509_value(signers, i)) == 1;
    sk_X509_free(signers);
    ERR_clear_error();
    if (!intact) return SignatureStatus::Tampered;
    return SignerMatches(p7, anchors) ? SignatureStatus::Trusted : SignatureStatus::Untrusted;
}

// Whether every signer of `p7` signed a SHA-256 digest (the only one a
// stream takes).
bool AllSignersUseSha256(PKCS7* p7) {
    STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7);
    if (!infos || sk_PKCS7_SIGNER_INFO_num(infos) == 0) return false;
    for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(infos); ++i) {
        X509_ALGOR* digest = nullptr;
        PKCS7_SIGNER_INFO_get0_algs(sk_PKCS7_SIGNER_INFO_value(infos, i), nullptr, &digest, nullptr);
        const ASN1_OBJECT* oid = nullptr;
        if (digest) X509_ALGOR_get0(&oid, nullptr, nullptr, digest);
        if (!oid || OBJ_obj2nid(oid) != NID_sha256) return false;
    }
    return true;
}

Pkcs7Ptr ParsePkcs7(const std::vector<unsigned char>& der) {
    const unsigned char* p = der.data();
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
    if (p7 && !PKCS7_type_is_signed(p7.get())) p7.reset();
    return p7;
}

// ---- ELF: appended module signature ---------------------------------------

// The detached PKCS#7 signature appended to an ELF image; none when damaged.
Pkcs7Ptr ParseElfSignature(const std::vector<unsigned char>& der) {
    Pkcs7Ptr p7 = ParsePkcs7(der);
    if (p7 && !PKCS7_get_detached(p7.get())) p7.reset();
    return p7;
}

SignatureStatus VerifyElf(const Fd& fd, std::uint64_t size, const TrustAnchors& anchors) {
    const std::uint64_t tail = kSignatureTrailerSize;
    if (size < tail) return SignatureStatus::NotSigned;
    char bytes[kSignatureTrailerSize];
    if (!fd.ReadAt(size - tail, bytes, sizeof bytes)) return SignatureStatus::NotSigned;
    const auto trailer = DecodeSignatureTrailer(std::string_view(bytes, sizeof bytes));
    if (!trailer) return SignatureStatus::NotSigned;
    const std::uint64_t sigLen = trailer->signatureSize;
    if (trailer->idType != kSignatureIdPkcs7 || sigLen == 0 || sigLen > kMaxSignatureSize || sigLen > size - tail)
        return SignatureStatus::Tampered;
    const std::uint64_t contentSize = size - tail - sigLen;
    std::vector<unsigned char> der(sigLen);
    if (!fd.ReadAt(contentSize, der.data(), der.size())) return SignatureStatus::Tampered;
    Pkcs7Ptr p7 = ParseElfSignature(der);
    if (!p7) return SignatureStatus::Tampered;

    RangeSource source{&fd, 0, contentSize};
    BioPtr content(BIO_new(RangeMethod()));
    if (!content) return SignatureStatus::Tampered;
    BIO_set_data(content.get(), &source);
    return Verify(p7.get(), content.get(), anchors);
}

// Nothing when the signature uses a digest the stream did not take.
std::optional<SignatureStatus> VerifyStreamedElf(const StreamedImage& image, const TrustAnchors& anchors) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(image.signatureBytes.data());
    Pkcs7Ptr p7 = ParseElfSignature(std::vector<unsigned char>(bytes, bytes + image.signatureBytes.size()));
    if (!p7) return SignatureStatus::Tampered;
    if (!AllSignersUseSha256(p7.get())) return std::nullopt;
    return VerifyDigested(p7.get(), image.contentDigest.get(), anchors);
}

// ---- PE: Authenticode -------------------------------------------------------

ReadAt ReaderOf(const Fd& fd) {
    return [&fd](std::uint64_t offset, void* out, std::size_t count) { return fd.ReadAt(offset, out, count); };
}

// The digest algorithm and value that an Authenticode SpcIndirectDataContent names.
struct IndirectDigest {
    const EVP_MD* md = nullptr;
    std::vector<unsigned char> value;
};

bool EnterSequence(const unsigned char*& p, long& remaining, long& length) {
    int tag = 0, cls = 0;
    const unsigned char* start = p;
    if (ASN1_get_object(&p, &length, &tag, &cls, remaining) & 0x80 || tag != V_ASN1_SEQUENCE) return false;
    remaining -= static_cast<long>(p - start);
    return length <= remaining;
}

std::optional<IndirectDigest> ReadIndirectDigest(const unsigned char* p, long remaining) {
    long length = 0;
    // SpcAttributeTypeAndOptionalValue: skipped.
    if (!EnterSequence(p, remaining, length)) return std::nullopt;
    p += length;
    remaining -= length;
    // DigestInfo { AlgorithmIdentifier { OID, parameters }, OCTET STRING }
    if (!EnterSequence(p, remaining, length)) return std::nullopt;
    const unsigned char* digestInfoEnd = p + length;
    remaining = length;
    if (!EnterSequence(p, remaining, length)) return std::nullopt;
    const unsigned char* algorithmEnd = p + length;
    ASN1_OBJECT* oid = d2i_ASN1_OBJECT(nullptr, &p, length);
    if (!oid) return std::nullopt;
    IndirectDigest digest;
    digest.md = EVP_get_digestbynid(OBJ_obj2nid(oid));
    ASN1_OBJECT_free(oid);
    p = algorithmEnd;
    ASN1_OCTET_STRING* octets = d2i_ASN1_OCTET_STRING(nullptr, &p, static_cast<long>(digestInfoEnd - p));
    if (!octets || !digest.md) {
        ASN1_OCTET_STRING_free(octets);
        return std::nullopt;
    }
    digest.value.assign(octets->data, octets->data + octets->length);
    ASN1_OCTET_STRING_free(octets);
    return digest;
}

bool HashRange(EVP_MD_CTX* ctx, const Fd& fd, std::uint64_t from, std::uint64_t to) {
    std::vector<unsigned char> buffer(1 << 16);
    while (from < to) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), to - from));
        if (!fd.ReadAt(from, buffer.data(), n) || EVP_DigestUpdate(ctx, buffer.data(), n) != 1) return false;
        from += n;
    }
    return true;
}

std::vector<unsigned char> ImageDigest(const Fd& fd, const PeLayout& layout, const EVP_MD* md) {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 || !HashRange(ctx.get(), fd, 0, layout.checksumAt) ||
        !HashRange(ctx.get(), fd, layout.checksumAt + 4, layout.certEntryAt) ||
        !HashRange(ctx.get(), fd, layout.certEntryAt + 8, layout.certOffset) ||
        EVP_DigestFinal_ex(ctx.get(), out, &length) != 1)
        return {};
    return {out, out + length};
}

// The Authenticode SignedData of a certificate table, and the indirect data
// it signs (which names the image's digest).
struct PeSignature {
    Pkcs7Ptr p7;
    const unsigned char* content = nullptr;  // the indirect data without its outer tag and length, inside p7
    long contentSize = 0;
    IndirectDigest digest;
};

std::optional<PeSignature> ParsePeTable(const std::vector<unsigned char>& table) {
    // WIN_CERTIFICATE { length, revision 0x0200, type 2 (PKCS#7 SignedData), data }
    if (table.size() < 8) return std::nullopt;
    const std::uint32_t length = Le(table.data(), 4);
    if (length < 8 || length > table.size() || Le(table.data() + 6, 2) != 2) return std::nullopt;
    PeSignature signature;
    signature.p7 = ParsePkcs7(std::vector<unsigned char>(table.begin() + 8, table.begin() + length));
    if (!signature.p7 || PKCS7_get_detached(signature.p7.get())) return std::nullopt;

    PKCS7* contents = signature.p7->d.sign->contents;
    char oid[64] = {};
    OBJ_obj2txt(oid, sizeof oid, contents->type, 1);
    if (std::strcmp(oid, kSpcIndirectDataOid) != 0 || !contents->d.other ||
        contents->d.other->type != V_ASN1_SEQUENCE)
        return std::nullopt;
    // The signature covers the indirect data without its outer tag and length.
    const ASN1_STRING* sequence = contents->d.other->value.sequence;
    const unsigned char* p = sequence->data;
    long inner = 0, remaining = sequence->length;
    if (!EnterSequence(p, remaining, inner)) return std::nullopt;
    auto digest = ReadIndirectDigest(p, inner);
    if (!digest) return std::nullopt;
    signature.content = p;
    signature.contentSize = inner;
    signature.digest = std::move(*digest);
    return signature;
}

SignatureStatus VerifyPeSignature(PeSignature& signature, const std::vector<unsigned char>& imageDigest,
                                  const TrustAnchors& anchors) {
    if (imageDigest != signature.digest.value) return SignatureStatus::Tampered;
    BytesSource source{signature.content, static_cast<std::size_t>(signature.contentSize)};
    BioPtr content = BytesBio(source);
    if (!content) return SignatureStatus::Tampered;
    return Verify(signature.p7.get(), content.get(), anchors);
}

SignatureStatus VerifyPe(const Fd& fd, std::uint64_t size, const TrustAnchors& anchors) {
    const auto layout = ReadPeLayout(ReaderOf(fd), size);
    if (!layout) return SignatureStatus::Tampered;
    if (layout->certOffset == 0 || layout->certSize == 0) return SignatureStatus::NotSigned;
    // The certificate table must close the file and come after the headers.
    if (std::uint64_t{layout->certOffset} + layout->certSize != size || layout->certOffset < layout->certEntryAt + 8 ||
        layout->certSize < 8 || layout->certSize > kMaxSignatureSize)
        return SignatureStatus::Tampered;
    std::vector<unsigned char> table(layout->certSize);
    if (!fd.ReadAt(layout->certOffset, table.data(), table.size())) return SignatureStatus::Tampered;
    auto signature = ParsePeTable(table);
    if (!signature) return SignatureStatus::Tampered;
    return VerifyPeSignature(*signature, ImageDigest(fd, *layout, signature->digest.md), anchors);
}

// Nothing when the image's digest is not the SHA-256 the stream took.
std::optional<SignatureStatus> VerifyStreamedPe(const StreamedImage& image, const TrustAnchors& anchors) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(image.signatureBytes.data());
    auto signature = ParsePeTable(std::vector<unsigned char>(bytes, bytes + image.signatureBytes.size()));
    if (!signature) return SignatureStatus::Tampered;
    if (EVP_MD_get_type(signature->digest.md) != NID_sha256) return std::nullopt;
    const std::vector<unsigned char> imageDigest = FinishedCopy(image.contentDigest.get());
    if (imageDigest.empty()) return SignatureStatus::Tampered;
    return VerifyPeSignature(*signature, imageDigest, anchors);
}

}  // namespace

ImageKind DetectExecutableImage(std::string_view head) {
    if (head.substr(0, 2) == "MZ") return ImageKind::Pe;
    if (head.substr(0, 4) == std::string_view("\x7f" "ELF", 4)) return ImageKind::Elf;
    return ImageKind::None;
}

ImageKind DetectExecutableImage(const std::filesystem::path& file) {
    Fd fd(file);
    char head[4] = {};
    const auto size = fd.Size();
    if (!size) return ImageKind::None;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(*size, sizeof head));
    if (!fd.ReadAt(0, head, n)) return ImageKind::None;
    return DetectExecutableImage(std::string_view(head, n));
}

const char* ToString(SignatureStatus status) {
    switch (status) {
        case SignatureStatus::Trusted: return "trusted";
        case SignatureStatus::NotSigned: return "not signed";
        case SignatureStatus::Tampered: return "tampered";
        case SignatureStatus::Untrusted: return "untrusted";
        case SignatureStatus::Expired: return "expired";
        case SignatureStatus::Revoked: return "revoked";
    }
    return "?";
}

SignatureStatus VerifyCodeSignature(const std::filesystem::path& file, const TrustAnchors& anchors) {
    Fd fd(file);
    const auto size = fd.Size();
    if (!size) return SignatureStatus::NotSigned;
    char head[4] = {};
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(*size, sizeof head));
    if (!fd.ReadAt(0, head, n)) return SignatureStatus::NotSigned;
    switch (DetectExecutableImage(std::string_view(head, n))) {
        case ImageKind::Pe: return VerifyPe(fd, *size, anchors);
        case ImageKind::Elf: return VerifyElf(fd, *size, anchors);
        case ImageKind::None: break;
    }
    return SignatureStatus::NotSigned;
}

SignatureStatus VerifyCodeSignature(const StreamedImage& image, const std::filesystem::path& file,
                                    const TrustAnchors& anchors) {
    using Signature = StreamedImage::Signature;
    std::optional<SignatureStatus> status;
    switch (image.signature) {
        case Signature::Absent: return SignatureStatus::NotSigned;
        case Signature::Malformed: return SignatureStatus::Tampered;
        case Signature::NotKept: break;
        case Signature::Kept:
            if (!image.contentDigest) break;
            if (image.kind == ImageKind::Elf) status = VerifyStreamedElf(image, anchors);
            else if (image.kind == ImageKind::Pe) status = VerifyStreamedPe(image, anchors);
            break;
    }
    // What the stream could not decide is checked from the file, as any image is.
    return status ? *status : VerifyCodeSignature(file, anchors);
}

SignatureStatus VerifyDetachedSignature(std::string_view content, std::string_view signatureDer,
                                        const TrustAnchors& anchors) {
    if (signatureDer.empty() || signatureDer.size() > kMaxSignatureSize) return SignatureStatus::NotSigned;
    Pkcs7Ptr p7 = ParsePkcs7(std::vector<unsigned char>(signatureDer.begin(), signatureDer.end()));
    if (!p7 || !PKCS7_get_detached(p7.get())) return SignatureStatus::Tampered;
    BytesSource source{reinterpret_cast<const unsigned char*>(content.data()), content.size()};
    BioPtr bio = BytesBio(source);
    if (!bio) return SignatureStatus::Tampered;
    return Verify(p7.get(), bio.get(), anchors);
}

std::string PublicKeySha256OfCertificate(const std::filesystem::path& file) {
    BioPtr in(BIO_new_file(file.c_str(), "r"));
    if (!in) return {};
    X509Ptr certificate(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    return certificate ? PublicKeySha256(certificate.get()) : std::string();
}

}  // namespace platform

namespace platform {

bool ReadableTrustFile(const std::filesystem::path& file, std::string& error) {
    BioPtr in(BIO_new_file(file.c_str(), "r"));
    if (!in) {
        error = "the file cannot be read";
        return false;
    }
    int count = 0;
    ERR_clear_error();
    while (X509* certificate = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) {
        X509_free(certificate);
        ++count;
    }
    const unsigned long last = ERR_peek_last_error();
    ERR_clear_error();
    // Reading stops with "no start line" at the end of the file; anything else is damage.
    const bool cleanEnd = ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
    if (count == 0 || !cleanEnd) {
        error = count == 0 ? "the file holds no PEM certificate" : "the file holds a damaged PEM certificate";
        return false;
    }
    return true;
}

}  // namespace platform
