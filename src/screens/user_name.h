// User names typed by players: cut by whole characters as the player sees them (grapheme
// clusters: an emoji family or a letter with its accent stays together), checked by the same
// rules the score server applies (wire/name_rules.h).
#pragma once

#include <string>
#include <string_view>

namespace driftace {

// The longest start of `typed` of whole clusters within 16 code points.
std::string CutUserName(std::string_view typed);

// Why the server would refuse `typed` as a name, in words for the player; "" when it is fine.
std::string UserNameProblem(std::string_view typed);

// A name as the screens draw it: on one line, line breaks and tabs shown as spaces.
std::string DisplayName(std::string_view name);

// Cuts a typed name to the longest allowed, stores it as the user name in the preference store
// (saved to disk at once) and makes it the score client's current user. Returns the stored name.
std::string StoreUserName(std::string_view typed);

}  // namespace driftace
