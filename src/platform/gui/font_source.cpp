#include "platform/gui/font_source.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <utility>

#if DRIFTACE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

namespace engine {
namespace {

class FixedFiles : public FontSource {
public:
    explicit FixedFiles(std::vector<std::string> files) : files_(std::move(files)) {}
    FontFile MainFile() override { return {files_.empty() ? std::string() : files_[0], 0}; }
    FontFile NextFileFor(char32_t) override {
        // Each file once: the font keeps every face it opened and asks them first.
        if (next_ >= files_.size()) return {};
        return {files_[next_++], 0};
    }

private:
    std::vector<std::string> files_;
    size_t next_ = 1;
};

#if DRIFTACE_FONTCONFIG

// fontconfig's sorted list for the main pattern: the best sans-serif bold first, then every other
// font on the system in order of likeness, each with the characters it covers.
class FontconfigFiles : public FontSource {
public:
    FontconfigFiles() {
        config_ = FcInitLoadConfigAndFonts();
        if (!config_) return;
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:bold"));
        if (!pattern) return;
        FcConfigSubstitute(config_, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        sorted_ = FcFontSort(config_, pattern, FcFalse, nullptr, &result);
        FcPatternDestroy(pattern);
    }
    ~FontconfigFiles() override {
        if (sorted_) FcFontSetDestroy(sorted_);
        if (config_) FcConfigDestroy(config_);
    }
    FontconfigFiles(const FontconfigFiles&) = delete;
    FontconfigFiles& operator=(const FontconfigFiles&) = delete;

    FontFile MainFile() override {
        // The first font of the list that is a file we can name.
        for (int i = 0; sorted_ && i < sorted_->nfont; ++i) {
            FontFile file = FileOf(sorted_->fonts[i]);
            if (!file.path.empty()) {
                given_.insert({file.path, file.index});
                return file;
            }
        }
        return {};
    }

    FontFile NextFileFor(char32_t cp) override {
        for (int i = 0; sorted_ && i < sorted_->nfont; ++i) {
            FcPattern* font = sorted_->fonts[i];
            FcCharSet* charset = nullptr;
            if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch || !charset) continue;
            if (!FcCharSetHasChar(charset, static_cast<FcChar32>(cp))) continue;
            FontFile file = FileOf(font);
            if (file.path.empty() || !given_.insert({file.path, file.index}).second) continue;
            return file;
        }
        return {};
    }

private:
    static FontFile FileOf(FcPattern* font) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) return {};
        int index = 0;
        if (FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
        index &= 0xFFFF;  // the upper bits name an instance of a variable font, not a face
        return {reinterpret_cast<const char*>(file), index};
    }

    FcConfig* config_ = nullptr;
    FcFontSet* sorted_ = nullptr;
    std::set<std::pair<std::string, int>> given_;
};

#else

std::vector<std::string> BuildFontFiles() {
    std::vector<std::string> files;
#ifdef DRIFTACE_FONT_FILES
    std::istringstream in(DRIFTACE_FONT_FILES);
    for (std::string f; std::getline(in, f, ';');)
        if (!f.empty()) files.push_back(f);
#endif
    return files;
}

#endif

}  // namespace

std::unique_ptr<FontSource> FixedFontSource(std::vector<std::string> files) {
    return std::make_unique<FixedFiles>(std::move(files));
}

std::unique_ptr<FontSource> SystemFontSource() {
#if DRIFTACE_FONTCONFIG
    return std::make_unique<FontconfigFiles>();
#else
    return FixedFontSource(BuildFontFiles());
#endif
}

}  // namespace engine
