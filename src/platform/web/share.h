// The browser's own way to share: the system share sheet (Web Share API) with a text and a link,
// or, where the browser has none, the text and link copied to the clipboard. The page answers
// later; Take reads how a share ended once it has.
#pragma once

#include <optional>
#include <string>

namespace engine {

class WebShare {
public:
    enum class Outcome { Shared, Copied, Cancelled, Failed };
    // Starts a share; returns its number for Take.
    static int Start(const std::string& title, const std::string& text, const std::string& url);
    // How share `id` ended, once it has (each outcome is taken once); `error` holds the page's
    // reason for a failure.
    static std::optional<Outcome> Take(int id, std::string& error);
};

}  // namespace engine
