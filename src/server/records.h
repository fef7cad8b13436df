// What the server reads from and writes to the game: score record texts and their keyed hash,
// encrypted tracking records, and the board JSON. The formats themselves live in the wire library;
// this file adds the server's checks and keeps wire types out of the rest of the server.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/metrics.h"
#include "server/settings.h"
#include "server/storage/storage.h"

namespace driftace::server {

// A score record that read and passed every check: ready to store.
struct ScoreCheck {
    std::optional<StoredScore> score;
    std::string runRecord;  // the encoded run record posted beside the score ("" when none)
    Refusal refusal = Refusal::BadRecord;  // when score is empty
    std::string reason;                    // one line for the answer
};

// Reads a posted score record text and checks it against the app: the keyed hash for one of the
// UTC dates from 8 days before `now` to the day after, a game and mode of the app, a score of 0 or
// more, a name of at most 64 code points of valid UTF-8 without control characters.
ScoreCheck checkScore(std::string_view body, const AppSettings& app, double now);

// An install uid as the game makes it: 32 lowercase hexadecimal digits in groups 8-4-4-4-12.
bool isInstallUid(std::string_view s);

struct TrackingCheck {
    std::optional<TrackingRecord> record;
    Refusal refusal = Refusal::BadRecord;
    std::string reason;
};

// Decrypts a tracking record with the app's shared key and reads it (install, session, update or
// ad session). Its key is the record's own uid where it carries one.
TrackingCheck checkTracking(std::span<const uint8_t> body, const AppSettings& app, double now);

struct BoardHeader {
    int32_t game = 0;
    int32_t mode = 0;
    char type = 'a';
    int32_t weeksBack = 0;
    double time = 0;
};

// The board as the game reads it ("g", "m", "mt", "t", "d", "i" rows, "tsr", "err", "msg").
std::string boardJson(const BoardHeader& header, const std::vector<BoardRow>& rows);
// A refused board request: {"err": code, "msg": message} with the other keys of an empty board.
std::string boardErrorJson(int err, std::string_view message, double time);

}  // namespace driftace::server
