#include "fonts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QHash>
#include <QSet>
#include <QStringList>

namespace seal {

namespace {

// Japanese faces in order of preference: Windows' own where installed, then
// the IPA fonts (Debian's fonts-ipafont-gothic and fonts-ipafont-mincho, or
// the copies the Windows package ships).
const QStringList kProportionalGothic = {
    QStringLiteral("ＭＳ Ｐゴシック"),    QStringLiteral("MS PGothic"),         QStringLiteral("IPAPGothic"),
    QStringLiteral("IPAexGothic"),       QStringLiteral("Noto Sans CJK JP"),   QStringLiteral("Noto Sans JP"),
    QStringLiteral("VL PGothic"),        QStringLiteral("TakaoPGothic"),       QStringLiteral("Source Han Sans JP"),
    QStringLiteral("Droid Sans Japanese"),
};
const QStringList kFixedGothic = {QStringLiteral("ＭＳ ゴシック"), QStringLiteral("MS Gothic"), QStringLiteral("IPAGothic"),
                                  QStringLiteral("TakaoGothic"), QStringLiteral("VL Gothic")};
const QStringList kProportionalMincho = {QStringLiteral("ＭＳ Ｐ明朝"), QStringLiteral("MS PMincho"),
                                         QStringLiteral("IPAPMincho"), QStringLiteral("IPAexMincho"),
                                         QStringLiteral("Noto Serif CJK JP"), QStringLiteral("TakaoPMincho")};
const QStringList kFixedMincho = {QStringLiteral("ＭＳ 明朝"), QStringLiteral("MS Mincho"), QStringLiteral("IPAMincho"),
                                  QStringLiteral("TakaoMincho")};
const QStringList kSerif = {QStringLiteral("Liberation Serif"), QStringLiteral("DejaVu Serif"),
                            QStringLiteral("Noto Serif"), QStringLiteral("FreeSerif")};

// Face names of the system and where to look for them.
QHash<QString, QStringList> &substitutions() {
    static QHash<QString, QStringList> table;
    return table;
}

// The installed families, read once from the font database (lower case:
// families match without regard to case), and those with Japanese glyphs.
struct Installed {
    QSet<QString> all, japanese;
};
Installed &installed() {
    static Installed families;
    return families;
}

// Faces shipped in a "fonts" folder beside the program (the Windows package),
// for this application only.
void loadBundledFonts() {
    const QDir folder(QCoreApplication::applicationDirPath() + QStringLiteral("/fonts"));
    if (!folder.exists())
        return;
    for (const QString &name : folder.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files, QDir::Name))
        QFontDatabase::addApplicationFont(folder.absoluteFilePath(name));
}

// When none of the known faces is installed, any face with Japanese glyphs.
QStringList withInstalledFallback(QStringList candidates, const QStringList &installed) {
    for (const QString &family : candidates) {
        if (installed.contains(family))
            return candidates;
    }
    for (const QString &family : installed) {
        if (!family.contains(QStringLiteral("Mincho"), Qt::CaseInsensitive) &&
            !family.contains(QStringLiteral("Serif"), Qt::CaseInsensitive)) {
            candidates.append(family);
            break;
        }
    }
    if (!installed.isEmpty())
        candidates.append(installed.front());
    return candidates;
}

} // namespace

void installFontSubstitutions() {
    static bool done = false;
    if (done)
        return;
    done = true;
    loadBundledFonts();
    const QStringList installed = QFontDatabase::families(QFontDatabase::Japanese);
    for (const QString &family : QFontDatabase::families())
        seal::installed().all.insert(family.toLower());
    for (const QString &family : installed)
        seal::installed().japanese.insert(family.toLower());
    const QStringList pGothic = withInstalledFallback(kProportionalGothic, installed);
    const QStringList gothic = withInstalledFallback(kFixedGothic + kProportionalGothic, installed);
    const QStringList pMincho = withInstalledFallback(kProportionalMincho + kProportionalGothic, installed);
    const QStringList mincho =
        withInstalledFallback(kFixedMincho + kProportionalMincho + kProportionalGothic, installed);

    auto add = [](std::initializer_list<QString> faces, const QStringList &candidates) {
        for (const QString &face : faces) {
            QFont::insertSubstitutions(face, candidates);
            substitutions().insert(face, candidates);
        }
    };
    add({kStampFace, QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic")}, pGothic);
    add({QStringLiteral("ＭＳ ゴシック"), QStringLiteral("MS Gothic")}, gothic);
    add({QStringLiteral("ＭＳ Ｐ明朝"), QStringLiteral("MS PMincho")}, pMincho);
    add({QStringLiteral("ＭＳ 明朝"), QStringLiteral("MS Mincho")}, mincho);
    add({QStringLiteral("Times New Roman")}, kSerif);
}

QString resolveFace(const QString &face) {
    installFontSubstitutions();
    if (installed().all.contains(face.toLower()))
        return face;
    for (const QString &candidate : substitutions().value(face)) {
        if (installed().all.contains(candidate.toLower()))
            return candidate;
    }
    return face;
}

bool hasJapaneseGlyphs(const QString &family) {
    installFontSubstitutions();
    return installed().japanese.contains(family.toLower());
}

} // namespace seal
