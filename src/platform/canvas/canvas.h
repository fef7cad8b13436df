// The canvas UI: retained texts, images and buttons on scene objects, laid out every frame into
// the engine's canvas draw layer (headless too, so layouts can be tested without a window).
//
// Screen-space canvas: elements are placed in canvas units of a reference screen of 1080 x 1920
// (portrait). A canvas unit is min(W / 1080, H / 1920) screen pixels, so the whole reference
// screen always fits and nothing is cut off on wider or taller screens. An element sits at its
// anchor (a point of the screen: (0, 0) bottom-left, (1, 1) top-right) plus its position relative
// to the canvas object (local positions of the objects in between add up, y upwards, their
// scales multiply), and its pivot is the point of its own rectangle placed there.
//
// World-space canvas: an element sits at its object's world position as the main camera sees it;
// one canvas unit is one scene unit times the object's world scale (a text of font size 30 under
// a scale of 0.01 is 0.3 scene units tall). Texts face the screen.
//
// Visibility: an element shows while its component is enabled, its object is active in the
// hierarchy and the canvas component is enabled. Every animator on the object or above it (up to
// the canvas) multiplies the element's alpha. World-space canvases draw first, then screen-space
// canvases by sorting order; inside a canvas, scene order (parents under their children).
#pragma once

#include <functional>
#include <limits>
#include <unordered_map>
#include <memory>
#include <string>
#include <vector>

#include "platform/draw2d.h"
#include "platform/engine.h"
#include "platform/math.h"
#include "platform/object.h"

namespace engine {

class Animator;

class Canvas : public ComponentOf<Canvas> {
public:
    static constexpr uint32_t kRegistries = ComponentSetBit(ComponentSet::Canvas);
    enum class Mode { ScreenSpace, WorldSpace };
    static constexpr Vec2 kReferenceResolution{1080, 1920};

    Canvas() = default;
    explicit Canvas(Mode mode) : mode_(mode) {}

    Mode mode() const { return mode_; }
    void SetMode(Mode m) { mode_ = m; }
    // Screen-space canvases with a higher order draw on top.
    int sortingOrder() const { return sorting_order_; }
    void SetSortingOrder(int order) { sorting_order_ = order; }

    // Screen pixels per canvas unit on a screen of that size (screen space).
    static float ScaleFactor(int screen_width, int screen_height);

private:
    Mode mode_ = Mode::ScreenSpace;
    int sorting_order_ = 0;
};

// What texts and images share: a rectangle placed on the canvas and a colour.
class UIGraphic : public Component {
public:
    Color color() const { return color_; }
    void SetColor(Color c) { color_ = c; }
    // Size of the rectangle in canvas units.
    Vec2 size() const { return size_; }
    void SetSize(Vec2 s) { size_ = s; }
    // Screen point the element hangs from, (0, 0) bottom-left to (1, 1) top-right (screen space).
    Vec2 anchor() const { return anchor_; }
    void SetAnchor(Vec2 a) { anchor_ = a; }
    // Point of the rectangle that sits at the element's position, (0, 0) bottom-left.
    Vec2 pivot() const { return pivot_; }
    void SetPivot(Vec2 p) { pivot_ = p; }

protected:
    UIGraphic() = default;
    UIGraphic(const UIGraphic&) = default;

private:
    Color color_ = Color::White();
    Vec2 size_{160, 40};
    Vec2 anchor_{0.5f, 0.5f};
    Vec2 pivot_{0.5f, 0.5f};
};

class UIText : public ComponentOf<UIText, UIGraphic> {
public:
    UIText() = default;
    explicit UIText(std::string text) : text_(std::move(text)) {}

