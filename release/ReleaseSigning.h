#pragma once
// Signs an ELF image in the layout the updater checks (that of signed Linux
// kernel modules): the content, a detached PKCS#7 SignedData over it (DER,
// with the signing certificate), a 12-byte record whose last four bytes are
// the signature's length big-endian, and the magic
// "~Module signature appended~\n". A signature already appended is replaced.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace release {

class Signer {
public:
    // Loads the PEM certificate and key (and optional PEM chain certificates to
    // include); returns nothing with `error` set when they cannot be used.
    // `passPhrase` unlocks an encrypted key (empty: the key is not encrypted,
    // or OpenSSL asks at the terminal).
    static std::unique_ptr<Signer> Load(const std::filesystem::path& cert, const std::filesystem::path& key,
                                        const std::filesystem::path& chain, std::string& error,
                                        const std::string& passPhrase = {});
    ~Signer();
    Signer(const Signer&) = delete;
    Signer& operator=(const Signer&) = delete;

    // Writes the signed image of `in` to `out`.
    bool SignElf(const std::filesystem::path& in, const std::filesystem::path& out, std::string& error) const;
    // A detached signature (DER CMS SignedData, with the certificate) of `content`.
    bool SignDetached(const std::string& content, std::string& der, std::string& error) const;
    // Why the certificate may not sign a release made at `now` and valid until
    // `until` (seconds since 1970), or empty when it may.
    std::string ValidityProblem(std::int64_t now, std::int64_t until) const;

private:
    struct Keys;
    explicit Signer(std::unique_ptr<Keys> keys);
    std::unique_ptr<Keys> keys_;
};

// The size of `file`'s content without an appended module signature.
std::uintmax_t UnsignedSize(const std::filesystem::path& file);

}  // namespace release
