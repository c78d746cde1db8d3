/*
 * Turns a list of seals into JSON and back, and loads and saves the file that holds it. Parsing is
 * where the limits on texts, styles, diameters and strokes are checked; saving runs its own output
 * through that same parser before it touches the disk. The parser reports a refusal as an empty
 * result plus a text, which the two file functions turn into a PlatformError naming the path. No
 * state is kept between calls: the whole book is read or written each time.
 */
#include "sealbook.h"

#include "geometry.h"

#include "platform/error.h"
#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace seal {

namespace {

constexpr auto kFormat = "sealday-seal-book";
constexpr int kMaxSeals = 1000;
constexpr qsizetype kMaxText = 64;
// Counted over the strokes of all seals together, not for each seal.
constexpr qsizetype kMaxPoints = 100000;
constexpr qint64 kMaxBytes = 16 << 20;

// The limits a book is read within, for the messages that name them.
QString limitsText() {
    return QStringLiteral("印影帳は %1 MiB、印影 %2 個、サインの点は全部で %3 個まで")
        .arg(kMaxBytes >> 20)
        .arg(kMaxSeals)
        .arg(kMaxPoints);
}

// Why the book at `info` cannot be read as a file, or nothing when it can.
// A link to nothing or a FIFO is never taken for "no book": the next
// registration would be written over it.
std::optional<QString> notAFileReason(const QFileInfo &info) {
    // Asked first, because QFileInfo follows links: a link to a regular file passes all three
    // tests, while a dangling one would end up at the last test with a misleading reason. Callers
    // make sure that something is at the path, since a missing file would be called "not a regular
    // file" here.
    if (info.isSymLink() && !info.exists())
        return QStringLiteral("リンク先 %1 がありません").arg(QDir::toNativeSeparators(info.symLinkTarget()));
    if (info.isDir())
        return QStringLiteral("フォルダです");
    if (!info.isFile())
        return QStringLiteral("普通のファイルではありません（FIFO、デバイスなど）");
    return std::nullopt;
}

QJsonArray pointOf(QPoint p) { return {p.x(), p.y()}; }

// A missing key or a value that is no array reads as an empty array, so the size test refuses it
// too. With a picture of 238 pixels, coordinates from -2380 to 2380 pass and 2381 does not.
std::optional<QPoint> pointFrom(const QJsonValue &value) {
    const QJsonArray xy = value.toArray();
    if (xy.size() != 2 || !xy[0].isDouble() || !xy[1].isDouble())
        return std::nullopt;
    const QPoint p(xy[0].toInt(-1), xy[1].toInt(-1));
    // A stroke may run a little past the picture, as the mouse does.
    if (std::abs(p.x()) > 10 * kPictureSize || std::abs(p.y()) > 10 * kPictureSize)
        return std::nullopt;
    return p;
}

} // namespace

// Checks nothing itself; writeSealBook does that on the result. The pen colour goes out as
// #rrggbb, so its alpha is not kept.
QByteArray sealBookJson(const std::vector<BookSeal> &seals) {
    QJsonArray list;
    for (const BookSeal &seal : seals) {
        QJsonArray strokes;
        for (const StrokeRecord &stroke : seal.strokes) {
            QJsonArray points;
            for (const QPoint &p : stroke.points)
                points.append(pointOf(p));
            strokes.append(QJsonObject{{"color", stroke.penColor.name()},
                                       {"width", stroke.penWidth},
                                       {"points", points},
                                       {"end", pointOf(stroke.end)}});
        }
        list.append(QJsonObject{{"name", seal.name},
                                {"upper", seal.upper},
                                {"lower", seal.lower},
                                {"dateStyle", seal.dateStyle},
                                {"zeroSuppress", seal.zeroSuppress},
                                {"diameterMm", seal.diameterMm},
                                {"strokes", strokes}});
    }
    return QJsonDocument(QJsonObject{{"format", kFormat}, {"version", 1}, {"seals", list}}).toJson();
}

