#include "release/ReleaseSigning.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "platform/FileReplacement.h"

namespace release {
namespace {

constexpr char kMagic[] = "~Module signature appended~\n";
constexpr std::size_t kMagicSize = sizeof kMagic - 1;
constexpr std::size_t kRecordSize = 12;

std::string OpenSslError(const std::string& what) {
    const unsigned long code = ERR_get_error();
    char text[256] = {};
    if (code) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return what + (code ? std::string(": ") + text : std::string());
}

// The first `limit` bytes of a file as a memory BIO: OpenSSL has no BIO for
// part of a file, and release files are programs and libraries of modest size.
BIO* PrefixOf(const std::filesystem::path& file, std::uintmax_t limit) {
    BIO* whole = BIO_new_file(file.c_str(), "rb");
    if (!whole) return nullptr;
    std::vector<char> data(static_cast<std::size_t>(limit));
    std::size_t got = 0;
    while (got < data.size()) {
        const int n = BIO_read(whole, data.data() + got, static_cast<int>(std::min<std::size_t>(data.size() - got, 1 << 20)));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    BIO_free(whole);
    if (got != data.size()) return nullptr;
    BIO* memory = BIO_new(BIO_s_mem());
    if (memory && BIO_write(memory, data.data(), static_cast<int>(data.size())) != static_cast<int>(data.size())) {
        BIO_free(memory);
        return nullptr;
    }
    return memory;
}

}  // namespace

struct Signer::Keys {
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    STACK_OF(X509)* chain = nullptr;
    ~Keys() {
        X509_free(cert);
        EVP_PKEY_free(key);
        sk_X509_pop_free(chain, X509_free);
    }
};

Signer::Signer(std::unique_ptr<Keys> keys) : keys_(std::move(keys)) {}
Signer::~Signer() = default;

std::unique_ptr<Signer> Signer::Load(const std::filesystem::path& cert, const std::filesystem::path& key,
                                     const std::filesystem::path& chain, std::string& error,
                                     const std::string& passPhrase) {
    auto keys = std::make_unique<Keys>();
    if (BIO* in = BIO_new_file(cert.c_str(), "r")) {
        keys->cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
        BIO_free(in);
    }
    if (!keys->cert) {
        error = OpenSslError("cannot read the certificate " + cert.string());
        return nullptr;
    }
    if (!(X509_get_extension_flags(keys->cert) & EXFLAG_XKUSAGE) ||
        !(X509_get_extended_key_usage(keys->cert) & XKU_CODE_SIGN)) {
        error = "the certificate " + cert.string() + " does not allow code signing (extendedKeyUsage codeSigning)";
        return nullptr;
    }
    if (BIO* in = BIO_new_file(key.c_str(), "r")) {
        keys->key = PEM_read_bio_PrivateKey(in, nullptr, nullptr,
                                            passPhrase.empty() ? nullptr : const_cast<char*>(passPhrase.c_str()));
        BIO_free(in);
    }
    if (!keys->key || X509_check_private_key(keys->cert, keys->key) != 1) {
        error = OpenSslError("cannot use the key " + key.string() + " with that certificate");
        return nullptr;
    }
    keys->chain = sk_X509_new_null();
    if (!chain.empty()) {
        BIO* in = BIO_new_file(chain.c_str(), "r");
        while (X509* extra = in ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr) sk_X509_push(keys->chain, extra);
        BIO_free(in);
        ERR_clear_error();
        if (sk_X509_num(keys->chain) == 0) {
            error = "cannot read the chain certificates " + chain.string();
            return nullptr;
        }
    }
    return std::unique_ptr<Signer>(new Signer(std::move(keys)));
}

bool Signer::SignDetached(const std::string& content, std::string& der, std::string& error) const {
    BIO* in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    PKCS7* p7 = in ? PKCS7_sign(keys_->cert, keys_->key, keys_->chain, in, PKCS7_DETACHED | PKCS7_BINARY | PKCS7_NOATTR)
                   : nullptr;
    BIO_free(in);
    unsigned char* bytes = nullptr;
    const int size = p7 ? i2d_PKCS7(p7, &bytes) : -1;
    PKCS7_free(p7);
    if (size <= 0) {
        error = OpenSslError("cannot sign the release index");
        return false;
    }
    der.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
    OPENSSL_free(bytes);
    return true;
}

std::string Signer::ValidityProblem(std::int64_t now, std::int64_t until) const {
    auto compare = [](const ASN1_TIME* bound, std::int64_t at) {
        time_t t = static_cast<time_t>(at);
        return X509_cmp_time(bound, &t);  // -1: bound before `at`, 1: after, 0: error
    };
    const ASN1_TIME* notBefore = X509_get0_notBefore(keys_->cert);
    const ASN1_TIME* notAfter = X509_get0_notAfter(keys_->cert);
    if (compare(notBefore, now) > 0) return "the signing certificate is not valid yet";
    if (compare(notAfter, now) < 0) return "the signing certificate has expired";
    if (compare(notAfter, until) < 0)
        return "the signing certificate expires before the release index does (lower --valid-days or renew it)";
    return {};
}

std::uintmax_t UnsignedSize(const std::filesystem::path& file) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec || size < kMagicSize + kRecordSize) return ec ? 0 : size;
    std::ifstream in(file, std::ios::binary);
    char tail[kRecordSize + kMagicSize];
    in.seekg(static_cast<std::streamoff>(size - sizeof tail));
    if (!in.read(tail, sizeof tail) || std::memcmp(tail + kRecordSize, kMagic, kMagicSize) != 0) return size;
    const auto* r = reinterpret_cast<const unsigned char*>(tail);
    const std::uintmax_t length = (std::uintmax_t{r[8]} << 24) | (r[9] << 16) | (r[10] << 8) | r[11];
    return length + sizeof tail <= size ? size - sizeof tail - length : size;
}

bool Signer::SignElf(const std::filesystem::path& in, const std::filesystem::path& out, std::string& error) const {
    const std::uintmax_t contentSize = UnsignedSize(in);
    BIO* content = PrefixOf(in, contentSize);
    if (!content) {
        error = "cannot read " + in.string();
        return false;
    }
    PKCS7* p7 = PKCS7_sign(keys_->cert, keys_->key, keys_->chain, content, PKCS7_DETACHED | PKCS7_BINARY | PKCS7_NOATTR);
    BIO_free(content);
    unsigned char* der = nullptr;
    const int derSize = p7 ? i2d_PKCS7(p7, &der) : -1;
    PKCS7_free(p7);
    if (derSize <= 0) {
        error = OpenSslError("cannot sign " + in.string());
        return false;
    }
    unsigned char record[kRecordSize] = {};
    record[2] = 2;  // PKCS#7
    for (int i = 0; i < 4; ++i) record[8 + i] = static_cast<unsigned char>((static_cast<unsigned>(derSize) >> (8 * (3 - i))) & 0xFF);

    // Written beside and renamed: a failure leaves no half-signed file.
    auto replacement = platform::FileReplacement::Begin(out, error);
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
    ok = ok && replacement->Write(der, static_cast<std::size_t>(derSize), error) &&
         replacement->Write(record, sizeof record, error) && replacement->Write(kMagic, kMagicSize, error) &&
         replacement->Commit(true, error);
    OPENSSL_free(der);
    if (!ok && error.empty()) error = "cannot write " + out.string();
    return ok;
}

}  // namespace release
