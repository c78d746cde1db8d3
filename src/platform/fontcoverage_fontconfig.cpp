#include "fontcoverage.h"

#include <fontconfig/fontconfig.h>

#include <QHash>
#include <QString>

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

// fontconfig lists a face's families with the one in the desktop's language
// first, the name Qt takes for it; the others, and the PostScript name, match
// the face too. One listing of every face serves every name.
QString installedFamily(const QString &name) {
    static const QHash<QString, QString> listed = [] {
        QHash<QString, QString> names;
        FcPattern *pattern = FcPatternCreate();
        FcObjectSet *objects = FcObjectSetBuild(FC_FAMILY, FC_POSTSCRIPT_NAME, nullptr);
        FcFontSet *fonts = FcFontList(nullptr, pattern, objects);
        const auto text = [](FcChar8 *value) { return QString::fromUtf8(reinterpret_cast<const char *>(value)); };
        for (int i = 0; fonts && i < fonts->nfont; ++i) {
            FcChar8 *value = nullptr;
            if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &value) != FcResultMatch)
                continue;
            const QString family = text(value);
            for (int k = 0; FcPatternGetString(fonts->fonts[i], FC_FAMILY, k, &value) == FcResultMatch; ++k)
                names.insert(text(value).toCaseFolded(), family);
            if (FcPatternGetString(fonts->fonts[i], FC_POSTSCRIPT_NAME, 0, &value) == FcResultMatch)
                names.insert(text(value).toCaseFolded(), family);
        }
        if (fonts)
            FcFontSetDestroy(fonts);
        FcObjectSetDestroy(objects);
        FcPatternDestroy(pattern);
        return names;
    }();
    return listed.value(name.toCaseFolded());
}

} // namespace platform
