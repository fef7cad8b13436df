/*
 * Imitates an advert service: adverts become loaded after a number of frames, and showing one
 * covers a windowed screen with a drawn picture. Ad::Show reports to the service, which only marks
 * the show as pending; AfterPhysics then opens the cover, swallows input while it is up and closes
 * it. EndGui draws the cover from the same showing_ and shown_at_ state.
 */
#include "platform/ads/interstitial.h"

#include <algorithm>
#include <cmath>

#include "platform/draw2d.h"

namespace engine {

// One advert of the stand-in. It finds its service through the current engine at each call, so
// an advert kept past its engine simply never loads.
class StandInAdService::Ad : public InterstitialAd {
public:
    Ad(std::string unit, int loadFrames) : unit_(std::move(unit)), load_frames_(loadFrames) {}

    void LoadAd(const AdRequest&) override {
        if (!Engine::HasCurrent()) return;
        Engine& e = Engine::Current();
        // A repeated request overwrites the frame and so restarts the wait.
        requested_frame_ = e.clock().frame;
        if (auto* s = e.GetModule<StandInAdService>()) ++s->loads_;
    }
    bool IsLoaded() const override {
        // A negative frame means that no request is outstanding. With a request at frame 100 and
        // 30 load frames, the advert is loaded from frame 130 on.
        if (requested_frame_ < 0 || !Engine::HasCurrent()) return false;
        return Engine::Current().clock().frame >= requested_frame_ + load_frames_;
    }
    void Show() override {
        if (!IsLoaded()) return;
        if (auto* s = Engine::Current().GetModule<StandInAdService>()) s->OnShow(unit_);
        // An interstitial is good for one showing.
        requested_frame_ = -1;
    }
    const std::string& adUnitId() const override { return unit_; }

private:
    std::string unit_;
    int load_frames_;
    long long requested_frame_ = -1;
};

// A negative count becomes 0, which makes an advert loaded in the very frame of its request.
StandInAdService::StandInAdService(int loadFrames) : load_frames_(std::max(0, loadFrames)) {}
StandInAdService::~StandInAdService() = default;

std::shared_ptr<InterstitialAd> StandInAdService::CreateInterstitial(const std::string& unitId) {
    ++created_;
    return std::make_shared<Ad>(unitId, load_frames_);
}

// The count and unit are recorded at once, windowed or not; the opening waits for AfterPhysics.
void StandInAdService::OnShow(const std::string& unit) {
    ++shown_;
    last_unit_ = unit;
    show_pending_ = true;
}

void StandInAdService::AfterPhysics(Engine& engine) {
    if (show_pending_) {
        show_pending_ = false;
        // Without a window showing_ becomes false here, so neither the input blocking nor the
        // drawing below ever runs.
        showing_ = engine.windowed();
        shown_at_ = engine.clock().engine_time;
    }
    if (!showing_) return;
    InputState& in = engine.input();
    // Must be read before the input is cleared below, or no tap or key could close the advert.
    const bool closing = in.pointer_down || in.key_space || in.key_return || in.key_back || in.key_menu;
    // While the advert covers the screen nothing underneath is touched, and the tap or key that
    // closes it belongs to the advert, not to the game or the GUI.
    in.pointer_down = in.pointer_up = in.key_space = in.key_return = in.key_back = in.key_menu = false;
    // Key releases and focus moves are withheld too, though they do not close the advert.
    in.key_space_up = in.key_return_up = false;
    in.focus_step = 0;
    if (closing || engine.clock().engine_time - shown_at_ >= kShowSeconds) showing_ = false;
}

namespace {

// The house advert's picture: a night sky over a snowy peak with a zig-zag run down its side.
std::shared_ptr<Texture> MakePoster() {
    // Painted back to front: sky, stars, mountain, then the run, each overwriting what lies
    // beneath. Rows count downwards from the top of the picture.
    constexpr int w = 320, h = 200;
    auto tex = std::make_shared<Texture>("house_ad_poster", w, h);
    for (int y = 0; y < h; ++y) {
        const float t = static_cast<float>(y) / h;
        const Color sky(0.10f + 0.25f * t, 0.16f + 0.30f * t, 0.36f + 0.35f * t, 1);
        for (int x = 0; x < w; ++x) tex->SetPixel(x, y, sky);
    }
    // Stars.
    for (int i = 0; i < 40; ++i) {
        // The strides wrap around the width and the upper half, scattering the stars the same way
        // each time: star 1 lands at (110, 60), star 2 at (207, 13).
        const int sx = (i * 97 + 13) % w, sy = (i * 53 + 7) % (h / 2);
        tex->SetPixel(sx, sy, Color(1, 1, 0.9f, 1));
    }
    // The peak, its snow cap, and the run of the course down its face.
    const int peak_x = w / 2, peak_y = 30;
    for (int y = peak_y; y < h; ++y) {
        // The slope widens by 9 pixels per 8 rows on each side. At row 110 half is 90, covering
        // columns 70 to 249; near the bottom the loop limits cut it to the picture.
        const int half = (y - peak_y) * 9 / 8;
        for (int x = std::max(0, peak_x - half); x < std::min(w, peak_x + half); ++x) {
            // The cap is solid snow down to row 84. Below it, every seventh diagonal band of width
            // 9 is snow, such as where x + y is 63 to 71.
            const bool snow = y < peak_y + 55 || ((x + y) / 9) % 7 == 0;
            const float shade = x < peak_x ? 0.85f : 1.0f;
            tex->SetPixel(x, y,
                          snow ? Color(0.93f * shade, 0.96f * shade, 1.0f * shade, 1)
                               : Color(0.36f * shade, 0.38f * shade, 0.45f * shade, 1));
        }
    }
    int x = peak_x, dx = 1;
    for (int y = peak_y + 20; y < h - 4; ++y) {
        x += dx;
        // The direction flips every 14 rows: rows 56 to 69 choose right, rows 70 to 83 left. Since
        // x moves before the choice, a turn shows one row later.
        if ((y / 14) % 2 == 0)
            dx = 1;
        else
            dx = -1;
        for (int k = -2; k <= 2; ++k)
            if (x + k >= 0 && x + k < w) tex->SetPixel(x + k, y, Color(0.98f, 0.55f, 0.15f, 1));
    }
    return tex;
}

DrawCommand RectCmd(Rect r, Rect clip, Color c, float radius = 0) {
    DrawCommand d;
    d.kind = DrawCommand::Kind::Rect;
    d.rect = r;
    d.clip = clip;
    d.color = c;
    d.corner_radius = radius;
    return d;
}

DrawCommand TextCmd(Rect r, Rect clip, std::string text, int size, Color c, TextAnchor align) {
    DrawCommand d;
    d.kind = DrawCommand::Kind::Text;
    d.rect = r;
    d.clip = clip;
    d.color = c;
    d.text = std::move(text);
    d.font_size = size;
    d.align = align;
    d.word_wrap = true;
    return d;
}

}  // namespace

// Commands are added from back to front: screen veil, card, picture, texts and the time bar. Sizes
// derive from the screen at each call, so the layout follows a resized window.
void StandInAdService::EndGui(Engine& engine) {
    if (!showing_) return;
    // Built at the first drawn advert and then kept, so runs that never show one do not paint it.
    static const std::shared_ptr<Texture> poster = MakePoster();
    const float W = static_cast<float>(engine.screenWidth());
    const float H = static_cast<float>(engine.screenHeight());
    const Rect screen(0, 0, W, H);
    DrawList2D& out = engine.guiLayer();

    out.Add(RectCmd(screen, screen, Color::Rgba8(14, 22, 44, 245)));
    // The height is the smaller of two limits. A 1000 by 2000 screen gives a card 840 wide and
    // about 991 high; at 1000 by 500 the screen height decides and gives 310.
    const float cw = W * 0.84f, ch = std::min(H * 0.62f, cw * 1.18f);
    const Rect card((W - cw) / 2, (H - ch) / 2, cw, ch);
    out.Add(RectCmd(card, screen, Color::Rgba8(246, 249, 255), W * 0.04f));

    const float pad = cw * 0.06f;
    // 0.625 is the poster's 200 to 320 ratio, so the picture is not stretched. Change both
    // together.
    const Rect pic(card.x + pad, card.y + pad, cw - 2 * pad, (cw - 2 * pad) * 0.625f);
    DrawCommand img;
    img.kind = DrawCommand::Kind::Image;
    img.rect = pic;
    img.clip = screen;
    img.color = Color::White();
    img.texture = poster;
    out.Add(img);

    const int title = static_cast<int>(W / 12), body = static_cast<int>(W / 26), small = static_cast<int>(W / 40);
    float y = pic.yMax() + pad * 0.6f;
    out.Add(TextCmd(Rect(card.x, y, cw, title * 1.3f), screen, "Drift Ace Pro", title, Color::Rgba8(22, 40, 84),
                    TextAnchor::MiddleCenter));
    y += title * 1.4f;
    out.Add(TextCmd(Rect(card.x + pad, y, cw - 2 * pad, body * 2.6f), screen,
                    "The whole mountain, no adverts.\nOne tap to carve, one tap to turn.", body,
                    Color::Rgba8(70, 84, 110), TextAnchor::UpperCenter));

    // Time left before the advert closes by itself.
    const double left = std::clamp(1.0 - (engine.clock().engine_time - shown_at_) / kShowSeconds, 0.0, 1.0);
    const Rect bar(card.x + pad, card.yMax() - pad - small * 0.5f, cw - 2 * pad, small * 0.5f);
    out.Add(RectCmd(bar, screen, Color::Rgba8(220, 226, 238), bar.height / 2));
    // Drawn over the full track with its left edge fixed, so it shrinks towards the left: half the
    // width remains after 2.5 of the 5 seconds.
    out.Add(RectCmd(Rect(bar.x, bar.y, static_cast<float>(bar.width * left), bar.height), screen,
                    Color::Rgba8(242, 140, 40), bar.height / 2));
    // Placed upwards from the bar rather than below the body text, so it keeps its distance to the
    // bar at any card height.
    out.Add(TextCmd(Rect(card.x, bar.y - small * 2.2f, cw, small * 1.6f), screen, "Tap anywhere to continue", small,
                    Color::Rgba8(120, 130, 150), TextAnchor::MiddleCenter));
    out.Add(TextCmd(Rect(W * 0.03f, W * 0.03f, W * 0.3f, small * 1.5f), screen, "Advert", small,
                    Color::Rgba8(170, 180, 200), TextAnchor::UpperLeft));
}

}  // namespace engine
