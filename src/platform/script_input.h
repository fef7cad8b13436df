// Input read from a script, one event a line (frames counted from 0):
//   FRAME down X Y | FRAME up X Y | FRAME move X Y | FRAME tap X Y (down in FRAME, up in FRAME+1)
//   FRAME key back|menu|space|return|up|down|left|right|tab|backtab | FRAME text STRING | FRAME quit
// A key is pressed in FRAME and released in FRAME+1, through the same path as the keyboard's
// (back is Backspace, menu is Escape).
// X and Y are GUI pixels (origin top-left, y down); the source converts to the engine's y-up
// pointer. `#` starts a comment.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/input.h"

namespace engine {

struct ScriptEvent {
    enum class Kind { Down, Up, Move, KeyDown, KeyUp, Text, Quit };
    Kind kind;
    float x = 0, y = 0;  // GUI pixels
    std::string text;
    Key key = Key::Space;  // KeyDown, KeyUp
};

class ScriptInput : public InputSource {
public:
    // Parses `source`; on a malformed line returns nullptr and sets `error` naming the line.
    static std::shared_ptr<ScriptInput> Parse(const std::string& source, std::string& error);
    static std::shared_ptr<ScriptInput> Load(const std::string& path, std::string& error);

    void Sample(long long frame, InputState& state) override;
    // Adds an event (the autopilot and tests use this).
    void Add(long long frame, ScriptEvent event) { events_[frame].push_back(std::move(event)); }
    // Screen height used to turn GUI y into the engine's y-up pointer.
    void SetScreenHeight(int h) { screen_height_ = h; }
    long long lastFrame() const { return events_.empty() ? -1 : events_.rbegin()->first; }

private:
    std::map<long long, std::vector<ScriptEvent>> events_;
    int screen_height_ = 1920;
};

}  // namespace engine
