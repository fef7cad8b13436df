#include "platform/gui/font.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <unordered_map>

#include "platform/gui/utf8.h"
#include "platform/log.h"

namespace engine {
namespace {

struct TtfCloser {
    void operator()(TTF_Font* f) const { TTF_CloseFont(f); }
};
using TtfFontPtr = std::unique_ptr<TTF_Font, TtfCloser>;

// Measured widths are kept per size; a GUI pass measures the same few captions again and again.
constexpr size_t kMaxCachedWidths = 4096;

}  // namespace

struct Font::Impl {
    struct Sized {
        TtfFontPtr font;
        float line_height = 0;
        std::unordered_map<std::string, float> widths;
    };

    bool ttf_ready = false;
    std::vector<char> data;  // the file's bytes; every opened size reads from here
    std::map<int, Sized> sizes;

    ~Impl() {
        sizes.clear();  // fonts close before the library does
        if (ttf_ready) TTF_Quit();
    }

    bool loaded() const { return ttf_ready && !data.empty(); }

    Sized& At(int size) {
        auto it = sizes.find(size);
        if (it != sizes.end()) return it->second;
        Sized s;
        if (loaded()) {
            SDL_RWops* rw = SDL_RWFromConstMem(data.data(), static_cast<int>(data.size()));
            if (rw) s.font.reset(TTF_OpenFontRW(rw, 1, size));
        }
        if (s.font) {
            TTF_SetFontHinting(s.font.get(), TTF_HINTING_LIGHT);
            s.line_height = static_cast<float>(TTF_FontLineSkip(s.font.get()));
        } else {
            s.line_height = std::ceil(1.17f * size);
        }
        return sizes.emplace(size, std::move(s)).first->second;
    }
};

Font::Font(std::string path) : path_(std::move(path)), impl_(std::make_unique<Impl>()) {
    if (TTF_Init() != 0) {
        Log::Line("GUI font library could not start: " + std::string(TTF_GetError()));
        return;
    }
    impl_->ttf_ready = true;
    std::ifstream in(path_, std::ios::binary);
    if (in) impl_->data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (impl_->data.empty()) {
        Log::Line("GUI font could not be read: " + path_);
        return;
    }
    // Open one size now so that a file that is not a font is reported at once.
    if (!impl_->At(16).font) {
        Log::Line("GUI font could not be opened: " + path_ + " (" + TTF_GetError() + ")");
        impl_->sizes.clear();
        impl_->data.clear();
    }
}

Font::~Font() = default;

std::shared_ptr<Font> Font::Default() {
    static const std::shared_ptr<Font> font = std::make_shared<Font>(kDefaultPath);
    return font;
}

bool Font::loaded() const { return impl_->loaded(); }

int Font::ClampSize(int size) { return std::clamp(size, kMinSize, kMaxSize); }

float Font::LineWidth(std::string_view line, int size) {
    if (line.empty()) return 0;
    auto& s = impl_->At(ClampSize(size));
    if (!s.font) return 0.6f * ClampSize(size) * static_cast<float>(utf8::Length(line));
    std::string key(line);
    if (auto it = s.widths.find(key); it != s.widths.end()) return it->second;
    int w = 0, h = 0;
    if (TTF_SizeUTF8(s.font.get(), key.c_str(), &w, &h) != 0) w = 0;
    if (s.widths.size() >= kMaxCachedWidths) s.widths.clear();
    s.widths.emplace(std::move(key), static_cast<float>(w));
    return static_cast<float>(w);
}

float Font::LineHeight(int size) { return impl_->At(ClampSize(size)).line_height; }

Vec2 Font::Measure(std::string_view text, int size) {
    float widest = 0;
    int lines = 0;
    size_t start = 0;
    for (;;) {
        const size_t nl = text.find('\n', start);
        const std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        widest = std::max(widest, LineWidth(line, size));
        ++lines;
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return {widest, lines * LineHeight(size)};
}

std::vector<std::string> Font::Lines(std::string_view text, int size, bool wrap, float width) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t nl = text.find('\n', start);
        const std::string_view para = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!wrap || width <= 0 || LineWidth(para, size) <= width) {
            out.emplace_back(para);
        } else {
            // Greedy: as many words as fit; a word that alone is too wide is cut between
            // characters.
            std::string line;
            size_t pos = 0;
            while (pos <= para.size()) {
                size_t sp = para.find(' ', pos);
                if (sp == std::string_view::npos) sp = para.size();
                std::string_view word = para.substr(pos, sp - pos);
                std::string candidate = line.empty() ? std::string(word) : line + " " + std::string(word);
                if (LineWidth(candidate, size) <= width) {
                    line = std::move(candidate);
                } else {
                    if (!line.empty()) out.push_back(std::move(line));
                    line.clear();
                    while (LineWidth(word, size) > width) {
                        size_t cut = 0, next = 0;
                        long cp;
                        while (next < word.size()) {
                            next += utf8::Decode(word, next, cp);
                            if (LineWidth(word.substr(0, next), size) > width) break;
                            cut = next;
                        }
                        if (cut == 0) cut = next;  // not even one character fits: take one anyway
                        out.emplace_back(word.substr(0, cut));
                        word.remove_prefix(cut);
                    }
                    line = std::string(word);
                }
                pos = sp + 1;
            }
            out.push_back(std::move(line));
        }
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

std::vector<TextLine> Font::Layout(std::string_view text, int size, Rect box, TextAnchor align, bool wrap) {
    const auto lines = Lines(text, size, wrap, box.width);
    const float lh = LineHeight(size);
    const float block = lh * static_cast<float>(lines.size());
    const int a = static_cast<int>(align);
    const int column = a % 3, row = a / 3;
    float y = box.y;
    if (row == 1) y = box.y + (box.height - block) * 0.5f;
    if (row == 2) y = box.yMax() - block;
    std::vector<TextLine> out;
    out.reserve(lines.size());
    for (const auto& l : lines) {
        TextLine tl;
        tl.width = LineWidth(l, size);
        tl.x = column == 0 ? box.x : column == 1 ? box.x + (box.width - tl.width) * 0.5f : box.xMax() - tl.width;
        tl.y = y;
        tl.text = l;
        out.push_back(std::move(tl));
        y += lh;
    }
    return out;
}

std::shared_ptr<Texture> Font::RenderLine(std::string_view line, int size) {
    if (line.empty()) return nullptr;
    auto& s = impl_->At(ClampSize(size));
    if (!s.font) return nullptr;
    const std::string text(line);
    SDL_Surface* raw = TTF_RenderUTF8_Blended(s.font.get(), text.c_str(), SDL_Color{255, 255, 255, 255});
    if (!raw) return nullptr;
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(raw);
    if (!rgba) return nullptr;
    auto tex = std::make_shared<Texture>(text, rgba->w, rgba->h);
    auto& px = tex->pixels();
    SDL_LockSurface(rgba);
    for (int y = 0; y < rgba->h; ++y) {
        const auto* row = static_cast<const uint8_t*>(rgba->pixels) + static_cast<size_t>(y) * rgba->pitch;
        std::copy(row, row + static_cast<size_t>(rgba->w) * 4, px.begin() + static_cast<size_t>(y) * rgba->w * 4);
    }
    SDL_UnlockSurface(rgba);
    SDL_FreeSurface(rgba);
    return tex;
}

}  // namespace engine
