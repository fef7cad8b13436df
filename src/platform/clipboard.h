// The system clipboard: a text for the player to paste elsewhere (a share's text and link).
#pragma once

#include <string>

namespace engine {

class Clipboard {
public:
    // Puts `text` on the clipboard; false where there is none (headless, no display, the
    // browser build, which copies through the page instead).
    static bool SetText(const std::string& text);
};

}  // namespace engine
