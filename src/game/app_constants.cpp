/*
 * Reads the current settings anew on every call and returns the address as a string of its own, so
 * nothing is cached here and a caller's copy stays as it was when the settings change.
 */
#include "game/app_constants.h"

#include "platform/settings.h"

namespace driftace {

std::string AppConstants::MSG_SERVER_NAME() { return engine::Settings::Current().values().servers.message; }
std::string AppConstants::SCORE_SERVER_NAME() { return engine::Settings::Current().values().servers.score; }
std::string AppConstants::STORE_GOOGLE() { return engine::Settings::Current().values().stores.google; }
std::string AppConstants::STORE_AMAZON() { return engine::Settings::Current().values().stores.amazon; }
std::string AppConstants::STORE_APPLE() { return engine::Settings::Current().values().stores.apple; }
std::string AppConstants::FB_SHARE_IMAGE() { return engine::Settings::Current().values().stores.share_image; }

}  // namespace driftace
