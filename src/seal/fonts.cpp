#include "fonts.h"

#include "platform/fontcoverage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QHash>
#include <QMutex>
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

// Face names of the system and where to look for them, as installed here.
QHash<QString, QStringList> &substitutions() {
    static QHash<QString, QStringList> table;
    return table;
}

// The installed families with Japanese glyphs, read once from the font
// database (lower case: families match without regard to case).
QSet<QString> &japaneseFamilies() {
    static QSet<QString> families;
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

// platform::installedFamily, each name asked once: faces are resolved for
// every text measured, on several threads.
QString listedFamily(const QString &name) {
    static QMutex mutex;
    static QHash<QString, QString> listed;
    const QMutexLocker lock(&mutex);
    auto it = listed.constFind(name);
    if (it == listed.constEnd())
        it = listed.insert(name, platform::installedFamily(name));
    return *it;
}

// The candidates that are installed, by the names the font list gives them
// in this locale; when none is, any face with Japanese glyphs.
QStringList installedCandidates(const QStringList &candidates, const QStringList &japanese) {
    QStringList found;
    for (const QString &family : candidates) {
        const QString listed = listedFamily(family);
        if (!listed.isEmpty() && !found.contains(listed))
            found.append(listed);
    }
    if (!found.isEmpty())
        return found;
    for (const QString &family : japanese) {
        if (!family.contains(QStringLiteral("Mincho"), Qt::CaseInsensitive) &&
            !family.contains(QStringLiteral("Serif"), Qt::CaseInsensitive) &&
            !family.contains(QStringLiteral("明朝"))) {
            found.append(family);
            break;
        }
    }
    if (!japanese.isEmpty())
        found.append(japanese.front());
    return found;
}

} // namespace

void installFontSubstitutions() {
    static bool done = false;
    if (done)
        return;
    done = true;
    loadBundledFonts();
    const QStringList japanese = QFontDatabase::families(QFontDatabase::Japanese);
    for (const QString &family : japanese)
        japaneseFamilies().insert(family.toLower());
    const QStringList pGothic = installedCandidates(kProportionalGothic, japanese);
    const QStringList gothic = installedCandidates(kFixedGothic + kProportionalGothic, japanese);
    const QStringList pMincho = installedCandidates(kProportionalMincho + kProportionalGothic, japanese);
    const QStringList mincho = installedCandidates(kFixedMincho + kProportionalMincho + kProportionalGothic, japanese);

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
    add({QStringLiteral("Times New Roman")}, installedCandidates(kSerif, {}));
}

QString resolveFace(const QString &face) {
    installFontSubstitutions();
    const QString family = listedFamily(face);
    if (!family.isEmpty())
        return family;
    const QStringList candidates = substitutions().value(face);
    return candidates.isEmpty() ? face : candidates.front();
}

bool hasJapaneseGlyphs(const QString &family) {
    installFontSubstitutions();
    return japaneseFamilies().contains(family.toLower());
}

} // namespace seal
