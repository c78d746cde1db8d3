#include "fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QStringList>

namespace seal {

namespace {

// Japanese faces in order of preference; the IPA fonts come from Debian's
// fonts-ipafont-gothic and fonts-ipafont-mincho.
const QStringList kProportionalGothic = {
    QStringLiteral("IPAPGothic"),      QStringLiteral("IPAexGothic"), QStringLiteral("Noto Sans CJK JP"),
    QStringLiteral("Noto Sans JP"),    QStringLiteral("VL PGothic"),  QStringLiteral("TakaoPGothic"),
    QStringLiteral("Source Han Sans JP"), QStringLiteral("Droid Sans Japanese"),
};
const QStringList kFixedGothic = {QStringLiteral("IPAGothic"), QStringLiteral("TakaoGothic"),
                                  QStringLiteral("VL Gothic")};
const QStringList kProportionalMincho = {QStringLiteral("IPAPMincho"), QStringLiteral("IPAexMincho"),
                                         QStringLiteral("Noto Serif CJK JP"), QStringLiteral("TakaoPMincho")};
const QStringList kFixedMincho = {QStringLiteral("IPAMincho"), QStringLiteral("TakaoMincho")};

// When none of the known faces is installed, any face with Japanese glyphs.
QStringList withInstalledFallback(QStringList candidates) {
    const QStringList installed = QFontDatabase::families(QFontDatabase::Japanese);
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

void InstallFontSubstitutions() {
    static bool done = false;
    if (done)
        return;
    done = true;
    const QStringList pGothic = withInstalledFallback(kProportionalGothic);
    const QStringList gothic = withInstalledFallback(kFixedGothic + kProportionalGothic);
    const QStringList pMincho = withInstalledFallback(kProportionalMincho + kProportionalGothic);
    const QStringList mincho = withInstalledFallback(kFixedMincho + kProportionalMincho + kProportionalGothic);

    for (const QString &face : {kStampFace, QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic")})
        QFont::insertSubstitutions(face, pGothic);
    for (const QString &face : {QStringLiteral("ＭＳ ゴシック"), QStringLiteral("MS Gothic")})
        QFont::insertSubstitutions(face, gothic);
    for (const QString &face : {QStringLiteral("ＭＳ Ｐ明朝"), QStringLiteral("MS PMincho")})
        QFont::insertSubstitutions(face, pMincho);
    for (const QString &face : {QStringLiteral("ＭＳ 明朝"), QStringLiteral("MS Mincho")})
        QFont::insertSubstitutions(face, mincho);
}

} // namespace seal
