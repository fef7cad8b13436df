// GuiSystem: the state of a GUI pass and the widgets.
//
//   1. State       pass input, scopes (screen, windows, scroll views), draw and trace sinks
//   2. Helpers     coordinates, visibility, identity, colours, drawing
//   3. Pass        BeginGui / EndGui
//   4. Widgets     label, box, button, image button, text field, toggle, window, scroll view
//
// Every widget follows one recipe: place (to screen coordinates), identify, handle the pointer,
// draw, trace, return.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/gui/gui_system.h"
#include "platform/gui/trace.h"
#include "platform/gui/utf8.h"
#include "platform/log.h"

namespace engine {

// ---------------------------------------------------------------------------------------------
// 1. State

struct GuiSystem::State {
    struct Scope {
        Vec2 origin;      // screen position of the scope's (0, 0)
        Rect clip;        // screen pixels
        int window = -1;  // index of the enclosing window in this pass, -1 for none
        bool scroll = false;
    };
    // What a window draws, kept apart until the pass ends so that windows end up on top.
    struct Layer {
        DrawList2D list;
        std::vector<std::string> trace;
    };

    // Configuration.
    std::shared_ptr<GuiSkin> default_skin;
    bool default_skin_given = false;
    int default_skin_width = 0;
    GuiTrace trace;
    bool warned_unbalanced = false;

    // The pass.
    Engine* engine = nullptr;
    bool in_pass = false;
    long long frame = 0;
    float width = 1080, height = 1920;
    Vec2 pointer;
    bool down = false, up = false, held = false, backspace = false, ret = false;
    std::string typed;
    std::shared_ptr<GuiSkin> skin;
    Color tint = Color::White();
    bool enabled = true;
    std::vector<Scope> scopes;
    std::vector<std::unique_ptr<Layer>> layers;  // in the order of the Window calls
    Layer* sink = nullptr;                       // nullptr: straight to the engine's GUI layer
    std::unordered_map<unsigned long long, int> id_uses;
    int window_count = 0;
    std::vector<Rect> windows_now, windows_before;  // visible window rectangles, call order
    bool press_on_field = false;
    bool focus_drawn = false;
    bool focus_next = false;  // the next text field of this pass takes the keyboard
    Font* font = nullptr;

    // Keyboard focus: the widgets that can take it in this pass (enabled, visible), in call order.
    struct Focusable {
        unsigned long long id;
        int window;
        bool field;
    };
    std::vector<Focusable> focusables;
    int step = 0;                                     // focus steps asked for in this frame
    int row_step = 0;                                 // Up/Down of this frame no list took yet
    bool activate_down = false, activate_up = false;  // Space or Return, when no field types
    bool field_returned = false;                      // a field gave the keyboard back on Return
    unsigned long long field_returned_id = 0;

    // Kept between passes.
    unsigned long long active_id = 0;  // widget the pointer went down on
    unsigned long long focus_id = 0;   // text field with the keyboard
    unsigned long long nav_id = 0;     // widget with the keyboard focus (0: none shown)
    unsigned long long nav_armed = 0;  // the focused widget Space or Return went down on
    float drag_last = 0;               // scroll bar drag: pointer coordinate of the last pass

    // ---------------------------------------------------------------------------------------------
    // 2. Helpers

    Rect Screen() const { return {0, 0, width, height}; }
    const Scope& scope() const { return scopes.back(); }
    Rect Abs(Rect r) const { return {r.x + scope().origin.x, r.y + scope().origin.y, r.width, r.height}; }
    Rect Clip() const { return scope().clip; }
    static Rect Content(Rect r, const GuiPadding& p) {
        return {r.x + p.left, r.y + p.top, r.width - static_cast<float>(p.left + p.right),
                r.height - static_cast<float>(p.top + p.bottom)};
    }
    bool Visible(Rect abs) const {
        const Rect v = abs.Intersect(Clip());
        return v.width > 0 && v.height > 0;
    }
    // Under a window drawn above the current scope: one of the previous pass, or one already
    // called in this pass (so that a window shown for the first time covers at once what is
    // called after it).
    bool Blocked() const {
        for (const auto* list : {&windows_before, &windows_now})
            for (size_t j = static_cast<size_t>(scope().window + 1); j < list->size(); ++j)
                if ((*list)[j].Contains(pointer)) return true;
        return false;
    }
    bool Over(Rect abs) const { return abs.Intersect(Clip()).Contains(pointer) && !Blocked(); }

