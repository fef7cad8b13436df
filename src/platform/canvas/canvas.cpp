/*
 * Lays out canvas graphics, turns pointer and submit-key input into button clicks, and emits the
 * draw commands. Walk collects the graphics of each canvas into slots that are kept until the
 * scene's structure serial changes, while Place recomputes positions, colours and sizes from them
 * in every pass. EndGui records which buttons it drew and since when; the next BeginGui judges
 * input against that record, so a button with a waiting time has to be drawn before it can be
 * pressed.
 */
#include "platform/canvas/canvas.h"

#include <algorithm>
#include <cmath>

#include "platform/canvas/animator.h"
#include "platform/render/camera.h"
#include "platform/scene.h"

namespace engine {
namespace {

// Position (x, y) and scale of `object` relative to the canvas object `root`, walking up the
// local transforms in between.
void RelativeToCanvas(const GameObject& object, const GameObject& root, Vec3& position, Vec3& scale) {
    position = Vec3{};
    scale = Vec3::One();
    // The walk stops before the root, so the canvas object's own transform does not move or scale
    // screen-space elements.
    for (const GameObject* o = &object; o && o != &root; o = o->parent()) {
        const Transform& t = o->transform();
        // Each step carries the point from a child's space into its parent's: scale, rotate, then
        // shift. A point at x = 10 under an unrotated parent at x = 100 with scale 2 ends up at
        // 120.
        position = t.localPosition() + t.localRotation() * Scale(t.localScale(), position);
        scale = Scale(t.localScale(), scale);
    }
}

// What stays the same for all graphics in one layout pass. The camera may be null, in which case
// world-space graphics are left out.
struct Pass {
    int width, height;
    const Camera* camera;
};

// Places one graphic; false when it is not drawn (behind the camera, a text under a pixel).
bool Place(const Pass& pass, const Canvas& canvas, const CanvasSystem::Slot& slot, CanvasElement& e) {
    const GameObject& root = canvas.gameObject();
    const GameObject& object = *slot.object;
    const UIGraphic& g = *slot.graphic;
    float px_per_unit_x, px_per_unit_y;
    float cx, cy;  // pivot point on the screen, y upwards
    if (canvas.mode() == Canvas::Mode::ScreenSpace) {
        Vec3 p, s;
        RelativeToCanvas(object, root, p, s);
        const float k = Canvas::ScaleFactor(pass.width, pass.height);
        // On a 540 x 1920 screen k is 0.5, so an anchor of 0.5 and a local x of 100 give 270 + 50
        // = 320 pixels.
        cx = g.anchor().x * pass.width + p.x * k;
        cy = g.anchor().y * pass.height + p.y * k;
        // A negative scale would give a rectangle of negative width, so only its size counts.
        px_per_unit_x = std::fabs(s.x) * k;
        px_per_unit_y = std::fabs(s.y) * k;
    } else {
        if (!pass.camera) return false;
        const Vec3 sp = pass.camera->WorldToScreenPoint(object.transform().position(), pass.width, pass.height);
        if (sp.z < pass.camera->nearClip() || sp.z > pass.camera->farClip()) return false;
        const float ppu = pass.camera->PixelsPerUnit(pass.height);
        const Vec3 s = object.transform().lossyScale();
        cx = sp.x;
        cy = sp.y;
        px_per_unit_x = std::fabs(s.x) * ppu;
        px_per_unit_y = std::fabs(s.y) * ppu;
    }
    e.graphic = slot.ref;
    const float w = g.size().x * px_per_unit_x, h = g.size().y * px_per_unit_y;
    // Converts from y upwards to the y-down rectangle by its top edge. With height 1920, cy 960,
    // pivot 0.5 and h 40 the top is 1920 - 980 = 940.
    e.rect = {cx - g.pivot().x * w, pass.height - (cy + (1 - g.pivot().y) * h), w, h};
    e.color = g.color();
    float alpha = 1;
    for (const Animator* a : slot.animators)
        if (a->enabled()) alpha *= a->alpha();
    e.color.a *= alpha;
    e.font_px = 0;
    if (slot.text) {
        e.font_px = static_cast<int>(std::lround(slot.text->fontSize() * px_per_unit_y));
        if (e.font_px < 1) return false;
    }
    return true;
}

// Appends in drawing order: the graphics of an object in component order, then its children, so
// children cover their parents. An inactive or destroyed object cuts off its whole subtree.
void Walk(const Canvas& canvas, GameObject& object, std::vector<CanvasSystem::Slot>& out) {
    if (!object.activeSelf() || object.destroyed()) return;
    if (&object != &canvas.gameObject() && object.GetComponent<Canvas>()) return;  // laid out on its own
    for (auto& c : object.components()) {
        auto* g = dynamic_cast<UIGraphic*>(c.get());
        if (!g) continue;
        CanvasSystem::Slot slot;
        slot.object = &object;
        slot.graphic = g;
        slot.ref = Ref<UIGraphic>(std::static_pointer_cast<UIGraphic>(c));
        slot.text = dynamic_cast<const UIText*>(g);
        slot.image = dynamic_cast<const UIImage*>(g);
        // All graphics on one object share its button, so an image and a text there react as one.
        slot.button = object.GetComponentRef<UIButton>();
        for (const GameObject* o = &object; o; o = o->parent()) {
            for (auto& oc : o->components())
                if (auto* a = dynamic_cast<const Animator*>(oc.get())) slot.animators.push_back(a);
            // Tested after collecting, so animators on the canvas object itself are included.
            if (o == &canvas.gameObject()) break;
        }
        out.push_back(std::move(slot));
    }
    const auto children = object.children();
    for (auto& child : children) Walk(canvas, *child, out);
}

}  // namespace

// The smaller ratio wins so that the reference area fits both ways: 1080 x 2400 gives min(1, 1.25)
// = 1.
float Canvas::ScaleFactor(int screen_width, int screen_height) {
    return std::min(screen_width / kReferenceResolution.x, screen_height / kReferenceResolution.y);
}

void UIButton::Click() const {
    // Calling an empty std::function would throw.
    if (!on_click_) return;
    const Action action = on_click_;  // the action may destroy this button
    action();
}

// With a wait of 2 s and a first appearance at 10, the result at 10.5 is 0.25. A button that is
// off screen reports 0, because its shown_at_ belongs to an earlier appearance.
float UIButton::armed(double now) const {
    if (ignore_for_ <= 0) return 1;
    if (!on_screen_) return 0;
    return static_cast<float>(std::clamp((now - shown_at_) / ignore_for_, 0.0, 1.0));
}

CanvasSystem::CanvasSystem() = default;
CanvasSystem::~CanvasSystem() = default;

// The results point into the slots held by walked_, so they are good only until the next walk
// replaces those.
void CanvasSystem::LayoutPlaced(Engine& engine, std::vector<Placed>& out) const {
    out.clear();
    Scene& scene = engine.scene();
    std::vector<Canvas*> world, screen;
    std::vector<Component*> canvases;
    scene.Collect(ComponentSet::Canvas, canvases);
    for (Component* found : canvases) {
        auto* c = static_cast<Canvas*>(found);
        // An object lays out its first canvas only.
        if (!c->enabled() || c->gameObject().GetComponent<Canvas>() != c) continue;
        (c->mode() == Canvas::Mode::WorldSpace ? world : screen).push_back(c);
    }
    // A stable sort keeps canvases of equal order in the sequence in which the scene collected
    // them.
    std::stable_sort(screen.begin(), screen.end(),
                     [](const Canvas* a, const Canvas* b) { return a->sortingOrder() < b->sortingOrder(); });
    // Which graphics a canvas holds, their kinds and animators change only with the structure.
    if (walked_serial_ != scene.structureSerial()) {
        walked_.clear();
        // Disabled canvases are walked as well, since the filter above is applied separately in
        // each pass.
        for (Component* found : canvases) {
            auto* c = static_cast<Canvas*>(found);
            Walk(*c, c->gameObject(), walked_[c]);
        }
        walked_serial_ = scene.structureSerial();
    }
    const Pass pass{engine.screenWidth(), engine.screenHeight(), Camera::Main(scene)};
    auto lay = [&](const Canvas* c) {
        auto it = walked_.find(c);
        if (it == walked_.end()) return;
        for (const Slot& slot : it->second) {
            // Walk does not look at this flag, so disabled graphics have slots too and are skipped
            // here.
            if (!slot.graphic->enabled()) continue;
            Placed p;
            p.slot = &slot;
            if (Place(pass, *c, slot, p.element)) out.push_back(std::move(p));
        }
    };
    for (auto* c : world) lay(c);
    for (auto* c : screen) lay(c);
}

// Returns the elements without their slot pointers, so callers can keep the list after the slots
// are rebuilt.
std::vector<CanvasElement> CanvasSystem::Layout(Engine& engine) const {
    std::vector<Placed> placed;
    LayoutPlaced(engine, placed);
    std::vector<CanvasElement> out;
    out.reserve(placed.size());
    for (auto& p : placed) out.push_back(std::move(p.element));
    return out;
}

void CanvasSystem::BeginGui(Engine& engine) {
    const InputState& in = engine.input();
    const double now = engine.clock().engine_time;
    // A button not drawn in the last pass is only now appearing: too soon for one that waits.
    auto takes_input = [&](const UIButton* b) {
        if (!b || !b->enabled() || !b->interactable() || !b->gameObject().activeInHierarchy()) return false;
        if (b->ignore_for_ <= 0) return true;
        // The appearance time counts only if the button was drawn in the last pass; otherwise it
        // is left over from before. With a wait of 0.5 s from time 10, a press at 10.4 is refused
        // and one at 10.5 accepted.
        const bool on_screen =
            std::any_of(shown_.begin(), shown_.end(), [b](const Ref<UIButton>& r) { return r.get() == b; });
        return on_screen && now - b->shown_at_ >= b->ignore_for_;
    };
    if (!in.text_focus) {
        // The press is handled before the release, so a key that goes down and up within one frame
        // still clicks.
        if (in.key_space || in.key_return) {
            Ref<UIButton> submit = submit_shown_;
            if (takes_input(submit.get())) {
                if (auto* old = key_pressed_.get()) old->key_pressed_ = false;
                key_pressed_ = submit;
                submit->key_pressed_ = true;
            }
        }
        if (in.key_space_up || in.key_return_up) {
            Ref<UIButton> pressed = key_pressed_;
            // Cleared before the click, because the action can change the scene and its buttons.
            key_pressed_.reset();
            if (auto* b = pressed.get()) {
                b->key_pressed_ = false;
                // Tested again, so a button disabled or hidden while the key was held does not
                // click.
                if (takes_input(b)) b->Click();
            }
        }
    }
    // Hit testing needs a full layout, so frames without a pointer press or release skip it.
    if (!in.pointer_down && !in.pointer_up) return;
    // Pointer input has y upwards while element rectangles have y downwards: 100 on a 1920 pixel
    // screen becomes 1820.
    const Vec2 at{in.pointer.x, engine.screenHeight() - in.pointer.y};
    // The topmost interactable button under the pointer: the last one drawn there.
    auto hit = [&]() -> Ref<UIButton> {
        // Laid out afresh for each test, since a key click just above may have changed the scene.
        const auto elements = Layout(engine);
        for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
            UIGraphic* g = it->graphic.get();
            if (!g || !it->rect.Contains(at)) continue;
            Ref<UIButton> b = g->gameObject().GetComponentRef<UIButton>();
            // A graphic without a usable button does not block the search, so a plain label lying
            // over a button lets the click through.
            if (b && b->enabled() && b->interactable()) return b;
        }
        return {};
    };
    if (in.pointer_down) {
        if (auto* old = pressed_.get()) old->pressed_ = false;
        pressed_ = hit();
        // A press too soon after the button appeared is no press at all, not even a later one.
        if (!takes_input(pressed_.get())) pressed_.reset();
        if (auto* b = pressed_.get()) b->pressed_ = true;
    }
    if (in.pointer_up) {
        // The waiting time was judged at the press and is not tested again; hit itself requires
        // the button to be enabled and interactable still.
        Ref<UIButton> released = hit();
        Ref<UIButton> pressed = pressed_;
        if (auto* b = pressed.get()) b->pressed_ = false;
        pressed_.reset();
        // The first test matters when press and release both miss: two empty references must not
        // count as a click.
        if (pressed && released == pressed) pressed->Click();
    }
}

