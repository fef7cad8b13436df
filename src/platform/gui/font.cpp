#include "platform/gui/font.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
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
        std::unordered_map<std::string, float> widths;  // whole lines (main face only)
    };
    // One font file: the main one, or a fallback read when a glyph first needs it.
    struct Face {
        std::string path;
        bool tried = false;
        std::vector<char> data;  // the file's bytes; every opened size reads from here
        std::map<int, Sized> sizes;
    };

    bool ttf_ready = false;
    std::vector<Face> faces;  // [0] the main font, then the fallbacks in order

    ~Impl() {
        faces.clear();  // fonts close before the library does
        if (ttf_ready) TTF_Quit();
    }

    bool loaded() const { return ttf_ready && !faces.empty() && !faces[0].data.empty(); }

    static void Read(Face& f) {
        f.tried = true;
        // In one read of the file's size: a character at a time takes milliseconds, at start-up.
        std::ifstream in(f.path, std::ios::binary | std::ios::ate);
        if (!in) return;
        const std::streamoff size = in.tellg();
        if (!in.seekg(0)) return;
        if (size <= 0) {  // a file that does not tell its size (a pipe): read to the end
            f.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            return;
        }
        f.data.resize(static_cast<size_t>(size));
        if (!in.read(f.data.data(), size)) f.data.clear();
    }

    Sized& At(size_t face, int size) {
        Face& f = faces[face];
        auto it = f.sizes.find(size);
        if (it != f.sizes.end()) return it->second;
        Sized s;
        if (ttf_ready && !f.data.empty()) {
            SDL_RWops* rw = SDL_RWFromConstMem(f.data.data(), static_cast<int>(f.data.size()));
            if (rw) s.font.reset(TTF_OpenFontRW(rw, 1, size));  // a collection opens its first face
        }
        if (s.font) {
            TTF_SetFontHinting(s.font.get(), TTF_HINTING_LIGHT);
            s.line_height = static_cast<float>(TTF_FontLineSkip(s.font.get()));
        } else {
            s.line_height = std::ceil(1.17f * size);
        }
        return f.sizes.emplace(size, std::move(s)).first->second;
    }
    Sized& At(int size) { return At(0, size); }

    // The face that draws code point `cp`: the main font when it has the glyph, else the first
    // fallback that has it, else the main font (which draws its missing-glyph box).
    size_t FaceFor(long cp, int size) {
        if (cp < 0 || cp > 0x10FFFF) return 0;
        const auto c = static_cast<Uint32>(cp);
        for (size_t i = 0; i < faces.size(); ++i) {
            if (i > 0 && !faces[i].tried) Read(faces[i]);
            TTF_Font* font = At(i, size).font.get();
            if (font && TTF_GlyphIsProvided32(font, c)) return i;
        }
        return 0;
    }

    // `line` cut into runs of characters that one face draws.
    struct Run {
        size_t face;
        std::string text;
    };
    std::vector<Run> Runs(std::string_view line, int size) {
        std::vector<Run> runs;
        for (size_t pos = 0; pos < line.size();) {
            long cp;
            const size_t n = std::max<size_t>(1, utf8::Decode(line, pos, cp));
            const size_t face = FaceFor(cp, size);
            if (runs.empty() || runs.back().face != face) runs.push_back({face, {}});
            runs.back().text.append(line.substr(pos, n));
            pos += n;
        }
        return runs;
    }
};

Font::Font(std::string path) : path_(std::move(path)), impl_(std::make_unique<Impl>()) {
    if (TTF_Init() != 0) {
        Log::Line("GUI font library could not start: " + std::string(TTF_GetError()));
        return;
    }
    impl_->ttf_ready = true;
    impl_->faces.push_back({path_, true, {}, {}});
    Impl::Read(impl_->faces[0]);
    if (impl_->faces[0].data.empty()) {
        Log::Line("GUI font could not be read: " + path_);
        return;
    }
    // Open one size now so that a file that is not a font is reported at once.
    if (!impl_->At(16).font) {
        Log::Line("GUI font could not be opened: " + path_ + " (" + TTF_GetError() + ")");
        impl_->faces[0].sizes.clear();
        impl_->faces[0].data.clear();
        return;
    }
    for (const char* fallback : kFallbackPaths) impl_->faces.push_back({fallback, false, {}, {}});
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
    // Each run is measured with the face that draws it.
    int w = 0;
    for (const auto& run : impl_->Runs(line, ClampSize(size))) {
        int rw = 0, rh = 0;
        TTF_Font* font = impl_->At(run.face, ClampSize(size)).font.get();
        if (font && TTF_SizeUTF8(font, run.text.c_str(), &rw, &rh) == 0) w += rw;
    }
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
        const std::string_view line =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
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
        const std::string_view para =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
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
    size = ClampSize(size);
    if (!impl_->At(size).font) return nullptr;
    // Each run in its own face, the runs side by side on one baseline.
    struct Piece {
        SDL_Surface* rgba;
        int ascent;
    };
    std::vector<Piece> pieces;
    int width = 0, ascent = 0, below = 0;
    for (const auto& run : impl_->Runs(line, size)) {
        TTF_Font* font = impl_->At(run.face, size).font.get();
        if (!font) continue;
        SDL_Surface* raw = TTF_RenderUTF8_Blended(font, run.text.c_str(), SDL_Color{255, 255, 255, 255});
        if (!raw) continue;
        SDL_Surface* rgba = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_RGBA32, 0);
        SDL_FreeSurface(raw);
        if (!rgba) continue;
        const int a = TTF_FontAscent(font);
        pieces.push_back({rgba, a});
        width += rgba->w;
        ascent = std::max(ascent, a);
        below = std::max(below, rgba->h - a);
    }
    std::shared_ptr<Texture> tex;
    const int height = ascent + below;
    if (width > 0 && height > 0) {
        tex = std::make_shared<Texture>(std::string(line), width, height);
        auto& px = tex->pixels();
        std::fill(px.begin(), px.end(), uint8_t{0});
        int x = 0;
        for (const auto& p : pieces) {
            const int top = ascent - p.ascent;
            SDL_LockSurface(p.rgba);
            for (int y = 0; y < p.rgba->h; ++y) {
                const auto* row = static_cast<const uint8_t*>(p.rgba->pixels) + static_cast<size_t>(y) * p.rgba->pitch;
                std::copy(row, row + static_cast<size_t>(p.rgba->w) * 4,
                          px.begin() + (static_cast<size_t>(top + y) * width + x) * 4);
            }
            SDL_UnlockSurface(p.rgba);
            x += p.rgba->w;
        }
    }
    for (const auto& p : pieces) SDL_FreeSurface(p.rgba);
    return tex;
}

}  // namespace engine
