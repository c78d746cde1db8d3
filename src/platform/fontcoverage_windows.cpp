#include "fontcoverage.h"

#include <QFont>
#include <QFontDatabase>
#include <QList>
#include <QRawFont>

namespace platform {

// Every family Qt's font database lists here (Windows' own faces and those
// SEALDAY loads from its folder), each asked through its own character map.
// GDI would miss the faces loaded for this program only.
std::optional<bool> installedFontsHave(char32_t c) {
    static const QList<QRawFont> fonts = [] {
        QList<QRawFont> found;
        for (const QString &family : QFontDatabase::families()) {
            const QRawFont raw = QRawFont::fromFont(QFont(family));
            if (raw.isValid())
                found << raw;
        }
        return found;
    }();
    if (fonts.isEmpty())
        return std::nullopt;
    for (const QRawFont &font : fonts) {
        if (font.supportsCharacter(uint(c)))
            return true;
    }
    return false;
}

// Qt lists Windows' faces by the names GDI gives them in the system's
// language (ＭＳ Ｐゴシック on Japanese Windows, MS PGothic on English
// Windows: the callers ask for both) and the faces loaded from the
// program's folder by the names those files give.
QString installedFamily(const QString &name) {
    for (const QString &family : QFontDatabase::families()) {
        if (family.compare(name, Qt::CaseInsensitive) == 0)
            return family;
    }
    return {};
}

} // namespace platform
