// The GUI trace: one JSON line per widget drawn, for tests and reviews of headless runs.
//   {"frame":N,"kind":"button","rect":[x,y,w,h],"clip":[x,y,w,h],"text":"...","font_size":n,
//    "align":"middle-center","tint":[r,g,b,a],"enabled":true}
// Two keys only when they apply: "shown" (the text as drawn, when it was cut to fit its widget)
// and "focused":true (the widget has the keyboard focus); "target":[x,y,w,h] where a press counts
// when that is larger than the drawing (GuiSystem::SetMinimumTarget).
// Rectangles are absolute screen pixels (after window offsets and scrolling); numbers are
// written in their shortest form that reads back as the same 32-bit float.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "platform/draw2d.h"
#include "platform/math.h"

namespace engine {

struct GuiTraceEntry {
    long long frame = 0;
    const char* kind = "";
    Rect rect;
    Rect clip;
    std::string_view text;
    int font_size = 0;
    TextAnchor align = TextAnchor::UpperLeft;
    Color tint;
    bool enabled = true;
    const std::string* shown = nullptr;  // the text as drawn, when it differs from `text`
    bool focused = false;
    const Rect* target = nullptr;  // where a press counts, when larger than `rect`
};

class GuiTrace {
public:
    bool Open(const std::string& path);
    void Close();
    bool isOpen() const { return file_ != nullptr; }
    // The entry as one JSON object, without a line break.
    static std::string Format(const GuiTraceEntry& entry);
    void WriteLine(const std::string& line);
    void Flush();

private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file_;
};

}  // namespace engine
