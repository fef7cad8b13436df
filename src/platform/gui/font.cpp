#include "platform/gui/font.h"

#include <SDL.h>
#include <SDL_ttf.h>
#if DRIFTACE_FRIBIDI
#include <fribidi.h>
#endif

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <unordered_map>

#include "platform/gui/font_source.h"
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
// A fallback face whose lines are this much taller than the main font's at the same size cannot
// be drawn at that size (a colour emoji font has one bitmap size only): it is scaled down.
constexpr float kTallFaceRatio = 1.5f;
// At most this many fallback files are opened for one missing character.
constexpr int kMaxFilesPerCharacter = 8;

// The scripts shaped right to left, by code point (ISO 15924 names for HarfBuzz); nullptr for
// characters of other scripts and for those of no script of their own (spaces, digits, marks).
const char* FontRtlScriptOf(char32_t c) {
    if ((c >= 0x0591 && c <= 0x05F4) || (c >= 0xFB1D && c <= 0xFB4F)) return "Hebr";
    if ((c >= 0x0600 && c <= 0x06FF && !(c >= 0x0660 && c <= 0x0669)) || (c >= 0x0750 && c <= 0x077F) ||
        (c >= 0x0870 && c <= 0x08FF) || (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF))
        return "Arab";
    if (c >= 0x0700 && c <= 0x074F) return "Syrc";
    if (c >= 0x0780 && c <= 0x07BF) return "Thaa";
    if (c >= 0x07C0 && c <= 0x07FF) return "Nkoo";
    return nullptr;
}

bool FontIsNeutral(char32_t c) {
    return c == ' ' || c == 0xA0 || (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E) || (c >= 0x2000 && c <= 0x206F);
}

// Embedding levels of a line's characters (even: left to right, odd: right to left), by the
// Unicode bidirectional algorithm where the build has FriBidi; else a character of a
// right-to-left script is level 1, and so are the spaces and punctuation between two of them.
std::vector<int> FontBidiLevels(const std::vector<char32_t>& cps) {
    std::vector<int> levels(cps.size(), 0);
    if (cps.empty()) return levels;
    bool any_rtl = false;
    for (char32_t c : cps) any_rtl = any_rtl || FontRtlScriptOf(c);
    if (!any_rtl) return levels;  // the common case: nothing to reorder
#if DRIFTACE_FRIBIDI
    const auto n = static_cast<FriBidiStrIndex>(cps.size());
    std::vector<FriBidiChar> str(cps.begin(), cps.end());
    std::vector<FriBidiCharType> types(cps.size());
    std::vector<FriBidiBracketType> brackets(cps.size());
    std::vector<FriBidiLevel> out(cps.size());
    fribidi_get_bidi_types(str.data(), n, types.data());
    fribidi_get_bracket_types(str.data(), n, types.data(), brackets.data());
    FriBidiParType direction = FRIBIDI_PAR_ON;  // from the first strong character
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &direction, out.data())) {
        for (size_t i = 0; i < cps.size(); ++i) levels[i] = out[i];
        return levels;
    }
#endif
    for (size_t i = 0; i < cps.size(); ++i) levels[i] = FontRtlScriptOf(cps[i]) ? 1 : 0;
    for (size_t i = 0; i < cps.size(); ++i) {
        if (!FontIsNeutral(cps[i])) continue;
        size_t j = i;
        while (j < cps.size() && FontIsNeutral(cps[j])) ++j;
        if (i > 0 && j < cps.size() && levels[i - 1] == 1 && levels[j] == 1)
            for (size_t k = i; k < j; ++k) levels[k] = 1;
        i = j;
    }
    return levels;
}

}  // namespace

