/*
 * Keeps the list of records as text under one preference key and changes it by reading the whole
 * list, editing it and writing it back. Write and Read convert between list and text, while Escape
 * and Unescape keep a line break inside a record from splitting its line. No copy is held in
 * memory between calls.
 */
#include "tracking/delivery/kept_records.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/log.h"
#include "platform/prefs.h"
#include "wire/data/app_install_data.h"
#include "wire/data/app_update_data.h"
#include "wire/strings.h"

namespace driftace {
namespace {

// "%" is escaped too, or a text that already holds "%0A" would come back as a line break: "5%0A"
// is written as "5%250A" and reads back as "5%0A".
std::string Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '%')
            out += "%25";
        else if (c == '\n')
            out += "%0A";
        else if (c == '\r')
            out += "%0D";
        else
            out.push_back(c);
    }
    return out;
}

// One pass, so that an escaped "%" followed by "0A" stays what it was.
std::string Unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Near the end this is shorter than three characters and matches no escape, so a stray "%"
        // is copied as it is.
        const std::string_view rest = text.substr(i, 3);
        if (rest == "%25")
            out.push_back('%');
        else if (rest == "%0A")
            out.push_back('\n');
        else if (rest == "%0D")
            out.push_back('\r');
        else {
            out.push_back(text[i]);
            continue;
        }
        i += 2;
    }
    return out;
}

// Install and update records are sent once and never made again; sessions come with every launch.
bool IsOneTimeRecord(const KeptRecords::Wrapper& record) {
    // A text that does not parse or has no "t" field counts as repeatable, so it can be dropped
    // ahead of an install record.
    const auto fields = Strings::keyValueParse(record.o);
    if (!fields) return false;
    const auto type = fields->find("t");
    return type != fields->end() && (type->second == AppInstallData::type || type->second == AppUpdateData::type);
}

std::vector<KeptRecords::Wrapper> Stored() {
    return KeptRecords::Read(engine::PlayerPrefs::GetString(std::string(KeptRecords::PrefKey)));
}

void Store(const std::vector<KeptRecords::Wrapper>& records) {
    const std::string key(KeptRecords::PrefKey);
    if (records.empty())
        engine::PlayerPrefs::DeleteKey(key);
    else
        engine::PlayerPrefs::SetString(key, KeptRecords::Write(records));
    engine::PlayerPrefs::Save();
}

}  // namespace

std::string KeptRecords::Write(const std::vector<Wrapper>& records) {
    std::string out;
    for (const auto& r : records) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%.6f", r.timestamp);
        if (!out.empty()) out.push_back('\n');
        out += r.uid.ToString() + " " + stamp + " " + Escape(r.o);
    }
    return out;
}

std::vector<KeptRecords::Wrapper> KeptRecords::Read(std::string_view text) {
    std::vector<Wrapper> out;
    size_t dropped = 0;
    while (!text.empty()) {
        // The last line has no line break after it, so the end and the cut below are capped at the
        // text's size.
        const size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));

        const size_t space1 = line.find(' ');
        const size_t space2 = space1 == std::string_view::npos ? space1 : line.find(' ', space1 + 1);
        auto uid = space1 == std::string_view::npos ? std::nullopt : Uuid::Parse(line.substr(0, space1));
        const std::string stamp(space2 == std::string_view::npos ? std::string_view()
                                                                 : line.substr(space1 + 1, space2 - space1 - 1));
        char* stamp_end = nullptr;
        const double timestamp = std::strtod(stamp.c_str(), &stamp_end);
        // strtod leaves stamp_end on the terminator of an empty string, so emptiness needs its own
        // test. A line with fewer than two spaces has an empty stamp and stops here, which keeps
        // space2 valid below.
        if (!uid || stamp.empty() || *stamp_end != '\0') {
            ++dropped;
            continue;
        }
        Wrapper w;
        w.uid = *uid;
        w.timestamp = timestamp;
        w.o = Unescape(line.substr(space2 + 1));
        out.push_back(std::move(w));
    }
    if (dropped) engine::Log::Line("Kept records: " + std::to_string(dropped) + " unreadable, dropped");
    return out;
}

std::vector<KeptRecords::Wrapper> KeptRecords::Load() { return Stored(); }

void KeptRecords::Keep(const Wrapper& record) {
    auto records = Stored();
    records.push_back(record);
    // Records are appended, so the first match is the oldest. With 200 one-time records held, a
    // new session is the only match and is itself dropped; a new update record instead pushes out
    // the first record of all.
    while (records.size() > MaxKept) {
        auto oldest =
            std::find_if(records.begin(), records.end(), [](const Wrapper& w) { return !IsOneTimeRecord(w); });
        records.erase(oldest == records.end() ? records.begin() : oldest);
    }
    Store(records);
}

void KeptRecords::Release(const Uuid& uid) {
    auto records = Stored();
    const size_t before = records.size();
    std::erase_if(records, [&](const Wrapper& w) { return w.uid == uid; });
    if (records.size() != before) Store(records);
}

}  // namespace driftace
