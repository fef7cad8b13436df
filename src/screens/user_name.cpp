/*
 * Cuts a typed name by code points and hands the cut name, not the typed text, to both the
 * preferences and the score client, so the two are given the same name.
 */
#include "screens/user_name.h"

#include "platform/gui/utf8.h"
#include "platform/prefs.h"
#include "scores/score.h"
#include "screens/game_link.h"

namespace driftace {

std::string CutUserName(std::string_view typed) {
    return engine::utf8::Prefix(typed, static_cast<size_t>(game_link::MaxUserNameLength()));
}

std::string DisplayName(std::string_view name) { return engine::utf8::OneLine(name); }

std::string StoreUserName(std::string_view typed) {
    std::string name = CutUserName(typed);
    engine::PlayerPrefs::SetString(game_link::UserNamePrefKey(), name);
    engine::PlayerPrefs::Save();
    Score::SetScoreUser(name);
    return name;
}

}  // namespace driftace