bool Font::StartsRightToLeft(std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        long cp = 0;
        const size_t n = utf8::Decode(text, pos, cp);
        if (n == 0) break;
        pos += n;
        if (cp < 0) continue;
        const auto c = static_cast<char32_t>(cp);
        if (FontRtlScriptOf(c)) return true;
        // Digits, spaces, punctuation and symbols (emoji among them) are not strong either way.
        const bool weak = FontIsNeutral(c) || (c >= '0' && c <= '9') || c < 0x20 || (c >= 0x2190 && c <= 0x2BFF) ||
                          c >= 0x1F000;
        if (!weak) return false;
    }
    return false;
}

struct Font::Impl {
    struct Sized {
        TtfFontPtr font;
        float line_height = 0;
        int ascent = 0, height = 0;                     // pixels, after `scale`
        float scale = 1;                                // a face drawn larger than asked is scaled by this
        std::unordered_map<std::string, float> widths;  // whole lines (main face only)
    };
    // One face: the main one, or a fallback read when a glyph first needs it.
    struct Face {
        FontFile file;
        bool tried = false;
        std::vector<char> data;  // the file's bytes; every opened size reads from here
        std::map<int, Sized> sizes;
    };

    bool ttf_ready = false;
    std::vector<Face> faces;  // [0] the main font, then the fallbacks in the order they were found
    std::unique_ptr<FontSource> source;
    std::unordered_map<char32_t, size_t> face_of;  // characters already looked up

    ~Impl() {
        faces.clear();  // fonts close before the library does
        if (ttf_ready) TTF_Quit();
    }

    bool loaded() const { return ttf_ready && !faces.empty() && !faces[0].data.empty(); }