void CanvasSystem::EndGui(Engine& engine) {
    const Rect screen{0, 0, static_cast<float>(engine.screenWidth()), static_cast<float>(engine.screenHeight())};
    const double now = engine.clock().engine_time;
    submit_shown_.reset();
    std::vector<Ref<UIButton>> shown;
    LayoutPlaced(engine, placed_);
    // Clears the flag on the previous pass's buttons; the loop below sets it again for those still
    // drawn, leaving it false for the ones that have gone.
    for (auto& r : shown_)
        if (auto* b = r.get()) b->on_screen_ = false;
    for (const Placed& p : placed_) {
        const CanvasElement& e = p.element;
        const Slot& slot = *p.slot;
        UIButton* button = slot.button.get();
        // A button at alpha 0 does not count as shown, so one that fades in starts its wait when
        // it first becomes visible.
        if (button && e.color.a > 0) {
            // Elements come in drawing order and later ones overwrite earlier ones, which leaves
            // the topmost button.
            if (button->submitKeys()) submit_shown_ = slot.button;
            if (std::find(shown.begin(), shown.end(), slot.button) == shown.end()) {
                // Only a button missing from the previous pass gets a new time; stamping it on
                // each pass would restart the wait forever.
                if (std::find(shown_.begin(), shown_.end(), slot.button) == shown_.end())
                    button->shown_at_ = now;
                shown.push_back(slot.button);
            }
            button->on_screen_ = true;
        }
        Color color = e.color;
        if (button && button->pressed()) color = Color{color.r * 0.8f, color.g * 0.8f, color.b * 0.8f, color.a};
        // Not yet taking input: the button's face is dimmed towards grey until its bar is full.
        const float armed = button ? button->armed(now) : 1.0f;
        if (armed < 1 && slot.image) {
            const float grey = (color.r + color.g + color.b) / 3;
            // Moves each channel 60% of the way to grey, then darkens it to 55%. Pure red (1, 0,
            // 0) becomes about (0.33, 0.11, 0.11).
            const auto dim = [&](float c) { return 0.55f * (c + (grey - c) * 0.6f); };
            color = Color{dim(color.r), dim(color.g), dim(color.b), color.a};
        }
        if (color.a <= 0) continue;
        DrawCommand cmd;
        cmd.rect = e.rect;
        cmd.clip = screen;
        cmd.color = color;
        if (const UIText* text = slot.text) {
            if (text->text().empty()) continue;
            cmd.kind = DrawCommand::Kind::Text;
            cmd.text = text->text();
            cmd.font_size = e.font_px;
            cmd.align = text->alignment();
            cmd.word_wrap = text->wordWrap();
            if (text->outline() > 0) {
                // The ring: the text drawn first in the outline's colour at eight offsets around
                // its place, at least one pixel out.
                const float px_per_unit = static_cast<float>(e.font_px) / std::max(1, text->fontSize());
                const float r = std::max(1.0f, std::round(text->outline() * px_per_unit));
                Color ring = text->outlineColor();
                // The ring fades together with the text.
                ring.a *= color.a;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        if (dx == 0 && dy == 0) continue;
                        // The diagonals a little in, so the ring is round rather than square.
                        const float k = (dx != 0 && dy != 0) ? r * 0.75f : r;
                        DrawCommand o = cmd;
                        o.rect.x += dx * k;
                        o.rect.y += dy * k;
                        o.color = ring;
                        engine.canvasLayer().Add(std::move(o));
                    }
            }
        } else if (const UIImage* image = slot.image) {
            // Pixels per canvas unit, used to scale the corner radius; the lower bound avoids
            // dividing by a height of 0.
            const float k = e.rect.height / std::max(1e-6f, image->size().y);
            if (image->texture()) {
                cmd.kind = DrawCommand::Kind::Image;
                cmd.texture = image->texture();
            } else {
                cmd.kind = DrawCommand::Kind::Rect;
                cmd.corner_radius = image->cornerRadius() * k;
            }
            // A textured image is dimmed while waiting but gets no bar.
            if (armed < 1 && cmd.kind == DrawCommand::Kind::Rect) {
                // The arming bar: the button's own colour filling from the left along its lower
                // edge, inside the rounded ends.
                engine.canvasLayer().Add(cmd);
                DrawCommand bar = cmd;
                // Capped at a quarter of the width, so at least half remains for the bar. For a
                // 200 x 100 rectangle with radius 20, half armed, the bar is 80 wide and 12 high.
                const float inset = std::min(cmd.corner_radius, e.rect.width / 4);
                const float height = std::max(2.0f, e.rect.height * 0.12f);
                bar.rect = {e.rect.x + inset, e.rect.y + e.rect.height - height * 2,
                            (e.rect.width - 2 * inset) * armed, height};
                bar.corner_radius = height / 2;
                bar.color = e.color;
                if (bar.rect.width > 0) engine.canvasLayer().Add(std::move(bar));
                // The face has already been added beneath the bar, so the shared Add at the end of
                // the loop must be skipped.
                continue;
            }
        } else {
            continue;
        }
        engine.canvasLayer().Add(std::move(cmd));
    }
    // Drops the slot pointers before a later walk can replace what they point to, while the vector
    // keeps its capacity for the next frame.
    placed_.clear();
    // Replaced only now, because the loop compares against the previous pass's buttons to find new
    // ones.
    shown_ = std::move(shown);
}

}  // namespace engine
