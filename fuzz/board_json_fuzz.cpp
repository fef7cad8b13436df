// The score server's board JSON: any body reads as a board or as no board, never more rows than
// the cap, and a board that was read writes and reads back the same.
#include <string>

#include "fuzz_target.h"
#include "wire/leaderboard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using driftace::LeaderboardResponseHelper;
    driftace::Notes notes;
    auto board = LeaderboardResponseHelper::TryReadFromJson(fuzz::Text(data, size), nullptr, &notes);
    LeaderboardResponseHelper::getFromJson(fuzz::Text(data, size));
    if (!board) return 0;
    fuzz::Require(!board->items || board->items->size() <= LeaderboardResponseHelper::kMaxRows, "rows are capped");
    const std::string json = LeaderboardResponseHelper::ToJson(*board);
    auto again = LeaderboardResponseHelper::TryReadFromJson(json);
    fuzz::Require(again.has_value(), "a board that was read can be read again once written");
    fuzz::Require(LeaderboardResponseHelper::ToJson(*again) == json, "writing what was read is a fixed point");
    return 0;
}