    static void Read(Face& f) {
        f.tried = true;
        // In one read of the file's size: a character at a time takes milliseconds, at start-up.
        std::ifstream in(f.file.path, std::ios::binary | std::ios::ate);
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
            if (rw) s.font.reset(TTF_OpenFontIndexRW(rw, 1, size, f.file.index));
        }
        if (s.font) {
            TTF_SetFontHinting(s.font.get(), TTF_HINTING_LIGHT);
            s.line_height = static_cast<float>(TTF_FontLineSkip(s.font.get()));
            s.ascent = TTF_FontAscent(s.font.get());
            s.height = TTF_FontHeight(s.font.get());
            if (face > 0) {
                const Sized& main = At(0, size);
                if (main.font && s.height > kTallFaceRatio * static_cast<float>(main.height)) {
                    s.scale = static_cast<float>(main.height) / static_cast<float>(s.height);
                    s.ascent = static_cast<int>(std::lround(s.ascent * s.scale));
                    s.height = main.height;
                }
            }
        } else {
            s.line_height = std::ceil(1.17f * size);
        }
        return faces[face].sizes.emplace(size, std::move(s)).first->second;
    }
    Sized& At(int size) { return At(0, size); }

    bool Has(size_t face, char32_t c, int size) {
        if (face > 0 && !faces[face].tried) Read(faces[face]);
        TTF_Font* font = At(face, size).font.get();
        return font && TTF_GlyphIsProvided32(font, c);
    }

    // The face that draws code point `cp`: the main font when it has the glyph, else the first
    // face found so far that has it, else a face the font source finds for it; else the main
    // font (which draws its missing-glyph box).
    size_t FaceFor(char32_t c, int size) {
        if (c > 0x10FFFF) return 0;
        if (auto it = face_of.find(c); it != face_of.end()) return it->second;
        size_t found = 0;
        bool have = false;
        for (size_t i = 0; i < faces.size() && !have; ++i)
            if (Has(i, c, size)) found = i, have = true;
        for (int tries = 0; !have && source && tries < kMaxFilesPerCharacter; ++tries) {
            FontFile next = source->NextFileFor(c);
            if (next.path.empty()) break;
            faces.push_back({std::move(next), false, {}, {}});
            if (Has(faces.size() - 1, c, size)) found = faces.size() - 1, have = true;
        }
        face_of.emplace(c, found);
        return found;
    }

    // One stretch of a line that one face draws in one direction and script.
    struct Run {
        size_t face;
        std::string text;
        bool rtl;
        const char* script;  // nullptr: no script set
    };
    // `line` cut into runs, in visual order (left to right on the screen).
    std::vector<Run> Runs(std::string_view line, int size) {
        std::vector<char32_t> cps;
        std::vector<std::pair<size_t, size_t>> bytes;  // offset and length of each
        for (size_t pos = 0; pos < line.size();) {
            long cp;
            const size_t n = std::max<size_t>(1, utf8::Decode(line, pos, cp));
            cps.push_back(cp < 0 ? 0xFFFD : static_cast<char32_t>(cp));
            bytes.emplace_back(pos, n);
            pos += n;
        }
        const std::vector<int> levels = FontBidiLevels(cps);
        std::vector<Run> runs;
        std::vector<int> run_levels;
        for (size_t i = 0; i < cps.size(); ++i) {
            const size_t face = FaceFor(cps[i], size);
            const bool rtl = levels[i] % 2 == 1;
            const char* script = FontRtlScriptOf(cps[i]);
            Run* last = runs.empty() ? nullptr : &runs.back();
            // A character of no script of its own goes with the run around it.
            const bool same =
                last && last->face == face && run_levels.back() == levels[i] &&
                (script == nullptr || last->script == nullptr || std::string_view(script) == last->script);
            if (!same) {
                runs.push_back({face, {}, rtl, script});
                run_levels.push_back(levels[i]);
                last = &runs.back();
            } else if (!last->script) {
                last->script = script;
            }
            last->text.append(line.substr(bytes[i].first, bytes[i].second));
        }
        // Reordering of the runs: from the highest level down to the lowest odd one, every
        // stretch of runs at that level or above turns round.
        int highest = 0, lowest_odd = 1 << 30;
        for (int l : run_levels) {
            highest = std::max(highest, l);
            if (l % 2 == 1) lowest_odd = std::min(lowest_odd, l);
        }
        for (int level = highest; level >= lowest_odd && level > 0; --level) {
            for (size_t i = 0; i < runs.size();) {
                if (run_levels[i] < level) {
                    ++i;
                    continue;
                }
                size_t j = i;
                while (j < runs.size() && run_levels[j] >= level) ++j;
                std::reverse(runs.begin() + static_cast<long>(i), runs.begin() + static_cast<long>(j));
                std::reverse(run_levels.begin() + static_cast<long>(i), run_levels.begin() + static_cast<long>(j));
                i = j;
            }
        }
        return runs;
    }

    // The run's face at `size`, set up to shape the run's direction and script.
    TTF_Font* Prepare(const Run& run, int size) {
        TTF_Font* font = At(run.face, size).font.get();
        if (!font) return nullptr;
        TTF_SetFontDirection(font, run.rtl ? TTF_DIRECTION_RTL : TTF_DIRECTION_LTR);
        TTF_SetFontScriptName(font, run.script ? run.script : "Zzzz");
        return font;
    }

    int RunWidth(const Run& run, int size) {
        TTF_Font* font = Prepare(run, size);
        int w = 0, h = 0;
        if (!font || TTF_SizeUTF8(font, run.text.c_str(), &w, &h) != 0) return 0;
        const float scale = At(run.face, size).scale;
        return scale == 1 ? w : static_cast<int>(std::lround(w * scale));
    }
};