    unsigned long long Id(const char* kind, Rect abs) {
        unsigned long long h = 1469598103934665603ull;
        auto mix = [&h](const void* data, size_t n) {
            const auto* b = static_cast<const unsigned char*>(data);
            for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
        };
        mix(kind, std::strlen(kind));
        const float f[4] = {abs.x, abs.y, abs.width, abs.height};
        mix(f, sizeof f);
        const int n = id_uses[h]++;
        const unsigned long long id = h + 0x9E3779B97F4A7C15ull * static_cast<unsigned long long>(n);
        return id ? id : 1;
    }

    Color Final(Color c) const {
        Color out = c * tint;
        if (!enabled) out.a *= 0.5f;
        out.r = std::clamp(out.r, 0.0f, 1.0f);
        out.g = std::clamp(out.g, 0.0f, 1.0f);
        out.b = std::clamp(out.b, 0.0f, 1.0f);
        out.a = std::clamp(out.a, 0.0f, 1.0f);
        return out;
    }

    void Emit(DrawCommand c) {
        if (sink)
            sink->list.Add(std::move(c));
        else
            engine->guiLayer().Add(std::move(c));
    }

    void Trace(const char* kind, Rect abs, Rect clip, std::string_view text, int font_size, TextAnchor align,
               const std::string* shown = nullptr, bool focused = false) {
        if (!trace.isOpen()) return;
        GuiTraceEntry e;
        e.frame = frame;
        e.kind = kind;
        e.rect = abs;
        e.clip = clip;
        e.text = text;
        e.font_size = font_size;
        e.align = align;
        e.tint = tint;
        e.enabled = enabled;
        e.shown = shown && *shown != text ? shown : nullptr;
        e.focused = focused;
        std::string line = GuiTrace::Format(e);
        if (sink)
            sink->trace.push_back(std::move(line));
        else
            trace.WriteLine(line);
    }

    void FillRect(Rect abs, Rect clip, Color color, float radius) {
        if (color.a <= 0) return;
        DrawCommand c;
        c.kind = DrawCommand::Kind::Rect;
        c.rect = abs;
        c.clip = clip;
        c.color = Final(color);
        c.corner_radius = radius;
        Emit(std::move(c));
    }

    void Background(Rect abs, const GuiStyle& style, const GuiStyleState& state) {
        const Rect clip = Clip();
        FillRect(abs, clip, state.background, style.cornerRadius);
        if (style.borderWidth > 0 && state.border.a > 0) {
            DrawCommand c;
            c.kind = DrawCommand::Kind::Rect;
            c.rect = abs;
            c.clip = clip;
            c.color = Color::Clear();  // the fill came first; this command is the ring only
            c.border_color = Final(state.border);
            c.border = style.borderWidth;
            c.corner_radius = style.cornerRadius;
            Emit(std::move(c));
        }
    }

    void Text(Rect box, Rect clip, std::string_view text, const GuiStyle& style, const GuiStyleState& state,
              int font_size, TextAnchor align) {
        if (text.empty()) return;
        DrawCommand c;
        c.kind = DrawCommand::Kind::Text;
        c.rect = box;
        c.clip = clip;
        c.color = Final(state.textColor);
        c.text = std::string(text);
        c.font_size = font_size;
        c.align = align;
        c.word_wrap = style.wordWrap;
        Emit(std::move(c));
    }

    // The usual text placement: inside the padding, clipped as the style says.
    void StyledText(Rect abs, std::string_view text, const GuiStyle& style, const GuiStyleState& state, int font_size) {
        const Rect content = Content(abs, style.padding);
        const Rect clip = style.clipText ? Clip().Intersect(content) : Clip();
        Text(content, clip, text, style, state, font_size, style.alignment);
    }

