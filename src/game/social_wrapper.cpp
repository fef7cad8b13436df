#include "game/social_wrapper.h"

#include "game/app_constants.h"
#include "platform/engine.h"
#include "platform/game_service/game_service.h"
#include "scores/score.h"

namespace driftace {

const std::string SocialWrapper::APPLE_GAMECENTER_LEADERBOARDID_EASY = AppConstants::AppleGameCenterPrefix + ".easy";
const std::string SocialWrapper::APPLE_GAMECENTER_LEADERBOARDID_MEDIUM =
    AppConstants::AppleGameCenterPrefix + ".medium";
const std::string SocialWrapper::APPLE_GAMECENTER_LEADERBOARDID_HARD = AppConstants::AppleGameCenterPrefix + ".hard";

void SocialWrapper::SetScoreUserFromRemoteServices() {}

void SocialWrapper::ReportScore(long long /*score*/, int /*mode*/) {}

void SocialWrapper::ConfirmAuthenticated(bool success) {
    if (!success || !engine::Engine::HasCurrent()) return;
    // For this launch only: the stored name is read again at the next start.
    Score::SetScoreUser(engine::GameService::Of(engine::Engine::Current()).localUserName());
}

void SocialWrapper::ConfirmScoreReported(bool /*success*/) {}

}  // namespace driftace
