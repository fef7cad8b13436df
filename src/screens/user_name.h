// User names typed by players: cut by characters (code points), never by bytes.
#pragma once

#include <string>
#include <string_view>

namespace driftace {

// The first 16 characters of `typed` (a cut never splits a character).
std::string CutUserName(std::string_view typed);

// A name as the screens draw it: on one line, line breaks and tabs shown as spaces.
std::string DisplayName(std::string_view name);

// Cuts a typed name to the longest allowed, stores it as the user name in the preference store
// (saved to disk at once) and makes it the score client's current user. Returns the stored name.
std::string StoreUserName(std::string_view typed);

}  // namespace driftace