// An RGBA32 copy of `src` scaled to w x h by averaging the source pixels each target pixel
// covers (weighted by alpha, so colour does not bleed from transparent pixels).
static SDL_Surface* FontScaledCopy(SDL_Surface* src, int w, int h) {
    SDL_Surface* dst = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    if (!dst) return nullptr;
    SDL_LockSurface(src);
    SDL_LockSurface(dst);
    const float sx = static_cast<float>(src->w) / w, sy = static_cast<float>(src->h) / h;
    for (int y = 0; y < h; ++y) {
        const int y0 = static_cast<int>(y * sy), y1 = std::max(y0 + 1, static_cast<int>((y + 1) * sy));
        auto* out = static_cast<uint8_t*>(dst->pixels) + static_cast<size_t>(y) * dst->pitch;
        for (int x = 0; x < w; ++x) {
            const int x0 = static_cast<int>(x * sx), x1 = std::max(x0 + 1, static_cast<int>((x + 1) * sx));
            double r = 0, g = 0, b = 0, a = 0;
            int n = 0;
            for (int yy = y0; yy < std::min(y1, src->h); ++yy) {
                const auto* row = static_cast<const uint8_t*>(src->pixels) + static_cast<size_t>(yy) * src->pitch;
                for (int xx = x0; xx < std::min(x1, src->w); ++xx) {
                    const uint8_t* p = row + static_cast<size_t>(xx) * 4;
                    r += p[0] * p[3], g += p[1] * p[3], b += p[2] * p[3], a += p[3];
                    ++n;
                }
            }
            uint8_t* q = out + static_cast<size_t>(x) * 4;
            if (a > 0) {
                q[0] = static_cast<uint8_t>(r / a), q[1] = static_cast<uint8_t>(g / a),
                q[2] = static_cast<uint8_t>(b / a);
            } else {
                q[0] = q[1] = q[2] = 0;
            }
            q[3] = static_cast<uint8_t>(n ? a / n : 0);
        }
    }
    SDL_UnlockSurface(dst);
    SDL_UnlockSurface(src);
    return dst;
}

Font::Font(std::string path) : impl_(std::make_unique<Impl>()) { Open({std::move(path), 0}, SystemFontSource()); }

Font::Font(std::unique_ptr<FontSource> source) : impl_(std::make_unique<Impl>()) {
    FontFile main = source ? source->MainFile() : FontFile{};
    Open(std::move(main), std::move(source));
}

Font::Font(std::string path, std::unique_ptr<FontSource> fallbacks) : impl_(std::make_unique<Impl>()) {
    Open({std::move(path), 0}, std::move(fallbacks));
}

void Font::Open(FontFile main, std::unique_ptr<FontSource> fallbacks) {
    path_ = main.path;
    impl_->faces.push_back({std::move(main), true, {}, {}});  // [0] is always there, read or not
    if (TTF_Init() != 0) {
        Log::Line("GUI font library could not start: " + std::string(TTF_GetError()));
        return;
    }
    impl_->ttf_ready = true;
    if (path_.empty()) return;  // no font at all: the program says so and stops (loaded() is false)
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
    impl_->source = std::move(fallbacks);
}

Font::~Font() = default;