    // The text as it will be drawn in `abs`: cut to the content width with an ellipsis when the
    // style says so and does not wrap.
    std::string Shown(Rect abs, std::string_view text, const GuiStyle& style, int font_size) const {
        if (!style.ellipsize || style.wordWrap || text.empty() || !font) return std::string(text);
        return font->Fit(text, font_size, Content(abs, style.padding).width);
    }

    static const GuiStyleState& StateOf(const GuiStyle& s, bool hover, bool pressed) {
        return pressed ? s.active : hover ? s.hover : s.normal;
    }

    struct Press {
        bool clicked = false, hover = false, pressed = false;
    };
    // Press over the widget arms it; release over the armed widget is a click. A disabled
    // widget neither arms nor clicks, but a release still disarms it.
    //
    // The widget with the keyboard focus looks hovered; Space or Return going down arms it and
    // coming up clicks it, like a press and release of the pointer.
    Press Behave(unsigned long long id, Rect abs) {
        Press p;
        p.hover = enabled && Over(abs);
        if (p.hover && down) active_id = id;
        if (active_id == id && up) {
            p.clicked = p.hover;
            active_id = 0;
        }
        p.pressed = active_id == id && p.hover;
        if (TakesFocus(id, abs, false)) {
            p.hover = true;
            if (activate_down) nav_armed = id;
            if (nav_armed == id && activate_up) {
                p.clicked = true;
                nav_armed = 0;
            }
            p.pressed = p.pressed || nav_armed == id;
        }
        return p;
    }

    // Notes a widget that can take the keyboard focus; true when it has it.
    bool TakesFocus(unsigned long long id, Rect abs, bool field) {
        if (!enabled || !Visible(abs)) return false;
        focusables.push_back({id, scope().window, field});
        return nav_id == id;
    }

    // The ring around the focused widget, just outside it.
    void FocusRing(Rect abs, const GuiStyle& style) {
        const float w = std::max(1.0f, skin->focusRingWidth);
        const float out = w * 1.5f;
        DrawCommand c;
        c.kind = DrawCommand::Kind::Rect;
        c.rect = {abs.x - out, abs.y - out, abs.width + 2 * out, abs.height + 2 * out};
        c.clip = Clip();
        c.color = Color::Clear();
        c.border_color = Final(skin->focusRing);
        c.border = w;
        c.corner_radius = style.cornerRadius + out;
        Emit(std::move(c));
    }

    // One scroll bar; returns the new scroll value on its axis.
    float Scrollbar(bool vertical, Rect track, float value, float visible, float content, float max_value) {
        const GuiSkin& sk = *skin;
        const unsigned long long id = Id(vertical ? "vertical_scrollbar" : "horizontal_scrollbar", track);
        const float len = vertical ? track.height : track.width;
        float thumb_len = content > 0 ? len * std::min(1.0f, visible / content) : len;
        thumb_len = std::clamp(thumb_len, std::min(len, sk.scrollbarSize), len);
        const float travel = len - thumb_len;
        auto thumb_at = [&](float v) {
            const float off = max_value > 0 ? travel * v / max_value : 0;
            return vertical ? Rect{track.x, track.y + off, track.width, thumb_len}
                            : Rect{track.x + off, track.y, thumb_len, track.height};
        };
        value = std::clamp(value, 0.0f, max_value);
        const float p = vertical ? pointer.y : pointer.x;
        const bool over = enabled && Over(track);
        if (over && down) {
            active_id = id;
            drag_last = p;
            const Rect thumb = thumb_at(value);
            const float start = vertical ? thumb.y : thumb.x;
            if (!thumb.Contains(pointer)) value += p < start ? -visible : visible;  // page
        } else if (active_id == id && held && enabled) {
            if (travel > 0) value += (p - drag_last) * max_value / travel;
            drag_last = p;
        }
        if (active_id == id && up) active_id = 0;
        value = std::clamp(value, 0.0f, max_value);

        const Rect thumb = thumb_at(value);
        FillRect(track, Clip(), sk.scrollbar.normal.background, sk.scrollbar.cornerRadius);
        const bool dragging = active_id == id;
        const auto& ts = dragging                   ? sk.scrollbarThumb.active
                         : (enabled && Over(thumb)) ? sk.scrollbarThumb.hover
                                                    : sk.scrollbarThumb.normal;
        FillRect(thumb, Clip(), ts.background, sk.scrollbarThumb.cornerRadius);
        return value;
    }