    const std::string& text() const { return text_; }
    void SetText(std::string t) { text_ = std::move(t); }
    // Glyph size in canvas units.
    int fontSize() const { return font_size_; }
    void SetFontSize(int s) { font_size_ = s; }
    // Placement of the text inside the rectangle.
    TextAnchor alignment() const { return alignment_; }
    void SetAlignment(TextAnchor a) { alignment_ = a; }
    // Wraps at the rectangle's width instead of running past it.
    bool wordWrap() const { return word_wrap_; }
    void SetWordWrap(bool on) { word_wrap_ = on; }
    // A ring of `width` canvas units in `color` drawn around every glyph (0: none), so that the
    // text reads over any background: the text's colour only ever meets the ring's.
    float outline() const { return outline_; }
    Color outlineColor() const { return outline_color_; }
    void SetOutline(Color color, float width) {
        outline_color_ = color;
        outline_ = width;
    }

private:
    std::string text_;
    float outline_ = 0;
    Color outline_color_ = Color::Rgba8(0, 0, 0);
    int font_size_ = 40;
    TextAnchor alignment_ = TextAnchor::MiddleCenter;
    bool word_wrap_ = false;
};

class UIImage : public ComponentOf<UIImage, UIGraphic> {
public:
    // Without a texture the image is a plain rectangle of its colour.
    const std::shared_ptr<const Texture>& texture() const { return texture_; }
    void SetTexture(std::shared_ptr<const Texture> t) { texture_ = std::move(t); }
    // Rounded corners, canvas units.
    float cornerRadius() const { return corner_radius_; }
    void SetCornerRadius(float r) { corner_radius_ = r; }

private:
    std::shared_ptr<const Texture> texture_;
    float corner_radius_ = 0;
};

// Reacts to a click on the graphic (image or text) of its own object: the pointer goes down over
// it and comes up over it again. The action runs in the GUI phase of the frame of the release.
// A copy of a template copies the action as it is; set actions on the copy where they capture it.
class UIButton : public ComponentOf<UIButton> {
public:
    using Action = std::function<void()>;
    void SetOnClick(Action a) { on_click_ = std::move(a); }
    bool interactable() const { return interactable_; }
    void SetInteractable(bool on) { interactable_ = on; }
    // Runs the action as a click would (keyboard shortcuts, tests).
    void Click() const;
    // Space and Return click it too, while no text field has the keyboard: the key goes down
    // while the button is on screen and comes up again, like a pointer's press and release.
    bool submitKeys() const { return submit_keys_; }
    void SetSubmitKeys(bool on) { submit_keys_ = on; }
    // Presses (pointer or keys) that begin less than this many seconds of engine time (unscaled)
    // after the button came on screen are ignored: a player tapping away at the moment the
    // button appears does not hit it by accident.
    float ignoreInputFor() const { return ignore_for_; }
    void SetIgnoreInputFor(float seconds) { ignore_for_ = seconds; }
    // The pointer or a submit key went down over it and has not been released yet.
    bool pressed() const { return pressed_ || key_pressed_; }
    // How far its wait after coming on screen has run, 0 to 1 (1 without a wait or once it takes
    // input), at engine time `now`. While below 1 the button is drawn dimmed with a bar that
    // fills along its lower edge, so the player sees when it will answer.
    float armed(double now) const;

private:
    friend class CanvasSystem;
    Action on_click_;
    bool interactable_ = true;
    bool pressed_ = false;
    bool key_pressed_ = false;
    bool submit_keys_ = false;
    float ignore_for_ = 0;
    double shown_at_ = 0;   // engine time of the pass in which it came on screen
    bool on_screen_ = false;  // drawn in the last pass
};

// One element as laid out for the current screen: where it is drawn and how.
struct CanvasElement {
    Ref<UIGraphic> graphic;
    Rect rect;        // GUI pixels, origin top-left, y down
    Color color;      // alpha already multiplied by the animators above it
    int font_px = 0;  // texts: glyph size in pixels
};

// Lays the canvases out each frame and handles clicks on canvas buttons. Add it to every
// engine (headless too); it draws nothing itself, the renderer draws the canvas layer.
class CanvasSystem : public EngineModule {
public:
    CanvasSystem();
    ~CanvasSystem() override;

    // Every visible element in drawing order, for the engine's current screen size.
    std::vector<CanvasElement> Layout(Engine& engine) const;

    void BeginGui(Engine& engine) override;  // button clicks, pointer and submit keys
    void EndGui(Engine& engine) override;    // commands into engine.canvasLayer()

    // One graphic of a canvas with what its placement needs that changes only with the scene's
    // structure: its own reference, its kind, its button and the animators on the way up to
    // the canvas.
    struct Slot {
        GameObject* object = nullptr;
        UIGraphic* graphic = nullptr;
        Ref<UIGraphic> ref;
        const UIText* text = nullptr;
        const UIImage* image = nullptr;
        Ref<UIButton> button;
        std::vector<const Animator*> animators;
    };

private:
    struct Placed {
        CanvasElement element;
        const Slot* slot = nullptr;
    };
    void LayoutPlaced(Engine& engine, std::vector<Placed>& out) const;

    Ref<UIButton> pressed_;
    Ref<UIButton> submit_shown_;        // the topmost submit-key button drawn in the last pass
    Ref<UIButton> key_pressed_;         // the submit-key button a key went down on
    std::vector<Ref<UIButton>> shown_;  // buttons drawn in the last pass
    // Each canvas's graphics in drawing order, walked again only after the scene's structure
    // changed (activation, components, children, destruction, enabling).
    mutable std::unordered_map<const Canvas*, std::vector<Slot>> walked_;
    mutable uint64_t walked_serial_ = std::numeric_limits<uint64_t>::max();
    std::vector<Placed> placed_;
};

}  // namespace engine
