// HTTP bodies from the network: the chunked framing and the content coding
// behind it. Bytes split at any points decode to the same result as in one
// piece, and the decoded size never passes its bound.
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/HttpBody.h"

namespace {

constexpr std::uint64_t kBound = 1 << 20;

struct Outcome {
    platform::HttpBody::Result result = platform::HttpBody::Result::Ok;
    bool complete = false;
    std::string decoded;
    bool operator==(const Outcome&) const = default;
};

// Feeds `body` in pieces of the given sizes (the rest in one), then ends it.
Outcome Decode(const std::string& coding, std::string_view body, const std::vector<std::size_t>& pieces) {
    using platform::HttpBody;
    Outcome out;
    HttpBody decoder(coding, std::nullopt, kBound, [&out](const char* data, std::size_t size, std::string&) {
        out.decoded.append(data, size);
        return true;
    });
    platform::ChunkedFraming framing([&decoder](const char* data, std::size_t size, std::string& error) {
        return decoder.Feed(data, size, error);
    });
    std::string error;
    std::size_t at = 0;
    for (std::size_t i = 0; at < body.size() && out.result == HttpBody::Result::Ok; ++i) {
        const std::size_t take = i < pieces.size() ? std::min(pieces[i], body.size() - at) : body.size() - at;
        out.result = framing.Feed(body.data() + at, take, error);
        at += take;
    }
    out.complete = framing.Complete();
    if (out.result == HttpBody::Result::Ok && out.complete) out.result = decoder.End(error);
    FUZZ_CHECK(out.decoded.size() <= kBound);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // First byte: the content coding; next bytes: where to split.
    if (size < 4) return 0;
    static const char* const codings[] = {"", "gzip", "deflate"};
    const std::string coding = codings[data[0] % 3];
    std::vector<std::size_t> pieces;
    for (std::size_t i = 1; i < 4; ++i) pieces.push_back(data[i] + 1u);
    const std::string_view body = fuzz::AsText(data + 4, size - 4);
    const Outcome whole = Decode(coding, body, {});
    for (const Outcome& split : {Decode(coding, body, pieces), Decode(coding, body, std::vector<std::size_t>(body.size(), 1))}) {
        // A good body decodes alike however it arrives; a bad one is bad however it arrives
        // (how much was decoded before the fault showed may differ).
        if (whole.result == platform::HttpBody::Result::Ok) FUZZ_CHECK(split == whole);
        else FUZZ_CHECK(split.result == whole.result);
    }
    return 0;
}
