// The signature check of a large signed program image, as the updater made it
// before and makes it now, in the same run:
// - while the file arrives: the SHA-256 of the whole file alone (before), and
//   the stream that also takes the digest the signature covers (now), fed the
//   same 64 KiB pieces;
// - once it has arrived: the check that reads the file again (before, with the
//   file in the page cache, its best case) and the check from the stream (now).
// Prints the median of each and the ratios. Usage:
//   image-digest-bench DEMO_CA_PROGRAM   (BENCH_IMAGE_MIB: size, 256; BENCH_ROUNDS: 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/CodeSignature.h"
#include "platform/ImageDigest.h"
#include "platform/SignatureTrailer.h"
#include "updater/ReleaseIndex.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

template <typename F>
double Millis(F&& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Feeds `bytes` to `stream` in pieces of `piece` bytes, as a download arrives.
template <typename Stream>
void FeedInPieces(Stream& stream, const std::string& bytes, std::size_t piece) {
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        stream.Update(bytes.data() + at, std::min(piece, bytes.size() - at));
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: image-digest-bench DEMO_CA_PROGRAM\n");
        return 2;
    }
    const std::size_t mib = std::strtoul(std::getenv("BENCH_IMAGE_MIB") ? std::getenv("BENCH_IMAGE_MIB") : "256", nullptr, 10);
    const int rounds = std::atoi(std::getenv("BENCH_ROUNDS") ? std::getenv("BENCH_ROUNDS") : "5");
    char pattern[] = "/tmp/image-digest-bench.XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    int status = 1;
    if (Run(std::string(argv[1]) + " " + (dir / "ca").string())) {
        // An ELF image padded to size with bytes that do not compress, signed as releases are.
        std::string image = "\x7f" "ELF";
        image.resize(mib << 20);
        std::mt19937_64 random(1);
        for (std::size_t i = 4; i + 8 <= image.size(); i += 8) {
            const std::uint64_t r = random();
            std::copy_n(reinterpret_cast<const char*>(&r), 8, image.data() + i);
        }
        WriteAll(dir / "plain", image);
        const std::string ca = (dir / "ca").string();
        if (Run("openssl smime -sign -binary -noattr -outform DER -in " + (dir / "plain").string() + " -signer " + ca +
                "/demo-signer.pem -inkey " + ca + "/demo-signer.key -out " + (dir / "sig").string())) {
            const std::string signature = ReadAll(dir / "sig");
            image += signature + platform::EncodeSignatureTrailer(static_cast<std::uint32_t>(signature.size()));
            WriteAll(dir / "signed", image);
            const platform::TrustAnchors anchors{dir / "ca" / "demo-ca.pem"};
            constexpr std::size_t kPiece = 64 << 10;
            std::vector<double> hashOnly, stream, byPath, byStream;
            bool allTrusted = true;
            for (int r = 0; r < rounds; ++r) {
                std::string sha;
                hashOnly.push_back(Millis([&] {
                    updater::Sha256Stream hash;
                    FeedInPieces(hash, image, kPiece);
                    sha = hash.HexDigest();
                }));
                platform::StreamedImage streamed;
                stream.push_back(Millis([&] {
                    platform::ImageDigestStream digest;
                    FeedInPieces(digest, image, kPiece);
                    streamed = digest.Finish();
                }));
                platform::SignatureStatus a{}, b{};
                byPath.push_back(Millis([&] { a = platform::VerifyCodeSignature(dir / "signed", anchors); }));
                byStream.push_back(Millis([&] { b = platform::VerifyCodeSignature(streamed, dir / "absent", anchors); }));
                allTrusted = allTrusted && a == platform::SignatureStatus::Trusted &&
                             b == platform::SignatureStatus::Trusted && streamed.fileSha256 == sha;
            }
            std::printf("image-digest: %zu MiB signed ELF image, %d rounds, 64 KiB pieces\n", mib, rounds);
            std::printf("while arriving: whole-file SHA-256 alone %.1f ms, stream with the signed digest %.1f ms "
                        "(ratio %.2f)\n",
                        Median(hashOnly), Median(stream), Median(stream) / Median(hashOnly));
            std::printf("after arrival: check reading the file %.1f ms, check from the stream %.1f ms (%.0fx faster)\n",
                        Median(byPath), Median(byStream), Median(byPath) / Median(byStream));
            if (!allTrusted) std::fprintf(stderr, "image-digest: a check did not trust the image\n");
            status = allTrusted ? 0 : 1;
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
