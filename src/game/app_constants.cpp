/*
 * Each accessor reads its address from the current settings on every call and keeps no copy, so
 * callers follow whichever settings are current at that moment.
 */
#include "game/app_constants.h"

#include "platform/settings.h"

namespace driftace {

std::string AppConstants::MSG_SERVER_NAME() { return engine::Settings::Current().GetString("servers.message"); }
std::string AppConstants::SCORE_SERVER_NAME() { return engine::Settings::Current().GetString("servers.score"); }
std::string AppConstants::STORE_GOOGLE() { return engine::Settings::Current().GetString("stores.google"); }
std::string AppConstants::STORE_AMAZON() { return engine::Settings::Current().GetString("stores.amazon"); }
std::string AppConstants::STORE_APPLE() { return engine::Settings::Current().GetString("stores.apple"); }
std::string AppConstants::FB_SHARE_IMAGE() { return engine::Settings::Current().GetString("stores.share_image"); }

}  // namespace driftace
