/*
 * Gathers what both storage engines share: week keys, ranks, the JSON text of tracking fields,
 * blocking inserts and the choice of engine. A board read takes ordered rows from the engine's
 * queryBoard and numbers them here. A week key goes from seconds to a day number, then to that
 * week's Thursday, then to year and week. No state is kept between calls.
 */
#include "server/storage/storage.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace driftace::server {
namespace {

// Days since 1970-01-01 to a civil year and day of year (proleptic Gregorian, UTC).
struct YearDay {
    int64_t year;
    int dayOfYear;  // 0-based
};

// Years are counted from 1 March, so a leap day falls at the year's end and months need no table.
// For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
// 719468 gives 0.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverts daysFromCivil but returns the year alone; January and February belong to the previous
// March-based year, hence the final + (m <= 2).
int64_t yearOfDay(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

int32_t isoWeekKeyOfDay(int64_t day) {
    // The second modulo keeps the weekday in 0..6 for days before 1970, where % gives a negative
    // result.
    const int64_t weekday = ((day + 3) % 7 + 7) % 7;  // Monday 0; 1970-01-01 was a Thursday
    const int64_t thursday = day - weekday + 3;       // the ISO year is the year of the week's Thursday
    const int64_t year = yearOfDay(thursday);
    // Day 20451 (2025-12-29) is a Monday; its Thursday is 20454, 2026-01-01, so the week is 0 / 7
    // + 1 and the key 202601.
    const int64_t week = (thursday - daysFromCivil(year, 1, 1)) / 7 + 1;
    return static_cast<int32_t>(year * 100 + week);
}

// Rounds down, so one second before 1970 is day -1; a bare cast would give 0.
int64_t dayOf(double unixSeconds) { return static_cast<int64_t>(std::floor(unixSeconds / 86400.0)); }

}  // namespace

std::string_view trackingKindName(TrackingKind kind) {
    switch (kind) {
        case TrackingKind::Install: return "install";
        case TrackingKind::Session: return "session";
        case TrackingKind::Update: return "update";
        case TrackingKind::AdSession: return "ad_session";
    }
    return "unknown";
}

int32_t isoWeekKey(double unixSeconds) { return isoWeekKeyOfDay(dayOf(unixSeconds)); }

int32_t isoWeekKeyBack(double unixSeconds, int weeksBack) {
    // Steps back in days because keys are not contiguous: one week before 202601 is 202552, not
    // 202600.
    return isoWeekKeyOfDay(dayOf(unixSeconds) - 7 * static_cast<int64_t>(weeksBack));
}

StorageError newerSchemaError(int found, int latest) {
    return StorageError("the database has schema version " + std::to_string(found) + ", newer than this server's " +
                        std::to_string(latest));
}

std::string fieldsJson(const std::map<std::string, std::string>& fields) {
    // Starting from an object makes an empty map dump as {} and not as null.
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [k, v] : fields) json[k] = v;
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::map<std::string, std::string> fieldsFromJson(std::string_view json) {
    std::map<std::string, std::string> fields;
    // With exceptions off, broken text parses to a discarded value, which fails the object test
    // below.
    const auto parsed = nlohmann::json::parse(json, nullptr, false);
    if (!parsed.is_object()) return fields;
    for (const auto& [k, v] : parsed.items()) {
        if (v.is_string()) fields[k] = v.get<std::string>();
    }
    return fields;
}

std::map<std::string, std::string> withoutPersonalFields(std::map<std::string, std::string> fields) {
    fields.erase("dui");
    fields.erase("l");
    return fields;
}

void assignRanks(std::vector<BoardRow>& rows) {
    for (size_t i = 0; i < rows.size(); ++i) {
        // Compares neighbours only, so the rows must already be ordered; valueMinor does not break
        // a tie.
        const bool tie = i > 0 && rows[i].valueMajor == rows[i - 1].valueMajor;
        rows[i].rank = tie ? rows[i - 1].rank : static_cast<int32_t>(i + 1);
    }
}

std::vector<BoardRow> Storage::board(const BoardQuery& query) {
    auto rows = queryBoard(query);
    assignRanks(rows);
    return rows;
}

namespace {
template <typename Insert>
WriteResult waitFor(Insert&& insert) {
    // Shared because std::function needs a copyable callable and a promise can only be moved. The
    // completion must run exactly once: a second set_value throws.
    auto promise = std::make_shared<std::promise<WriteResult>>();
    auto future = promise->get_future();
    insert([promise](WriteResult r) { promise->set_value(r); });
    return future.get();
}
}  // namespace

WriteResult Storage::insertScoreAndWait(StoredScore score) {
    return waitFor([&](WriteDone done) { insertScore(std::move(score), std::move(done)); });
}

WriteResult Storage::insertTrackingAndWait(TrackingRecord record) {
    return waitFor([&](WriteDone done) { insertTracking(std::move(record), std::move(done)); });
}

#ifndef DRIFTACE_SERVER_POSTGRES
std::unique_ptr<Storage> openPostgresStorage(const std::string&, const StorageOptions&) {
    throw StorageError("this server was built without the PostgreSQL engine");
}
#endif

std::unique_ptr<Storage> openStorage(const std::string& setting, const std::filesystem::path& dataDir,
                                     const StorageOptions& options) {
    if (setting.empty()) return openSqliteStorage(dataDir / "driftace.db", options);
    if (setting.starts_with("postgresql://") || setting.starts_with("postgres://")) {
        return openPostgresStorage(setting, options);
    }
    // A bare file path is refused too, not taken as a SQLite file.
    throw StorageError("storage must be \"\" (SQLite in the data folder) or a postgresql:// URL");
}

}  // namespace driftace::server