    // Puts the scopes, sink and GUI state back when a window function ends, even by an exception.
    struct WindowGuard {
        State& s;
        size_t scopes;
        Layer* sink;
        std::shared_ptr<GuiSkin> skin;
        Color tint;
        bool enabled;
        ~WindowGuard() {
            s.scopes.resize(scopes);
            s.sink = sink;
            s.skin = std::move(skin);
            s.tint = tint;
            s.enabled = enabled;
        }
    };
};

// ---------------------------------------------------------------------------------------------
// 3. Pass

GuiSystem::GuiSystem(std::shared_ptr<Font> font)
    : font_(font ? std::move(font) : Font::Default()), s_(std::make_unique<State>()) {
    s_->font = font_.get();
}

GuiSystem::GuiSystem(const std::string& fontPath)
    : font_(std::make_shared<Font>(fontPath)), s_(std::make_unique<State>()) {
    s_->font = font_.get();
}

GuiSystem::~GuiSystem() = default;

GuiSystem* GuiSystem::Current() {
    if (!Engine::HasCurrent()) return nullptr;
    return Engine::Current().GetModule<GuiSystem>();
}

bool GuiSystem::OpenTrace(const std::string& path) { return s_->trace.Open(path); }
void GuiSystem::CloseTrace() { s_->trace.Close(); }

void GuiSystem::SetDefaultSkin(std::shared_ptr<GuiSkin> skin) {
    s_->default_skin_given = skin != nullptr;
    s_->default_skin = std::move(skin);
    if (!s_->in_pass) s_->skin = s_->default_skin;
}

GuiSkin& GuiSystem::currentSkin() { return *currentSkinShared(); }

std::shared_ptr<GuiSkin> GuiSystem::currentSkinShared() {
    if (!s_->skin) {
        if (!s_->default_skin) {
            s_->default_skin_width = static_cast<int>(s_->width);
            s_->default_skin = MakeDefaultSkin(s_->default_skin_width);
        }
        s_->skin = s_->default_skin;
    }
    return s_->skin;
}

void GuiSystem::SetSkin(std::shared_ptr<GuiSkin> skin) {
    s_->skin = std::move(skin);
    if (!s_->skin) s_->skin = currentSkinShared();  // null puts the default back
}

int GuiSystem::FontSizeOf(const GuiStyle& style) {
    return Font::ClampSize(style.fontSize > 0 ? style.fontSize : currentSkin().defaultFontSize);
}

Color GuiSystem::color() const { return s_->tint; }
void GuiSystem::SetColor(Color c) { s_->tint = c; }
bool GuiSystem::enabled() const { return s_->enabled; }
void GuiSystem::SetEnabled(bool on) { s_->enabled = on; }
bool GuiSystem::inPass() const { return s_->in_pass; }
unsigned long long GuiSystem::keyboardFocus() const { return s_->focus_id; }
unsigned long long GuiSystem::focusedWidget() const { return s_->nav_id; }

void GuiSystem::BeginGui(Engine& engine) {
    State& s = *s_;
    s.engine = &engine;
    s.in_pass = true;
    s.frame = engine.clock().frame;
    s.width = static_cast<float>(engine.screenWidth());
    s.height = static_cast<float>(engine.screenHeight());
    if (!s.default_skin_given && (!s.default_skin || s.default_skin_width != engine.screenWidth())) {
        s.default_skin_width = engine.screenWidth();
        s.default_skin = MakeDefaultSkin(s.default_skin_width);
    }
    s.skin = s.default_skin;
    s.tint = Color::White();
    s.enabled = true;

    const InputState& in = engine.input();
    s.pointer = {in.pointer.x, s.height - in.pointer.y};
    s.down = in.pointer_down;
    s.up = in.pointer_up;
    s.held = in.pointer_held;
    s.typed = in.text;
    s.backspace = in.key_backspace;
    s.ret = in.key_return;
    if (in.focus_lost) s.active_id = 0;
    s.step = in.focus_step;
    s.row_step = in.row_step;
    // While a field has the keyboard, Space is a typed space and Return belongs to the field.
    s.activate_down = !in.text_focus && (in.key_space || in.key_return);
    s.activate_up = in.key_space_up || in.key_return_up;
    s.focusables.clear();
    s.field_returned = false;

    s.scopes.clear();
    s.scopes.push_back({{0, 0}, s.Screen(), -1, false});
    s.layers.clear();
    s.sink = nullptr;
    s.id_uses.clear();
    s.window_count = 0;
    s.windows_before.swap(s.windows_now);
    s.windows_now.clear();
    s.press_on_field = false;
    s.focus_drawn = false;
    s.focus_next = false;
}

void GuiSystem::EndGui(Engine& engine) {
    State& s = *s_;
    if (!s.in_pass) return;
    if (s.scopes.size() > 1 && !s.warned_unbalanced) {
        Log::Line("GUI: a scroll view was begun and not ended in a GUI pass");
        s.warned_unbalanced = true;
    }
    for (auto& layer : s.layers) {
        for (const auto& c : layer->list.commands()) engine.guiLayer().Add(c);
        for (const auto& line : layer->trace) s.trace.WriteLine(line);
    }
    s.layers.clear();
    if (s.up || !s.held) s.active_id = 0;
    if (s.down && !s.press_on_field) s.focus_id = 0;
    if (!s.focus_drawn) s.focus_id = 0;
    MoveKeyboardFocus();
    engine.input().text_focus = s.focus_id != 0;
    s.trace.Flush();
    s.in_pass = false;
    s.engine = nullptr;
    s.scopes.clear();
    s.skin = s.default_skin;
    s.tint = Color::White();
    s.enabled = true;
}

// The keyboard focus after a pass. It moves among the widgets of the topmost window that has
// any (a dialog), else among all of the pass; it goes when its widget is no longer drawn. A
// dialog's first widget takes it as the dialog appears, so a dialog answers to the keyboard at
// once; on other screens it shows once a focus key is pressed, and a pointer press hides it.
void GuiSystem::MoveKeyboardFocus() {
    State& s = *s_;
    int top_window = -1;
    for (const auto& f : s.focusables) top_window = std::max(top_window, f.window);
    std::vector<State::Focusable> ring;
    for (const auto& f : s.focusables)
        if (f.window == top_window) ring.push_back(f);
    auto index_of = [&](unsigned long long id) -> long {
        for (size_t i = 0; i < ring.size(); ++i)
            if (ring[i].id == id) return static_cast<long>(i);
        return -1;
    };
    const unsigned long long before = s.nav_id;
    long at = index_of(s.nav_id);
    if (s.down && top_window < 0) at = -1;
    if (s.field_returned && index_of(s.field_returned_id) >= 0) {
        at = index_of(s.field_returned_id);  // Return in a field moves on to what follows it
        s.step += 1;
    }
    if (at < 0 && top_window >= 0 && !ring.empty()) at = 0;
    if (s.step != 0 && !ring.empty()) {
        const long n = static_cast<long>(ring.size());
        if (at < 0)
            at = s.step > 0 ? 0 : n - 1;
        else
            at = ((at + s.step) % n + n) % n;
    }
    s.nav_id = at >= 0 ? ring[static_cast<size_t>(at)].id : 0;
    if (s.nav_id != before) s.nav_armed = 0;
    // A field that takes the focus takes the keyboard; one the focus leaves gives it back.
    if (s.nav_id != before) {
        const bool to_field = at >= 0 && ring[static_cast<size_t>(at)].field;
        if (to_field && !s.field_returned) s.focus_id = s.nav_id;
        if (!to_field && s.focus_id == before && before != 0) s.focus_id = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// 4. Widgets

void GuiSystem::Label(Rect rect, std::string_view text, const GuiStyle& style) {
    State& s = *s_;
    if (!s.in_pass) return;
    const Rect abs = s.Abs(rect);
    const int size = FontSizeOf(style);
    const std::string shown = s.Shown(abs, text, style, size);
    s.Trace("label", abs, s.Clip(), text, size, style.alignment, &shown);
    if (style.clipText && !s.Visible(abs)) return;  // nothing of it can show
    s.Background(abs, style, style.normal);
    s.StyledText(abs, shown, style, style.normal, size);
}

void GuiSystem::Box(Rect rect, std::string_view text, const GuiStyle& style) {
    State& s = *s_;
    if (!s.in_pass) return;
    const Rect abs = s.Abs(rect);
    const int size = FontSizeOf(style);
    const std::string shown = s.Shown(abs, text, style, size);
    s.Trace("box", abs, s.Clip(), text, size, style.alignment, &shown);
    s.Background(abs, style, style.normal);
    s.StyledText(abs, shown, style, style.normal, size);
}

bool GuiSystem::Button(Rect rect, std::string_view text, const GuiStyle& style) {
    State& s = *s_;
    if (!s.in_pass) return false;
    const Rect abs = s.Abs(rect);
    const auto id = s.Id("button", abs);
    const auto press = s.Behave(id, abs);
    const bool focused = s.nav_id == id && s.enabled;
    const int size = FontSizeOf(style);
    const std::string shown = s.Shown(abs, text, style, size);
    s.Trace("button", abs, s.Clip(), text, size, style.alignment, &shown, focused);
    const auto& state = State::StateOf(style, press.hover, press.pressed);
    s.Background(abs, style, state);
    s.StyledText(abs, shown, style, state, size);
    if (focused) s.FocusRing(abs, style);
    return press.clicked;
}

bool GuiSystem::Button(Rect rect, const std::shared_ptr<const Texture>& image, const GuiStyle& style) {
    State& s = *s_;
    if (!s.in_pass) return false;
    const Rect abs = s.Abs(rect);
    const auto press = s.Behave(s.Id("image_button", abs), abs);
    s.Trace("image_button", abs, s.Clip(), "", FontSizeOf(style), style.alignment);
    const auto& state = State::StateOf(style, press.hover, press.pressed);
    s.Background(abs, style, state);
    if (image && image->width() > 0 && image->height() > 0) {
        const Rect content = State::Content(abs, style.padding);
        const float scale = std::max(0.0f, std::min(content.width / static_cast<float>(image->width()),
                                                    content.height / static_cast<float>(image->height())));
        const float w = image->width() * scale, h = image->height() * scale;
        DrawCommand c;
        c.kind = DrawCommand::Kind::Image;
        c.rect = {content.x + (content.width - w) * 0.5f, content.y + (content.height - h) * 0.5f, w, h};
        c.clip = s.Clip();
        c.color = s.Final(Color::White());
        c.texture = image;
        s.Emit(std::move(c));
    }
    return press.clicked;
}

int GuiSystem::TakeRowSteps() {
    State& s = *s_;
    if (!s.in_pass) return 0;
    const int taken = s.row_step;
    s.row_step = 0;
    s.step -= taken;
    return taken;
}

void GuiSystem::FocusNextTextField() {
    if (s_->in_pass) s_->focus_next = true;
}

std::string GuiSystem::TextField(Rect rect, std::string text, int maxLength, const GuiStyle& style) {
    State& s = *s_;
    if (!s.in_pass) return text;
    const bool limited = maxLength >= 0;
    const auto limit = static_cast<size_t>(std::max(0, maxLength));
    if (limited && utf8::Length(text) > limit) text = utf8::Prefix(text, limit);

    const Rect abs = s.Abs(rect);
    const auto id = s.Id("text_field", abs);
    const bool nav_focused = s.TakesFocus(id, abs, true);
    const bool over = s.enabled && s.Over(abs);
    if (over && s.down) {
        s.focus_id = id;
        s.press_on_field = true;
    } else if (s.focus_next && s.enabled) {
        s.focus_id = id;
        s.focus_next = false;
    }
    const bool focused = s.focus_id == id;
    if (focused) s.focus_drawn = true;
    // A press elsewhere takes the keyboard away at the end of this pass; what was typed in the
    // same frame belongs to wherever the press went.
    if (focused && s.enabled && !(s.down && !over)) {
        // Backspace before the typed text: a frame holds both only when keys come faster than
        // frames, and then the order of the two is unknown anyway.
        if (s.backspace) utf8::PopBack(text);
        const std::string typed = utf8::Clean(s.typed, true);
        size_t length = utf8::Length(text);
        long cp;
        for (size_t pos = 0; pos < typed.size();) {
            const size_t n = utf8::Decode(typed, pos, cp);
            if (limited && length >= limit) break;
            text.append(typed, pos, n);
            ++length;
            pos += n;
        }
        if (s.ret) {
            s.focus_id = 0;
            s.field_returned = true;
            s.field_returned_id = id;
        }
    }

    const int size = FontSizeOf(style);
    s.Trace("text_field", abs, s.Clip(), text, size, style.alignment, nullptr, nav_focused);
    const auto& state = focused ? style.focused : over ? style.hover : style.normal;
    s.Background(abs, style, state);

    // One line, whatever a stored value holds: controls show as spaces (the value keeps them).
    const std::string shown = utf8::OneLine(text);
    const Rect content = State::Content(abs, style.padding);
    const Rect clip = s.Clip().Intersect(content);
    // A text that would not fit with its caret is drawn smaller first (down to two fifths of the
    // style's size), so that a name of the longest kind stays whole; only past that does the
    // field show the end where typing happens.
    int drawn = size;
    const auto room = [&](int px) { return font_->LineWidth(shown, px) + 2 + std::max(2.0f, px / 12.0f); };
    while (drawn > std::max(1, size * 2 / 5) && room(drawn) > content.width) --drawn;
    // Typing happens at the logical end: the right of a left-to-right text, the left of a
    // right-to-left one.
    const bool rtl = Font::StartsRightToLeft(shown);
    Rect box = content;
    TextAnchor align = style.alignment;
    const float text_width = font_->LineWidth(shown, drawn);
    const float caret = std::max(2.0f, drawn / 12.0f);
    if (text_width + caret + 2 > content.width) {
        box.x = rtl ? content.x + caret + 2 : content.xMax() - text_width - caret - 2;
        box.width = text_width;
        align = static_cast<TextAnchor>(static_cast<int>(align) / 3 * 3);  // left of the same row
    }
    s.Text(box, clip, shown, style, state, drawn, align);
    if (focused && s.enabled) {
        const float lh = font_->LineHeight(drawn);
        const int column = static_cast<int>(align) % 3, row = static_cast<int>(align) / 3;
        const float left = column == 0   ? box.x
                           : column == 1 ? box.x + (box.width - text_width) * 0.5f
                                         : box.xMax() - text_width;
        const float top = row == 0 ? box.y : row == 1 ? box.y + (box.height - lh) * 0.5f : box.yMax() - lh;
        const float x = rtl ? left - caret - 1 : left + text_width + 1;
        s.FillRect({x, top + lh * 0.1f, caret, lh * 0.8f}, clip, state.textColor, 0);
    }
    if (nav_focused) s.FocusRing(abs, style);
    return text;
}

bool GuiSystem::Toggle(Rect rect, bool value, std::string_view text, const GuiStyle& style) {
    State& s = *s_;
    if (!s.in_pass) return value;
    const Rect abs = s.Abs(rect);
    const auto id = s.Id("toggle", abs);
    const auto press = s.Behave(id, abs);
    const bool focused = s.nav_id == id && s.enabled;
    if (press.clicked) value = !value;
    const int size = FontSizeOf(style);
    const std::string shown = s.Shown(abs, text, style, size);
    s.Trace("toggle", abs, s.Clip(), text, size, style.alignment, &shown, focused);
    const auto& state = State::StateOf(style, press.hover, press.pressed);
    // The check box fills the left padding, centred on the widget's height.
    const float room = static_cast<float>(style.padding.left);
    const float gap = room * 0.15f;
    const float side = std::max(
        0.0f, std::min(abs.height - static_cast<float>(style.padding.top + style.padding.bottom), room - 2 * gap));
    const Rect square{abs.x + gap, abs.y + (abs.height - side) * 0.5f, side, side};
    s.Background(square, style, state);
    if (value) {
        const float inset = side * 0.22f;
        s.FillRect({square.x + inset, square.y + inset, side - 2 * inset, side - 2 * inset}, s.Clip(),
                   style.focused.background, style.cornerRadius * 0.5f);
    }
    s.StyledText(abs, shown, style, state, size);
    if (focused) s.FocusRing(abs, style);
    return value;
}

Rect GuiSystem::Window(int id, Rect rect, const std::function<void(int)>& fn, std::string_view title,
                       const GuiStyle& style) {
    State& s = *s_;
    if (!s.in_pass) return rect;
    const Rect screen = s.Screen();
    const Rect clip = rect.Intersect(screen);
    State::WindowGuard guard{s, s.scopes.size(), s.sink, s.skin, s.tint, s.enabled};
    s.layers.push_back(std::make_unique<State::Layer>());
    s.sink = s.layers.back().get();
    const int index = s.window_count++;
    s.windows_now.push_back(clip);

    const int size = FontSizeOf(style);
    s.Trace("window", rect, screen, title, size, style.alignment);
    s.scopes.push_back({{0, 0}, screen, index, false});
    s.Background(rect, style, style.normal);
    s.StyledText(rect, title, style, style.normal, size);
    s.scopes.back() = {{rect.x, rect.y}, clip, index, false};
    if (fn) fn(id);
    return rect;
}

Vec2 GuiSystem::BeginScrollView(Rect position, Vec2 scroll, Rect view, bool alwaysShowHorizontal,
                                bool alwaysShowVertical) {
    State& s = *s_;
    if (!s.in_pass) return scroll;
    const Rect abs = s.Abs(position);
    const Rect parent_clip = s.Clip();
    const GuiSkin& sk = currentSkin();
    const float bar = std::max(0.0f, sk.scrollbarSize);

    bool need_v = alwaysShowVertical || view.height > position.height;
    const bool need_h = alwaysShowHorizontal || view.width > position.width - (need_v ? bar : 0);
    if (need_h && !need_v) need_v = view.height > position.height - bar;
    const float visible_w = std::max(0.0f, position.width - (need_v ? bar : 0));
    const float visible_h = std::max(0.0f, position.height - (need_h ? bar : 0));
    const float max_x = std::max(0.0f, view.width - visible_w);
    const float max_y = std::max(0.0f, view.height - visible_h);
    if (!std::isfinite(scroll.x)) scroll.x = 0;
    if (!std::isfinite(scroll.y)) scroll.y = 0;
    scroll.x = std::clamp(scroll.x, 0.0f, max_x);
    scroll.y = std::clamp(scroll.y, 0.0f, max_y);

    s.Trace("scroll_view", abs, parent_clip, "", 0, TextAnchor::UpperLeft);
    s.Background(abs, sk.scrollView, sk.scrollView.normal);
    if (need_v)
        scroll.y =
            s.Scrollbar(true, {abs.xMax() - bar, abs.y, bar, visible_h}, scroll.y, visible_h, view.height, max_y);
    if (need_h)
        scroll.x =
            s.Scrollbar(false, {abs.x, abs.yMax() - bar, visible_w, bar}, scroll.x, visible_w, view.width, max_x);

    const Rect visible = Rect{abs.x, abs.y, visible_w, visible_h}.Intersect(parent_clip);
    s.scopes.push_back({{abs.x - scroll.x - view.x, abs.y - scroll.y - view.y}, visible, s.scope().window, true});
    return scroll;
}

void GuiSystem::EndScrollView() {
    State& s = *s_;
    if (!s.in_pass || s.scopes.size() < 2 || !s.scope().scroll) return;
    s.scopes.pop_back();
}

}  // namespace engine
