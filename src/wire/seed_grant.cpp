/*
 * Turns seed grants into lines of text and back. Write joins the fields as they stand, while Read
 * checks them. One failed field drops its whole line, and reading goes on with the next.
 */
#include "wire/seed_grant.h"

#include <charconv>
#include <cmath>

#include "wire/data_helper_base.h"
#include "wire/strings.h"

namespace driftace {

std::string SeedGrantText::Write(const std::vector<SeedGrant>& grants) {
    std::string out;
    for (const auto& g : grants) {
        out += "s=" + std::to_string(g.seed) + ",t=" + g.ticket + ",v=" + DataHelperBase::DoubleText(g.validSeconds);
        out += '\n';
    }
    return out;
}

// Commas, "=" and line breaks are refused, so an accepted ticket cannot break up its line.
bool SeedGrantText::TicketCharsOk(std::string_view ticket) {
    if (ticket.empty() || ticket.size() > kMaxTicketChars) return false;
    for (const char c : ticket)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-'))
            return false;
    return true;
}

std::vector<SeedGrant> SeedGrantText::Read(std::string_view text, size_t maxGrants) {
    std::vector<SeedGrant> out;
    size_t start = 0;
    // Skipped lines do not count towards `maxGrants`.
    while (start < text.size() && out.size() < maxGrants) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // For a last line without "\n" this is size + 1, which ends the loop.
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        const auto items = Strings::keyValueParse(line, ',');
        if (!items) continue;
        const auto s = DataHelperBase::Lookup(*items, "s");
        const auto t = DataHelperBase::Lookup(*items, "t");
        const auto v = DataHelperBase::Lookup(*items, "v");
        if (!s || !t || !v || s->empty()) continue;
        SeedGrant g;
        const auto [ptr, ec] = std::from_chars(s->data(), s->data() + s->size(), g.seed);
        // The number must fill the value: "12x" gives 12 but stops at "x" and is refused.
        if (ec != std::errc{} || ptr != s->data() + s->size() || g.seed >= kSeedLimit) continue;
        if (!TicketCharsOk(*t)) continue;
        const auto valid = DataHelperBase::ReadDouble(*v);
        // Neither NaN nor positive infinity is `<= 0`; the finite check keeps them out.
        if (!valid || !std::isfinite(*valid) || *valid <= 0) continue;
        g.ticket = *t;
        g.validSeconds = *valid;
        out.push_back(std::move(g));
    }
    return out;
}

}  // namespace driftace
