/*
 * Passes a title, text and link to the page's JavaScript and lets C++ poll for the result. Start
 * returns an id at once, while the browser's promises are still open. When one settles, its code
 * and reason are stored under that id, and Take removes them. A sheet that fails, rather than
 * being closed, goes on to the clipboard under the same id.
 */
#include "platform/web/share.h"

#include <emscripten.h>

#include <cstdlib>

namespace engine {
namespace {

// Outcomes wait in Module.driftaceShares[id] as [code, reason] until taken: 1 shared,
// 2 copied, 3 cancelled (the player closed the sheet), 4 failed.
EM_JS(int, driftace_js_share_start, (const char* title, const char* text, const char* url), {
    const shares = Module.driftaceShares || (Module.driftaceShares = {next: 1});
    const id = shares.next++;
    const t = UTF8ToString(title), body = UTF8ToString(text), link = UTF8ToString(url);
    const done = (code, reason) => { shares[id] = [code, reason || ""]; };
    const copy = () => {
        if (typeof navigator !== "undefined" && navigator.clipboard && navigator.clipboard.writeText) {
            // The title is left out: "Score 12" and link "L" are copied as "Score 12 L".
            navigator.clipboard.writeText(body + " " + link).then(() => done(2), (e) => done(4, String(e)));
        } else {
            done(4, "this browser can neither share nor copy");
        }
    };
    const data = {title: t, text: body, url: link};
    if (typeof navigator !== "undefined" && navigator.share && (!navigator.canShare || navigator.canShare(data))) {
        navigator.share(data).then(
            () => done(1),
            (e) => { if (e && e.name === "AbortError") done(3); else copy(); });
    } else {
        copy();
    }
    return id;
});

EM_JS(int, driftace_js_share_take, (int id, char** reason), {
    const shares = Module.driftaceShares;
    if (!shares || !shares[id]) return 0;
    const [code, why] = shares[id];
    delete shares[id];
    HEAPU32[reason >> 2] = stringToNewUTF8(why);
    return code;
});

}  // namespace

int WebShare::Start(const std::string& title, const std::string& text, const std::string& url) {
    return driftace_js_share_start(title.c_str(), text.c_str(), url.c_str());
}

std::optional<WebShare::Outcome> WebShare::Take(int id, std::string& error) {
    char* reason = nullptr;
    const int code = driftace_js_share_take(id, &reason);
    // Ids start at 1, so 0 covers a share still open as well as an id already taken; `error` then
    // keeps its old value.
    if (code == 0) return std::nullopt;
    error = reason ? reason : "";
    // stringToNewUTF8 allocated the reason with malloc, so it is released here once copied.
    std::free(reason);
    switch (code) {
        case 1: return Outcome::Shared;
        case 2: return Outcome::Copied;
        case 3: return Outcome::Cancelled;
        default: return Outcome::Failed;
    }
}

}  // namespace engine
