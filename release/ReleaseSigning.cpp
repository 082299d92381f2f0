/*
 * Signs release files with a certificate, key and optional chain held by Signer. The signatures
 * are detached PKCS#7 in DER, without signed attributes. Load reads and checks the PEM files once.
 * SignDetached signs text in memory. SignElf signs a file's content and appends the signature and
 * trailer. UnsignedSize first removes an existing trailer, so re-signing signs only the content.
 * ValidityProblem checks the certificate's dates. Each OpenSSL failure becomes a text from the
 * first queued error.
 */
#include "release/ReleaseSigning.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/FileReplacement.h"
#include "platform/OpenSslOwners.h"
#include "platform/SignatureTrailer.h"

namespace release {
namespace {

using namespace platform::openssl;

// The DER form of a signature, or nothing.
std::optional<std::string> DerOf(PKCS7* p7) {
    unsigned char* bytes = nullptr;
    // owned holds the buffer i2d_PKCS7 allocated, so it is released on every return.
    const int size = p7 ? i2d_PKCS7(p7, &bytes) : -1;
    const BytesPtr owned(bytes);
    if (size <= 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
}

std::string OpenSslError(const std::string& what) {
    // Only the first queued error is reported; clearing the rest keeps them out of the next
    // message.
    const unsigned long code = ERR_get_error();
    char text[256] = {};
    if (code) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return what + (code ? std::string(": ") + text : std::string());
}

// The first `limit` bytes of a file as a memory BIO: OpenSSL has no BIO for
// part of a file, and release files are programs and libraries of modest size.
BioPtr PrefixOf(const std::filesystem::path& file, std::uintmax_t limit) {
    const BioPtr whole(BIO_new_file(file.c_str(), "rb"));
    if (!whole) return nullptr;
    std::vector<char> data(static_cast<std::size_t>(limit));
    std::size_t got = 0;
    while (got < data.size()) {
        // Chunks of at most 1 MiB keep each count within BIO_read's int.
        const int n = BIO_read(whole.get(), data.data() + got, static_cast<int>(std::min<std::size_t>(data.size() - got, 1 << 20)));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // A file shorter than limit gives nullptr, never a partial prefix.
    if (got != data.size()) return nullptr;
    BioPtr memory(BIO_new(BIO_s_mem()));
    if (memory && BIO_write(memory.get(), data.data(), static_cast<int>(data.size())) != static_cast<int>(data.size()))
        return nullptr;
    return memory;
}

}  // namespace

// chain is always a stack after Load, empty when no chain file was given.
struct Signer::Keys {
    X509Ptr cert;
    KeyPtr key;
    CertificatesPtr chain;
};

Signer::Signer(std::unique_ptr<Keys> keys) : keys_(std::move(keys)) {}
Signer::~Signer() = default;

std::unique_ptr<Signer> Signer::Load(const std::filesystem::path& cert, const std::filesystem::path& key,
                                     const std::filesystem::path& chain, std::string& error,
                                     const std::string& passPhrase) {
    auto keys = std::make_unique<Keys>();
    if (const BioPtr in{BIO_new_file(cert.c_str(), "r")}) keys->cert.reset(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
    if (!keys->cert) {
        error = OpenSslError("cannot read the certificate " + cert.string());
        return nullptr;
    }
    // A certificate without the extendedKeyUsage extension is refused too, not only one whose
    // extension lacks codeSigning.
    if (!(X509_get_extension_flags(keys->cert.get()) & EXFLAG_XKUSAGE) ||
        !(X509_get_extended_key_usage(keys->cert.get()) & XKU_CODE_SIGN)) {
        error = "the certificate " + cert.string() + " does not allow code signing (extendedKeyUsage codeSigning)";
        return nullptr;
    }
    if (const BioPtr in{BIO_new_file(key.c_str(), "r")})
        keys->key.reset(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr,
                                                passPhrase.empty() ? nullptr : const_cast<char*>(passPhrase.c_str())));
    // X509_check_private_key confirms the key belongs to the certificate's public key.
    if (!keys->key || X509_check_private_key(keys->cert.get(), keys->key.get()) != 1) {
        error = OpenSslError("cannot use the key " + key.string() + " with that certificate");
        return nullptr;
    }
    keys->chain.reset(sk_X509_new_null());
    if (!chain.empty()) {
        const BioPtr in(BIO_new_file(chain.c_str(), "r"));
        // Reads until PEM_read_bio_X509 fails; the failure at the end of the file queues an error
        // that is cleared below.
        while (X509Ptr extra = X509Ptr(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr))
            if (sk_X509_push(keys->chain.get(), extra.get()) > 0) extra.release();  // the chain owns it now
        ERR_clear_error();
        // A chain file that cannot be opened or holds no certificate is an error.
        if (sk_X509_num(keys->chain.get()) == 0) {
            error = "cannot read the chain certificates " + chain.string();
            return nullptr;
        }
    }
    return std::unique_ptr<Signer>(new Signer(std::move(keys)));
}

bool Signer::SignDetached(const std::string& content, std::string& der, std::string& error) const {
    // BIO_new_mem_buf does not copy, so content must outlive the signing.
    const BioPtr in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    // DETACHED leaves the content out, BINARY signs the bytes without newline translation, NOATTR
    // omits signed attributes such as signing time.
    const Pkcs7Ptr p7(in ? PKCS7_sign(keys_->cert.get(), keys_->key.get(), keys_->chain.get(), in.get(),
                                      PKCS7_DETACHED | PKCS7_BINARY | PKCS7_NOATTR)
                         : nullptr);
    auto signature = DerOf(p7.get());
    if (!signature) {
        error = OpenSslError("cannot sign the release index");
        return false;
    }
    der = std::move(*signature);
    return true;
}

// Times are seconds since the epoch; until is the release index's expiry. Example: notAfter one
// day after now, but until a week later, gives the expiry message.
std::string Signer::ValidityProblem(std::int64_t now, std::int64_t until) const {
    auto compare = [](const ASN1_TIME* bound, std::int64_t at) {
        time_t t = static_cast<time_t>(at);
        return X509_cmp_time(bound, &t);  // -1: bound before `at`, 1: after, 0: error
    };
    const ASN1_TIME* notBefore = X509_get0_notBefore(keys_->cert.get());
    const ASN1_TIME* notAfter = X509_get0_notAfter(keys_->cert.get());
    if (compare(notBefore, now) > 0) return "the signing certificate is not valid yet";
    if (compare(notAfter, now) < 0) return "the signing certificate has expired";
    if (compare(notAfter, until) < 0)
        return "the signing certificate expires before the release index does (lower --valid-days or renew it)";
    return {};
}

std::uintmax_t UnsignedSize(const std::filesystem::path& file) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    // A missing or unreadable file gives 0; a file shorter than the trailer is all content.
    if (ec || size < platform::kSignatureTrailerSize) return ec ? 0 : size;
    std::ifstream in(file, std::ios::binary);
    char tail[platform::kSignatureTrailerSize];
    in.seekg(static_cast<std::streamoff>(size - sizeof tail));
    if (!in.read(tail, sizeof tail)) return size;
    const auto trailer = platform::DecodeSignatureTrailer(std::string_view(tail, sizeof tail));
    if (!trailer) return size;
    const std::uintmax_t length = trailer->signatureSize;
    // A stated length larger than the file leaves it whole. Example: 10,000 bytes with a
    // 1,500-byte signature give 10,000 − 40 − 1,500 = 8,460 bytes of content.
    return length + sizeof tail <= size ? size - sizeof tail - length : size;
}

bool Signer::SignElf(const std::filesystem::path& in, const std::filesystem::path& out, std::string& error) const {
    // Only the content before any old signature is signed, so re-signing replaces it instead of
    // nesting it.
    const std::uintmax_t contentSize = UnsignedSize(in);
    const BioPtr content = PrefixOf(in, contentSize);
    if (!content) {
        error = "cannot read " + in.string();
        return false;
    }
    const Pkcs7Ptr p7(PKCS7_sign(keys_->cert.get(), keys_->key.get(), keys_->chain.get(), content.get(),
                                 PKCS7_DETACHED | PKCS7_BINARY | PKCS7_NOATTR));
    const auto der = DerOf(p7.get());
    if (!der) {
        error = OpenSslError("cannot sign " + in.string());
        return false;
    }
    // The trailer holds the DER length big-endian, so a reader can locate the signature from the
    // file's end.
    const std::string trailer = platform::EncodeSignatureTrailer(static_cast<std::uint32_t>(der->size()));

    // Written beside and renamed: a failure leaves no half-signed file.
    auto replacement = platform::FileReplacement::Begin(out, error);
    // The content is read a second time from the file, stopping at contentSize so an old signature
    // is not copied.
    std::ifstream source(in, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    std::uintmax_t left = contentSize;
    bool ok = replacement && source;
    while (ok && left > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uintmax_t>(buffer.size(), left));
        ok = static_cast<bool>(source.read(buffer.data(), static_cast<std::streamsize>(n))) &&
             replacement->Write(buffer.data(), n, error);
        left -= n;
    }
    ok = ok && replacement->Write(der->data(), der->size(), error) &&
         replacement->Write(trailer.data(), trailer.size(), error) && replacement->Commit(true, error);
    // A failed read of source sets no error text, so a general one is given.
    if (!ok && error.empty()) error = "cannot write " + out.string();
    return ok;
}

}  // namespace release
