// The device platform's game service (leaderboards and the signed-in local user). The desktop has
// none: the stand-in never signs in by itself, and score reports go nowhere. Tests set the local
// user to play the platform's side.
#pragma once

#include <string>

#include "platform/engine.h"

namespace engine {

class GameService : public EngineModule {
public:
    // The service module of `engine`; adds the desktop stand-in when the engine has none.
    static GameService& Of(Engine& engine);

    bool authenticated() const { return authenticated_; }
    // Display name of the platform's local user ("" when nobody is signed in).
    const std::string& localUserName() const { return local_user_name_; }
    // Sets the signed-in user as the platform would (tests).
    void SetLocalUser(bool authenticated, std::string name) {
        authenticated_ = authenticated;
        local_user_name_ = std::move(name);
    }
    // Posts a score to a platform leaderboard; the desktop has none, so nothing happens.
    void ReportScore(long long /*score*/, const std::string& /*leaderboard_id*/) {}

private:
    bool authenticated_ = false;
    std::string local_user_name_;
};

}  // namespace engine
