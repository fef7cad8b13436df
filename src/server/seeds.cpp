/*
 * Makes and checks signed seed tickets of the form version.seed.issued.signature, and keeps the
 * key that signs them. issue and check both build the signature through mac, so a change to its
 * input turns tickets already handed out into forged ones. Nothing is remembered between calls:
 * whether a ticket was used before is not known here.
 */
#include "server/seeds.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace driftace::server {
namespace {

constexpr std::string_view kTicketVersion = "1";
constexpr size_t kMacHexDigits = 32;  // 128 bits of the HMAC

// At most 19 digits stay below 10^19, which fits in 64 bits (up to about 1.8 * 10^19). For an
// unsigned value from_chars takes no sign or space, and text it stops short in, such as "12x", is
// refused too.
std::optional<uint64_t> number(std::string_view text) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    uint64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

}  // namespace

SeedSigner::SeedSigner(std::string key, int validSeconds) : key_(std::move(key)), validSeconds_(validSeconds) {
    if (key_.empty()) throw std::runtime_error("the seed key is empty");
}

std::string SeedSigner::mac(std::string_view apiKey, std::string_view installUid, uint64_t seed,
                            int64_t issued) const {
    std::string input = "driftace seed ";
    input += kTicketVersion;
    input += '\n';
    input += apiKey;
    input += '\n';
    input += installUid;
    input += '\n' + std::to_string(seed) + '\n' + std::to_string(issued);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()), reinterpret_cast<const unsigned char*>(input.data()),
         input.size(), digest, &length);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length && out.size() < kMacHexDigits; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

SeedGrant SeedSigner::issue(std::string_view apiKey, std::string_view installUid, double now) const {
    uint64_t seed = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&seed), sizeof seed) != 1)
        throw std::runtime_error("no random bytes for a seed");
    // The limit is a power of two, so the mask keeps the low bits and leaves each seed equally
    // likely.
    seed &= SeedGrantText::kSeedLimit - 1;
    const auto issued = static_cast<int64_t>(std::floor(now));
    SeedGrant g;
    g.seed = seed;
    g.ticket = std::string(kTicketVersion) + "." + std::to_string(seed) + "." + std::to_string(issued) + "." +
               mac(apiKey, installUid, seed, issued);
    g.validSeconds = validSeconds_;
    return g;
}

TicketCheck SeedSigner::check(std::string_view ticket, std::string_view apiKey, std::string_view installUid,
                              double now) const {
    TicketCheck out;
    std::string_view parts[4];
    std::string_view rest = ticket;
    for (int i = 0; i < 4; ++i) {
        // The fourth part takes all that is left, so a further dot ends up in the signature, where
        // the length test or the comparison fails it.
        const size_t dot = i < 3 ? rest.find('.') : std::string_view::npos;
        if (i < 3 && dot == std::string_view::npos) return out;
        parts[i] = rest.substr(0, dot);
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    }
    const auto seed = number(parts[1]);
    const auto issued = number(parts[2]);
    if (parts[0] != kTicketVersion || !seed || !issued || *seed >= SeedGrantText::kSeedLimit ||
        parts[3].size() != kMacHexDigits)
        return out;
    out.seed = *seed;
    out.issuedAt = static_cast<double>(*issued);
    const std::string expected = mac(apiKey, installUid, *seed, static_cast<int64_t>(*issued));
    // The length was tested above because CRYPTO_memcmp reads 32 characters from both sides. A
    // ticket may lie up to 300 seconds ahead: at now = 1000, one issued at 1300 passes and one
    // issued at 1301 is forged.
    if (CRYPTO_memcmp(expected.data(), parts[3].data(), kMacHexDigits) != 0 || out.issuedAt > now + 300) {
        out.verdict = TicketVerdict::Forged;
        return out;
    }
    out.verdict = now - out.issuedAt > validSeconds_ ? TicketVerdict::Expired : TicketVerdict::Ok;
    return out;
}

std::string ensureSeedKey(const std::filesystem::path& dataDir) {
    const auto file = dataDir / "seed.key";
    {
        std::ifstream in(file, std::ios::binary);
        if (in) {
            std::ostringstream text;
            text << in.rdbuf();
            std::string key = text.str();
            while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
            if (key.size() >= 32) return key;
            // A key that is too short ends in an error instead of being replaced: a new key would
            // turn tickets signed with the old one into forged ones.
            throw std::runtime_error(file.string() + " holds no seed key (at least 32 characters)");
        }
    }
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    unsigned char bytes[48];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for the seed key");
    std::string key;
    // The alphabet has 64 characters, so the low six bits of a random byte pick each of them
    // equally often.
    for (unsigned char b : bytes) key += alphabet[b & 63];
    const auto partial = dataDir / "seed.key.partial";
    {
        // ofstream cannot set a mode, so the umask makes the file private from its creation. It
        // belongs to the whole process and is put back at once.
        const mode_t before = ::umask(077);
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        ::umask(before);
        out << key << "\n";
        if (!out.flush()) throw std::runtime_error("cannot write " + partial.string());
    }
    std::error_code ec;
    std::filesystem::permissions(partial, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 ec);
    // The rename puts the finished key in place in one step, so a write that broke off leaves only
    // the partial file.
    std::filesystem::rename(partial, file, ec);
    if (ec) throw std::runtime_error("cannot write " + file.string() + ": " + ec.message());
    return key;
}

}  // namespace driftace::server