std::shared_ptr<Font> Font::Default() {
    static const std::shared_ptr<Font> font = std::make_shared<Font>(SystemFontSource());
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
    // Each run is measured with the face, direction and script that draw it.
    int w = 0;
    for (const auto& run : impl_->Runs(line, ClampSize(size))) w += impl_->RunWidth(run, ClampSize(size));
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

std::string Font::Fit(std::string_view text, int size, float width) {
    // Half a pixel of slack: a box measured for its text must not lose a letter to rounding.
    const float room = width + 0.5f;
    static constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
    std::string out;
    size_t start = 0;
    for (;;) {
        const size_t nl = text.find('\n', start);
        const std::string_view line =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (LineWidth(line, size) <= room) {
            out.append(line);
        } else {
            // The longest start of the line (whole code points) that fits with the ellipsis.
            std::vector<size_t> ends;
            for (size_t pos = 0; pos < line.size();) {
                long cp;
                pos += std::max<size_t>(1, utf8::Decode(line, pos, cp));
                ends.push_back(pos);
            }
            size_t lo = 0, hi = ends.size();  // answer: a count of code points in [0, hi)
            while (lo < hi) {
                const size_t mid = (lo + hi + 1) / 2;
                std::string candidate(line.substr(0, ends[mid - 1]));
                // Spaces before the ellipsis would only push it away from the text.
                while (!candidate.empty() && candidate.back() == ' ') candidate.pop_back();
                candidate.append(kEllipsis);
                if (LineWidth(candidate, size) <= room)
                    lo = mid;
                else
                    hi = mid - 1;
            }
            std::string cut(line.substr(0, lo ? ends[lo - 1] : 0));
            while (!cut.empty() && cut.back() == ' ') cut.pop_back();
            if (LineWidth(std::string(cut).append(kEllipsis), size) <= room) out.append(cut).append(kEllipsis);
        }
        if (nl == std::string_view::npos) break;
        out += '\n';
        start = nl + 1;
    }
    return out;
}

namespace {

// A run with any pixel that is not white is a colour face's (emoji): its pure white pixels are
// made a shade off white, so that only plain glyphs are pure white and take the text's colour.
void MarkColourGlyphs(SDL_Surface* rgba) {
    SDL_LockSurface(rgba);
    bool colour = false;
    for (int y = 0; y < rgba->h && !colour; ++y) {
        const auto* row = static_cast<const uint8_t*>(rgba->pixels) + static_cast<size_t>(y) * rgba->pitch;
        for (int x = 0; x < rgba->w && !colour; ++x) {
            const uint8_t* p = row + x * 4;
            colour = p[3] > 0 && (p[0] != 255 || p[1] != 255 || p[2] != 255);
        }
    }
    if (colour) {
        for (int y = 0; y < rgba->h; ++y) {
            auto* row = static_cast<uint8_t*>(rgba->pixels) + static_cast<size_t>(y) * rgba->pitch;
            for (int x = 0; x < rgba->w; ++x) {
                uint8_t* p = row + x * 4;
                if (p[0] == 255 && p[1] == 255 && p[2] == 255) p[0] = p[1] = p[2] = 254;
            }
        }
    }
    SDL_UnlockSurface(rgba);
}

}  // namespace

std::shared_ptr<Texture> Font::RenderLine(std::string_view line, int size) {
    if (line.empty()) return nullptr;
    size = ClampSize(size);
    const Impl::Sized& main = impl_->At(size);
    if (!main.font) return nullptr;
    // Each run in its own face, side by side on the main font's baseline, inside the main font's
    // height: a fallback face with taller metrics neither moves the baseline nor grows the line.
    struct Piece {
        SDL_Surface* rgba;
        int ascent;
    };
    std::vector<Piece> pieces;
    int width = 0;
    for (const auto& run : impl_->Runs(line, size)) {
        TTF_Font* font = impl_->Prepare(run, size);
        if (!font) continue;
        // Glyphs are rendered white: plain ones take the text's colour when drawn, colour glyphs
        // (emoji) keep their own (the renderer tells them apart by the pure white of plain ones).
        SDL_Surface* raw = TTF_RenderUTF8_Blended(font, run.text.c_str(), SDL_Color{255, 255, 255, 255});
        if (!raw) continue;
        SDL_Surface* rgba = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_RGBA32, 0);
        SDL_FreeSurface(raw);
        if (!rgba) continue;
        const Impl::Sized& sized = impl_->At(run.face, size);
        if (sized.scale != 1) {
            const int w = std::max(1, static_cast<int>(std::lround(rgba->w * sized.scale)));
            const int h = std::max(1, static_cast<int>(std::lround(rgba->h * sized.scale)));
            SDL_Surface* scaled = FontScaledCopy(rgba, w, h);
            SDL_FreeSurface(rgba);
            if (!scaled) continue;
            rgba = scaled;
        }
        MarkColourGlyphs(rgba);
        pieces.push_back({rgba, sized.ascent});
        width += rgba->w;
    }
    std::shared_ptr<Texture> tex;
    const int height = main.height;
    if (width > 0 && height > 0) {
        tex = std::make_shared<Texture>(std::string(line), width, height);
        auto& px = tex->pixels();
        std::fill(px.begin(), px.end(), uint8_t{0});
        int x = 0;
        for (const auto& p : pieces) {
            const int top = main.ascent - p.ascent;
            SDL_LockSurface(p.rgba);
            for (int y = std::max(0, -top); y < p.rgba->h && top + y < height; ++y) {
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
