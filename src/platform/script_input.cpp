/*
 * Turns a text script into timed input events and replays them into an InputState. Parse reads the
 * source line by line and files each event under its frame with Add; Load does the same for a file
 * on disk. Sample is then called with a frame number and applies the events stored for exactly
 * that frame, in the order they were added. Parsing stops at the first malformed line, so a caller
 * gets either a complete script or nullptr with an error.
 */
#include "platform/script_input.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "platform/engine.h"
#include "platform/log.h"
#include "platform/text_file.h"

namespace engine {
namespace {

// Frames and coordinates beyond these are mistakes (a frame of 10^12 is 500 years at 60 per
// second); the limits keep every later step (a tap's release frame, the y flip) in range.
constexpr long long kMaxFrame = 1'000'000'000'000;
constexpr double kMaxCoordinate = 1'000'000;

// A decimal number: sign, digits with an optional fraction, optional exponent. No hex, nan or
// inf (strtod alone takes them all), and the value must lie within the coordinate limit.
bool ParseNumber(const std::string& s, double& out) {
    size_t at = 0;
    const auto digits = [&] {
        const size_t from = at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
        return at - from;
    };
    if (at < s.size() && (s[at] == '+' || s[at] == '-')) ++at;
    // Digits on both sides of the point are added up, so "5." and ".5" pass while "." and "+" fail
    // with a count of 0.
    size_t mantissa = digits();
    if (at < s.size() && s[at] == '.') {
        ++at;
        mantissa += digits();
    }
    if (mantissa == 0) return false;
    if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
        ++at;
        if (at < s.size() && (s[at] == '+' || s[at] == '-')) ++at;
        if (digits() == 0) return false;
    }
    if (at != s.size()) return false;
    // The scan has reached the end, so strtod sees only plain decimal text. A huge exponent such
    // as 1e999 still gives infinity, hence the isfinite test; out is written even when the result
    // is false.
    out = std::strtod(s.c_str(), nullptr);
    return std::isfinite(out) && std::fabs(out) <= kMaxCoordinate;
}

bool ParseFrame(const std::string& s, long long& out) {
    // The limit itself has 13 digits, so longer text is refused before stoll could overflow and
    // throw; 9999999999999 gets through here and fails the comparison with kMaxFrame. Leading
    // zeros count towards the 13, and a sign is refused by the digit check.
    if (s.empty() || s.size() > 13) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    out = std::stoll(s);
    return out <= kMaxFrame;
}

}  // namespace