std::optional<std::vector<BookSeal>> sealBookFromJson(const QByteArray &json, QString *error) {
    // Lets each check leave with its reason in one statement; `error` may be null when the caller
    // wants only the verdict.
    const auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parse);
    if (parse.error != QJsonParseError::NoError)
        return fail(QStringLiteral("JSON として読めません（%1 バイト目: %2）").arg(parse.offset).arg(parse.errorString()));
    // A document whose top is an array gives an empty object here, which then fails the format
    // test.
    const QJsonObject top = document.object();
    if (top.value("format").toString() != QLatin1String(kFormat) || top.value("version").toInt() != 1)
        return fail(QStringLiteral("SEALDAY の印影帳ではありません"));
    const QJsonArray list = top.value("seals").toArray();
    if (list.size() > kMaxSeals)
        return fail(QStringLiteral("印影が多すぎます（%1）").arg(limitsText()));
    std::vector<BookSeal> seals;
    qsizetype points = 0;
    for (const QJsonValue &value : list) {
        const QJsonObject o = value.toObject();
        BookSeal seal;
        // Trimmed before the checks, so a name of blanks counts as none, and "A" and " A " count
        // as the same name.
        seal.name = o.value("name").toString().trimmed();
        seal.upper = o.value("upper").toString();
        seal.lower = o.value("lower").toString();
        // The defaults decide what may be left out: a missing dateStyle becomes -1 and is refused
        // below, while a missing diameter becomes 18 and passes.
        seal.dateStyle = o.value("dateStyle").toInt(-1);
        seal.zeroSuppress = o.value("zeroSuppress").toBool();
        seal.diameterMm = o.value("diameterMm").toDouble(18);
        // The position counted from 1, for messages about a seal whose name cannot be shown.
        const QString which = QStringLiteral("印影 %1").arg(seals.size() + 1);
        if (seal.name.isEmpty() || seal.name.size() > kMaxText)
            return fail(which + QStringLiteral(" に名前がないか、長すぎます"));
        if (findSeal(seals, seal.name))
            return fail(QStringLiteral("印影 '%1' が二つあります").arg(seal.name));
        if (seal.upper.size() > kMaxText || seal.lower.size() > kMaxText || seal.dateStyle < 0 || seal.dateStyle > 3 ||
            !(seal.diameterMm >= 10 && seal.diameterMm <= 60))
            return fail(QStringLiteral("印影 '%1' の文字、日付の書式か直径が正しくありません").arg(seal.name));
        for (const QJsonValue &strokeValue : o.value("strokes").toArray()) {
            const QJsonObject s = strokeValue.toObject();
            StrokeRecord stroke;
            stroke.penColor = QColor::fromString(s.value("color").toString());
            stroke.penWidth = s.value("width").toInt(0);
            const auto end = pointFrom(s.value("end"));
            const QJsonArray list = s.value("points").toArray();
            // Added up before any point is converted, so an oversized stroke is refused early.
            // After 60000 points in earlier strokes, one of 40001 makes 100001 and fails.
            points += list.size();
            if (points > kMaxPoints)
                return fail(QStringLiteral("サインの点が多すぎます（印影 '%1' で %2 個を超えます。%3）")
                                .arg(seal.name)
                                .arg(kMaxPoints)
                                .arg(limitsText()));
            // A missing width reads as 0 and is refused here. `end` must be tested before it is
            // dereferenced below, and a stroke needs at least one point besides its end.
            if (!stroke.penColor.isValid() || stroke.penWidth < 1 || stroke.penWidth > 16 || !end || list.isEmpty())
                return fail(QStringLiteral("印影 '%1' のサインが正しくありません").arg(seal.name));
            for (const QJsonValue &p : list) {
                const auto point = pointFrom(p);
                if (!point)
                    return fail(QStringLiteral("印影 '%1' のサインが正しくありません").arg(seal.name));
                stroke.points.append(*point);
            }
            stroke.end = *end;
            seal.strokes.push_back(stroke);
        }
        seals.push_back(seal);
    }
    return seals;
}

// The match is exact, case included; only the name asked for is trimmed. The pointer leads into
// `book` and holds only until that vector is changed or destroyed.
const BookSeal *findSeal(const std::vector<BookSeal> &book, const QString &name) {
    for (const BookSeal &seal : book)
        if (seal.name == name.trimmed())
            return &seal;
    return nullptr;
}

std::vector<BookSeal> readSealBook(const QString &path) {
    const QFileInfo info(path);
    // exists() is false for a dangling link as well, so isSymLink() keeps that case out of the
    // empty book and sends it on to be refused.
    if (!info.exists() && !info.isSymLink())
        return {};
    const QString shown = QDir::toNativeSeparators(path);
    const auto refused = [&](const QString &why) {
        return platform::PlatformError(QStringLiteral("印影帳 %1 を読めません: %2").arg(shown, why));
    };
    if (const auto why = notAFileReason(info))
        throw refused(*why);
    // Spares reading a file already known to be too big; the test after the read is the one that
    // decides.
    if (info.size() > kMaxBytes)
        throw refused(QStringLiteral("%1 MiB を超えています（%2）").arg(kMaxBytes >> 20).arg(limitsText()));
    QFile file(path);
    platform::clearSystemError();
    if (!file.open(QIODevice::ReadOnly))
        throw refused(platform::fileFailure(file));
    // Read one byte past the limit: a file grown since it was looked at is refused too.
    const QByteArray json = file.read(kMaxBytes + 1);
    if (json.size() > kMaxBytes)
        throw refused(QStringLiteral("%1 MiB を超えています（%2）").arg(kMaxBytes >> 20).arg(limitsText()));
    QString why;
    // A file of zero bytes is not valid JSON and is refused here, unlike a missing file, which is
    // an empty book.
    const auto seals = sealBookFromJson(json, &why);
    if (!seals)
        throw platform::PlatformError(QStringLiteral("印影帳 %1 を読めません: %2").arg(shown, why));
    return *seals;
}

void writeSealBook(const QString &path, const std::vector<BookSeal> &seals) {
    const QString shown = QDir::toNativeSeparators(path);
    const auto refused = [&](const QString &why) {
        return platform::PlatformError(QStringLiteral("印影帳 %1 を保存できません: %2").arg(shown, why));
    };
    // A path with nothing at it skips the test, so a first save can create the file.
    if (const QFileInfo info(path); info.exists() || info.isSymLink())
        if (const auto why = notAFileReason(info))
            throw refused(*why);
    // Only what the reader takes back is written: a book past its limits
    // would refuse every later registration.
    const QByteArray json = sealBookJson(seals);
    // Needed beside the parser's check, which limits seals, texts and points but not the number of
    // bytes.
    if (json.size() > kMaxBytes)
        throw refused(QStringLiteral("%1 MiB を超えます（%2）").arg(kMaxBytes >> 20).arg(limitsText()));
    QString why;
    if (!sealBookFromJson(json, &why))
        throw refused(why);
    // Missing parent folders are made only after the book has passed the checks, so a refused one
    // leaves no new folder behind.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (const auto failure = platform::writeFileSafely(path, json))
        throw refused(failure->reason);
}

} // namespace seal
