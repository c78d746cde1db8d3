/*
 * Works out a stamped copy's path and a stamp's text, checks a placement against its page and a
 * save target against the original, and reads field names and dates as PDF files spell them. The
 * functions share no state and need no order of calls. The two checks hand back a problem instead
 * of throwing it, and nullopt when they find none. The two readers never fail loudly: an
 * undecodable name comes back as it was, an unreadable date as an invalid QDateTime.
 */
#include "pageitems.h"
#include "stamping.h"

#include "platform/files.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>

// What needs no PDF library: names, words and places. The program and the
// PDF module both use it.
namespace pdfstamp {

namespace {
QString number(double v) { return QString::number(v, 'f', 1); }
} // namespace

QString stampedCopyPath(const QString &original) {
    const QFileInfo info(platform::fileSystemPath(original));
    // A copy stamped before takes the next seals itself: the name says
    // 押印 once, and the route's seals stay in one file.
    const QString suffix = QStringLiteral("_押印");
    // Both tests must hold: "a_押印.PDF" is returned unchanged, while "a_押印.txt" becomes
    // "a_押印_押印.pdf".
    if (info.completeBaseName().endsWith(suffix) && info.suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0)
        return original;
    // Only the last extension is dropped, so "a.b.pdf" gives "a.b_押印.pdf" in the same folder.
    return platform::pathInFolder(info.path(), info.completeBaseName() + suffix + QStringLiteral(".pdf"));
}

// Blank parts leave no double space: " A ", an empty date and "B" give "日付印 A B".
QString stampContents(const QString &upper, const QString &date, const QString &lower) {
    QStringList parts{QStringLiteral("日付印")};
    for (const QString &part : {upper, date, lower})
        if (!part.trimmed().isEmpty())
            parts << part.trimmed();
    return parts.join(QLatin1Char(' '));
}

// Pages count from 0 here and from 1 in the messages. The page test must come first, since the
// size is looked up by that index.
std::optional<PdfProblem> checkPlacement(const PdfDocument &doc, const Placement &placement, double ringDiameterMm) {
    if (placement.page < 0 || placement.page >= doc.pageCount())
        return PdfProblem{PdfProblem::Kind::BadPlacement, QStringLiteral("ページ %1 はありません（1〜%2 ページ）")
                                                              .arg(placement.page + 1)
                                                              .arg(doc.pageCount())};
    const QSizeF size = doc.page(placement.page).sizeMm;
    const double r = ringDiameterMm / 2;
    const QPointF c = placement.centreMm;
    // A hair of tolerance: a seal put flush against an edge stays on the page.
    constexpr double slack = 1e-6;
    // On a page of 210 × 297 mm a ring of 10 mm may have its centre at x from 5 to 205 and y from
    // 5 to 292.
    if (c.x() - r < -slack || c.y() - r < -slack || c.x() + r > size.width() + slack || c.y() + r > size.height() + slack)
        return PdfProblem{PdfProblem::Kind::BadPlacement,
                          QStringLiteral("%1 ページの位置 %2, %3 mm では印影（直径 %4 mm）がページ（%5 × %6 mm）からはみ出します")
                              .arg(placement.page + 1)
                              .arg(number(c.x()), number(c.y()), number(ringDiameterMm), number(size.width()),
                                   number(size.height()))};
    return std::nullopt;
}

std::optional<PdfProblem> checkSaveTarget(const QString &original, bool repaired, const QString &outPath) {
    if (!repaired)
        return std::nullopt;
    const auto target = platform::fileIdentity(outPath);
    // Compares the files themselves, not their paths, so another spelling of the original's path
    // is caught too. Without the first test two empty identities would count as equal.
    if (!target || target != platform::fileIdentity(original))
        return std::nullopt;
    return PdfProblem{PdfProblem::Kind::Damaged, QStringLiteral("PDF %1 は壊れているため、元のファイルには押印を書き加えられません。"
                                                                "修復した写しを別の名前で保存してください")
                                                     .arg(QFileInfo(original).fileName())};
}

QString decodedFieldName(const QString &name) {
    if (!name.contains(QLatin1Char('#')))
        return name;
    QByteArray bytes;
    for (qsizetype i = 0; i < name.size(); ++i) {
        bool ok = false;
        // A '#' without two hex digits after it stays a plain character: in "A#4" the bound fails,
        // in "#G1" the conversion does.
        const int value = name[i] == QLatin1Char('#') && i + 2 < name.size() ? name.mid(i + 1, 2).toInt(&ok, 16) : 0;
        if (ok) {
            bytes.append(char(value));
            i += 2;
        } else {
            bytes.append(name.mid(i, 1).toUtf8());
        }
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString decoded = utf8.decode(bytes);
    // Stateless makes a sequence cut off at the end an error too. "#E5#8D#B0" becomes "印", but
    // "#E5" alone is returned undecoded.
    return utf8.hasError() ? name : decoded;
}

QDateTime dateOfPdf(const QString &text) {
    // D:YYYY[MM[DD[HH[mm[SS]]]]][Z|+HH'mm'|-HH'mm'], every part after the year
    // optional; LibreOffice writes UTC as Z' and others as Z00'00'.
    static const QRegularExpression form(QStringLiteral(
        R"(^(?:D:)?(\d{4})(\d{2})?(\d{2})?(\d{2})?(\d{2})?(\d{2})?(?:([Zz])(?:'|00'?(?:00'?)?)?|([+-])(\d{2})'?(?:(\d{2})'?)?)?\s*$)"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch())
        return {};
    // Month and day fall back to 1 and the time to 0, so "D:2024" means midnight on 1 January.
    const auto part = [&](int i, int fallback) { return m.captured(i).isEmpty() ? fallback : m.captured(i).toInt(); };
    const QDate date(part(1, 0), part(2, 1), part(3, 1));
    const QTime time(part(4, 0), part(5, 0), part(6, 0));
    // The pattern counts digits only; a month 13 or an hour 24 is turned away here.
    if (!date.isValid() || !time.isValid())
        return {};
    if (!m.captured(7).isEmpty())
        return QDateTime(date, time, Qt::UTC);
    if (m.captured(8).isEmpty())
        return QDateTime(date, time); // the writer's local time, unsaid
    // Seconds east of UTC: +09'00' gives (9 × 60 + 0) × 60 = 32400, and -05'30' gives -19800.
    const int offset = (part(9, 0) * 60 + part(10, 0)) * 60;
    return QDateTime(date, time, Qt::OffsetFromUTC, m.captured(8) == QLatin1String("-") ? -offset : offset);
}

} // namespace pdfstamp
