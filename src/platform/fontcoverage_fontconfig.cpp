#include "fontcoverage.h"

#include <fontconfig/fontconfig.h>

#include <vector>

namespace platform {

namespace {

// One bit a code point: the union of the character sets of every font
// fontconfig lists, the same fonts Qt finds its fallbacks among.
std::vector<bool> readCoverage() {
    std::vector<bool> covered(0x110000);
    FcPattern *pattern = FcPatternCreate();
    FcObjectSet *objects = FcObjectSetBuild(FC_CHARSET, nullptr);
    FcFontSet *fonts = FcFontList(nullptr, pattern, objects);
    for (int i = 0; fonts && i < fonts->nfont; ++i) {
        FcCharSet *set = nullptr;
        if (FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &set) != FcResultMatch)
            continue;
        FcChar32 map[FC_CHARSET_MAP_SIZE];
        FcChar32 next = 0;
        for (FcChar32 base = FcCharSetFirstPage(set, map, &next); base != FC_CHARSET_DONE;
             base = FcCharSetNextPage(set, map, &next)) {
            for (int word = 0; word < FC_CHARSET_MAP_SIZE; ++word) {
                for (int bit = 0; bit < 32 && map[word]; ++bit) {
                    const FcChar32 c = base + FcChar32(word) * 32 + FcChar32(bit);
                    if ((map[word] & (1u << bit)) && c < covered.size())
                        covered[c] = true;
                }
            }
        }
    }
    if (fonts)
        FcFontSetDestroy(fonts);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return covered;
}

} // namespace

std::optional<bool> installedFontsHave(char32_t c) {
    static const std::vector<bool> covered = readCoverage();
    return c < covered.size() && covered[c];
}

} // namespace platform
