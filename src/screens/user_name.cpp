/*
 * Handles player names between the input field, the preference store and the score client.
 * UserNameProblem and StoreUserName both pass the text through CutUserName first, so the name
 * judged is the name stored. StoreUserName does not check the name, so a caller that must refuse
 * bad names asks UserNameProblem beforehand.
 */
#include "screens/user_name.h"

#include "platform/gui/utf8.h"
#include "platform/prefs.h"
#include "scores/score.h"
#include "screens/game_link.h"
#include "wire/name_rules.h"

namespace driftace {

std::string CutUserName(std::string_view typed) {
    return NameRules::CutToClusters(typed, static_cast<size_t>(game_link::MaxUserNameLength()));
}

std::string UserNameProblem(std::string_view typed) {
    switch (NameRules::Check(CutUserName(typed), static_cast<size_t>(game_link::MaxUserNameLength()))) {
        case NameProblem::None: return "";
        case NameProblem::NothingVisible: return "A name needs a letter, a digit or an emoji";
        case NameProblem::Invisible: return "Names cannot hold invisible characters";
        case NameProblem::ControlCharacters: return "Names cannot hold control or line-break characters";
        case NameProblem::NotUtf8:
        case NameProblem::TooLong: return "This name cannot be used";
    }
    // Reached just for a value outside the listed enumerators; each listed case returns above.
    return "";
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
