// Where the GUI's font files come from: the main font, and more files for the characters it
// lacks (Chinese, Japanese, Korean, emoji, ...). On the desktop the system's fontconfig finds
// them (the main font by the pattern "sans-serif:bold", the others by which font of that
// pattern's sorted list covers the character); a build without fontconfig (the browser) names
// its files at build time (DRIFTACE_FONT_FILES, the first one the main font).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace engine {

// One face: a font file and the face's index in it (a collection such as .ttc holds several).
struct FontFile {
    std::string path;  // "" for none
    int index = 0;
};

class FontSource {
public:
    virtual ~FontSource() = default;
    // The main font; an empty path when there is none.
    virtual FontFile MainFile() = 0;
    // A further face that may draw code point `cp`, one not returned before; an empty path when
    // there is no more. Called again for the same character until the caller finds one that has it.
    virtual FontFile NextFileFor(char32_t cp) = 0;
};

// Files named in advance, tried in order for every missing character (the first is the main
// font). Files that do not exist are still returned; the font skips what it cannot read.
std::unique_ptr<FontSource> FixedFontSource(std::vector<std::string> files);
// The platform's own: fontconfig where the build has it, else FixedFontSource of the build's list.
std::unique_ptr<FontSource> SystemFontSource();

}  // namespace engine