std::shared_ptr<ScriptInput> ScriptInput::Parse(const std::string& source, std::string& error) {
    auto script = std::make_shared<ScriptInput>();
    std::istringstream in(source);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Blank and comment lines count too, so the number matches an editor's.
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto fail = [&](const std::string& why) {
            error = "script line " + std::to_string(number) + ": " + why + ": " + Log::Outside(line, 200);
            return nullptr;
        };
        // The rest of a line after a NUL would otherwise be read by some steps and not others.
        if (line.find('\0') != std::string::npos) return fail("a NUL byte in the line");
        std::istringstream words(line);
        std::string frame_text, verb;
        words >> frame_text;
        if (frame_text.empty() || frame_text[0] == '#') continue;
        long long frame = 0;
        if (!ParseFrame(frame_text, frame))
            return fail("expected a frame number from 0 to " + std::to_string(kMaxFrame));
        words >> verb;
        if (verb == "text") {
            // The rest of the line after one blank is the typed text, '#' included.
            std::string text;
            std::getline(words, text);
            // Only one blank goes: "5 text  hi", with two blanks, types " hi".
            if (!text.empty() && text[0] == ' ') text.erase(0, 1);
            if (text.empty()) return fail("text needs a string");
            script->Add(frame, {ScriptEvent::Kind::Text, 0, 0, text});
            continue;
        }
        // Other events may carry a trailing comment.
        std::string rest;
        std::getline(words, rest);
        if (const auto hash = rest.find('#'); hash != std::string::npos) rest.erase(hash);
        // A comment right after the frame, as in "10 #note", lands in verb, since only rest was
        // cut at '#'.
        if (verb.find('#') != std::string::npos) return fail("missing event");
        std::istringstream arg_words(rest);
        std::vector<std::string> args;
        for (std::string w; arg_words >> w;) args.push_back(w);
        if (verb == "down" || verb == "up" || verb == "move" || verb == "tap") {
            double x = 0, y = 0;
            if (args.size() != 2 || !ParseNumber(args[0], x) || !ParseNumber(args[1], y))
                return fail("expected two decimal coordinates within +-1000000");
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            if (verb == "down") script->Add(frame, {ScriptEvent::Kind::Down, fx, fy, {}});
            if (verb == "up") script->Add(frame, {ScriptEvent::Kind::Up, fx, fy, {}});
            if (verb == "move") script->Add(frame, {ScriptEvent::Kind::Move, fx, fy, {}});
            if (verb == "tap") {
                script->Add(frame, {ScriptEvent::Kind::Down, fx, fy, {}});
                // Even at kMaxFrame the +1 fits a long long; it means lastFrame() can be one above
                // the largest frame a script may name.
                script->Add(frame + 1, {ScriptEvent::Kind::Up, fx, fy, {}});
            }
        } else if (verb == "key") {
            static constexpr std::pair<const char*, Key> kScriptKeys[] = {
                {"back", Key::Backspace}, {"menu", Key::Escape},      {"space", Key::Space}, {"return", Key::Return},
                {"up", Key::Up},          {"down", Key::Down},        {"left", Key::Left},   {"right", Key::Right},
                {"tab", Key::Tab},        {"backtab", Key::ShiftTab}, {"pageup", Key::PageUp}, {"pagedown", Key::PageDown},
                {"home", Key::Home},      {"end", Key::End},
            };
            // The message repeats the names in kScriptKeys by hand; a key added to the table must
            // be added here too.
            if (args.size() != 1)
                return fail("expected back, menu, space, return, up, down, left, right, tab, backtab, pageup, pagedown, "
                            "home or end");
            const auto* found = std::find_if(std::begin(kScriptKeys), std::end(kScriptKeys),
                                             [&](const auto& k) { return args[0] == k.first; });
            if (found == std::end(kScriptKeys)) return fail("unknown key '" + Log::Outside(args[0], 40) + "'");
            ScriptEvent down{ScriptEvent::Kind::KeyDown, 0, 0, {}};
            down.key = found->second;
            ScriptEvent up = down;
            up.kind = ScriptEvent::Kind::KeyUp;
            script->Add(frame, down);
            script->Add(frame + 1, up);
        } else if (verb == "quit") {
            if (!args.empty()) return fail("quit takes nothing");
            script->Add(frame, {ScriptEvent::Kind::Quit, 0, 0, {}});
        } else {
            return fail(verb.empty() ? "missing event" : "unknown event '" + Log::Outside(verb, 40) + "'");
        }
    }
    return script;
}

// A read failure and a malformed line both give nullptr; the text in error tells them apart.
std::shared_ptr<ScriptInput> ScriptInput::Load(const std::string& path, std::string& error) {
    std::string text, why;
    if (!ReadTextFile(path, kMaxInputFileBytes, text, why)) {
        error = "cannot read script " + path + " (" + why + ")";
        return nullptr;
    }
    return Parse(text, error);
}

// Looks frames up by exact number: a frame the caller skips loses its events, and one sampled
// twice gets them twice. Nothing here clears pointer_down or pointer_up once they are set.
void ScriptInput::Sample(long long frame, InputState& state) {
    auto it = events_.find(frame);
    if (it == events_.end()) return;
    // The height is asked for at each sample that has events, so y flips against the running
    // engine's screen; SetScreenHeight counts only while no engine is current. With a height of
    // 1920, a script y of 100 becomes 1820.
    const float h = static_cast<float>(Engine::HasCurrent() ? Engine::Current().screenHeight() : screen_height_);
    for (const auto& e : it->second) {
        switch (e.kind) {
            case ScriptEvent::Kind::Down:
                state.pointer = {e.x, h - e.y};
                state.pointer_down = true;
                state.pointer_held = true;
                break;
            case ScriptEvent::Kind::Up:
                state.pointer = {e.x, h - e.y};
                state.pointer_up = true;
                state.pointer_held = false;
                break;
            case ScriptEvent::Kind::Move: state.pointer = {e.x, h - e.y}; break;
            case ScriptEvent::Kind::KeyDown: PressKey(state, e.key); break;
            case ScriptEvent::Kind::KeyUp: ReleaseKey(state, e.key); break;
            case ScriptEvent::Kind::Text: state.text += e.text; break;
            case ScriptEvent::Kind::Quit: state.quit = true; break;
        }
    }
}

}  // namespace engine
