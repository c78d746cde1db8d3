#include "commandline.h"

#include "datetext/datetext.h"
#include "export/formats.h"
#include "export/savefile.h"
#include "platform/error.h"
#include "platform/files.h"
#include "csvstream.h"
#include "seal/sealdocument.h"
#include "seal/sealpicture.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <map>
#include <optional>
#include <unordered_map>

namespace cli {

namespace {

const QString kRefused = QStringLiteral("入力ミスですよ");

// One seal to make, as the window would with these inputs.
struct SealRequest {
    QDate date;
    int style = datetext::TwoDigitYear;
    bool zeroSuppress = false;
    std::optional<QString> dateText; // stamped as typed, instead of the date's
    QString upper = QStringLiteral("氏");
    QString lower = QStringLiteral("名");
    bool noDate = false, noUpper = false, noLower = false;
};

// A refusal or bad input: what was wrong and why, in the window's words where it has some.
struct Problem {
    QString what;
    QString why;
    int code = UsageError;
    QString text() const { return what.isEmpty() ? why : what + QStringLiteral(": ") + why; }
};

std::optional<int> parseStyle(const QString &text) {
    static const std::map<QString, int> names = {
        {QStringLiteral("0"), 0}, {QStringLiteral("1"), 1}, {QStringLiteral("2"), 2}, {QStringLiteral("3"), 3},
        {QStringLiteral("two-digit"), 0}, {QStringLiteral("four-digit"), 1}, {QStringLiteral("heisei"), 2},
        {QStringLiteral("era"), 3}};
    const auto it = names.find(text.trimmed().toLower());
    return it == names.end() ? std::nullopt : std::optional<int>(it->second);
}

std::optional<bool> parseFlag(const QString &text) {
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("1") || t == QLatin1String("true") || t == QLatin1String("yes"))
        return true;
    if (t == QLatin1String("0") || t == QLatin1String("false") || t == QLatin1String("no"))
        return false;
    return std::nullopt;
}

std::optional<exporting::SealFormat> parseFormat(const QString &text) {
    return exporting::formatFromExtension(QStringLiteral("x.") + text.trimmed());
}

// The stamps in the window's order, by the window's code.
std::optional<Problem> makeSeal(const SealRequest &r, QImage &picture, seal::SealSteps &steps) {
    picture = seal::makeTemplate();
    seal::SealCanvas canvas(picture, 96);
    seal::SealDocument document(picture, canvas);
    if (!r.noDate) {
        QString text;
        if (r.dateText) {
            text = *r.dateText;
        } else {
            const auto built = datetext::buildDateText(r.date.year(), r.date.month(), r.date.day(), r.style,
                                                       r.zeroSuppress ? 1 : 0);
            text = built.value_or(QString());
        }
        document.appendDrawn(seal::stampDate(canvas, text));
    }
    const std::pair<bool, std::pair<seal::TextField, const QString *>> texts[] = {
        {r.noUpper, {seal::TextField::Upper, &r.upper}}, {r.noLower, {seal::TextField::Lower, &r.lower}}};
    for (const auto &[skip, field] : texts) {
        if (skip)
            continue;
        const seal::StampRecord record = seal::stampText(canvas, field.first, *field.second);
        if (record.result == seal::StampResult::Refused)
            return Problem{field.first == seal::TextField::Upper ? QStringLiteral("--upper") : QStringLiteral("--lower"),
                           kRefused};
        document.appendDrawn(record);
    }
    steps = document.steps();
    return std::nullopt;
}

std::optional<Problem> writeSeal(const SealRequest &request, const QString &path, exporting::SealFormat format,
                                 const exporting::OutputSize &size) {
    QImage picture;
    seal::SealSteps steps;
    if (auto problem = makeSeal(request, picture, steps))
        return problem;
    try {
        exporting::writeFileAtomically(path, exporting::encodeSeal(format, picture, steps, size));
    } catch (const platform::PlatformError &e) {
        // One line on a terminal: the message, then the system's reason.
        return Problem{QStringLiteral("--output"), QString(e.message()).replace(QLatin1Char('\n'), QStringLiteral(": ")),
                       WriteFailed};
    }
    return std::nullopt;
}

void say(FILE *stream, const QString &text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// ---- Batch ----

// A batch row names a file inside the output folder, never a path elsewhere.
bool plainFileName(const QString &name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QChar(0));
}

struct IdentityHash {
    size_t operator()(const platform::FileIdentity &id) const noexcept {
        return std::hash<quint64>()(id.device * 0x9E3779B97F4A7C15ULL ^ id.node);
    }
};

int runBatch(const QString &csvPath, const QString &outputDir, const SealRequest &defaults,
             exporting::SealFormat format, bool formatGiven, const exporting::OutputSize &size, FILE *err,
             bool progress) {
    const QString csvFile = platform::fileSystemPath(csvPath);
    QFile file(csvFile);
    if (!QFileInfo(csvFile).isFile() || !file.open(QIODevice::ReadOnly)) {
        say(err, QStringLiteral("--batch: %1 を開けません").arg(csvPath));
        return UsageError;
    }
    // A file that is not CSV somewhere makes no seal at all: read it through
    // once (in bounded memory), counting its rows for the progress line.
    size_t total = 0;
    {
        CsvStream check(file);
        while (check.next())
            ++total;
        if (!check.error().isEmpty()) {
            say(err, QStringLiteral("--batch: ") + check.error());
            return UsageError;
        }
    }
    file.seek(0);
    CsvStream rows(file);
    const std::optional<CsvStream::Record> header = rows.next();
    if (!header) {
        say(err, QStringLiteral("--batch: the file has no header row"));
        return UsageError;
    }
    static const QStringList known = {"upper", "lower", "date", "date_text", "date_style", "zero_suppress", "output"};
    std::map<QString, size_t> column;
    for (size_t i = 0; i < header->size(); ++i) {
        const QString given = QString::fromUtf8((*header)[i]);
        const QString name = given.trimmed().toLower();
        if (!known.contains(name)) {
            say(err, QStringLiteral("--batch: unknown column '%1' (known: %2)").arg(given, known.join(QStringLiteral(", "))));
            return UsageError;
        }
        column[name] = i;
    }
    const QFileInfo folder(platform::fileSystemPath(outputDir));
    if (!folder.exists()) {
        say(err, QStringLiteral("--output-dir: フォルダ %1 がありません").arg(outputDir));
        return UsageError;
    }
    if (!folder.isDir()) {
        say(err, QStringLiteral("--output-dir: %1 はフォルダではありません").arg(outputDir));
        return UsageError;
    }
    // Files this batch must not write over: the CSV itself and what earlier
    // rows wrote (by file identity, so a link or another spelling counts).
    const std::optional<platform::FileIdentity> csvIdentity = platform::fileIdentity(csvFile);
    std::unordered_map<platform::FileIdentity, qint64, IdentityHash> written;
    int failed = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 shown = 0;
    total -= 1; // the header
    size_t r = 0;
    while (const std::optional<CsvStream::Record> record = rows.next()) {
        ++r;
        std::vector<QString> row;
        row.reserve(record->size());
        for (const QByteArray &field : *record)
            row.push_back(QString::fromUtf8(field));
        const qint64 line = rows.line(); // where the row begins in the file
        auto cell = [&](const char *name) -> std::optional<QString> {
            const auto it = column.find(QLatin1String(name));
            if (it == column.end() || it->second >= row.size() || row[it->second].isEmpty())
                return std::nullopt;
            return row[it->second];
        };
        auto report = [&](const QString &text) {
            say(err, QStringLiteral("line %1: %2").arg(line).arg(text));
            ++failed;
        };
        if (row.size() == 1 && row[0].isEmpty())
            continue; // a blank line
        SealRequest request = defaults;
        if (const auto v = cell("upper"))
            request.upper = *v;
        if (const auto v = cell("lower"))
            request.lower = *v;
        if (const auto v = cell("date_text"))
            request.dateText = *v;
        if (const auto v = cell("date")) {
            request.date = QDate::fromString(v->trimmed(), Qt::ISODate);
            if (!request.date.isValid()) {
                report(QStringLiteral("date: '%1' is not a date (YYYY-MM-DD)").arg(*v));
                continue;
            }
        }
        if (const auto v = cell("date_style")) {
            const auto style = parseStyle(*v);
            if (!style) {
                report(QStringLiteral("date_style: '%1' is not 0-3, two-digit, four-digit, heisei or era").arg(*v));
                continue;
            }
            request.style = *style;
        }
        if (const auto v = cell("zero_suppress")) {
            const auto flag = parseFlag(*v);
            if (!flag) {
                report(QStringLiteral("zero_suppress: '%1' is not 1 or 0").arg(*v));
                continue;
            }
            request.zeroSuppress = *flag;
        }
        QString name = cell("output").value_or(QStringLiteral("%1.%2").arg(r).arg(exporting::extensionOf(format).toLower()));
        if (!plainFileName(name)) {
            report(QStringLiteral("output: '%1' is not a file name inside the output folder").arg(name));
            continue;
        }
        exporting::SealFormat rowFormat = format;
        if (!formatGiven) {
            if (const auto byName = exporting::formatFromExtension(name))
                rowFormat = *byName;
        }
        const QString target = platform::pathInFolder(outputDir, name);
        if (const auto existing = platform::fileIdentity(target)) {
            if (existing == csvIdentity) {
                report(QStringLiteral("output: '%1' is the batch file itself").arg(name));
                continue;
            }
            if (const auto it = written.find(*existing); it != written.end()) {
                report(QStringLiteral("output: '%1' was already written by line %2").arg(name).arg(it->second));
                continue;
            }
        }
        if (const auto problem = writeSeal(request, target, rowFormat, size)) {
            // The row's own column names the problem in a batch.
            QString what = problem->what;
            if (what == QLatin1String("--upper"))
                what = QStringLiteral("upper");
            else if (what == QLatin1String("--lower"))
                what = QStringLiteral("lower");
            else
                what = QStringLiteral("output");
            report(what + QStringLiteral(": ") + problem->why);
        } else if (const auto made = platform::fileIdentity(target)) {
            written.emplace(*made, line);
        }
        if (progress && clock.elapsed() > 1000 && clock.elapsed() - shown > 100) {
            shown = clock.elapsed();
            std::fprintf(err, "\r%zu/%zu", r, total);
            std::fflush(err);
        }
    }
    if (progress && shown > 0)
        std::fprintf(err, "\r%zu/%zu\n", total, total);
    return failed ? WriteFailed : Success;
}

} // namespace

int runCommandLine(const QStringList &arguments, FILE *out, FILE *err, const QDate &today, bool progress) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Makes date seal files without the window. With no arguments, sealday opens its window."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Shows this help."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")}, QStringLiteral("Shows the version."));
    const QCommandLineOption output({QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("The file to write; its type from the extension: .bmp (the exact "
                                                   "238 x 238 bitmap), .png (transparent), .svg, .pdf."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption format(QStringLiteral("format"), QStringLiteral("The type, whatever the extension: bmp, png, svg or pdf."),
                                    QStringLiteral("TYPE"));
    const QCommandLineOption date(QStringLiteral("date"), QStringLiteral("The date (default today)."),
                                  QStringLiteral("YYYY-MM-DD"));
    const QCommandLineOption style(QStringLiteral("date-style"),
                                   QStringLiteral("0|two-digit (default), 1|four-digit, 2|heisei, 3|era."),
                                   QStringLiteral("STYLE"));
    const QCommandLineOption zero(QStringLiteral("zero-suppress"), QStringLiteral("Blanks for the leading zeros of month and day."));
    const QCommandLineOption dateText(QStringLiteral("date-text"),
                                      QStringLiteral("Stamps this text instead of the date, as a hand-edited date field."),
                                      QStringLiteral("TEXT"));
    const QCommandLineOption upper(QStringLiteral("upper"), QStringLiteral("The upper text (default 氏)."), QStringLiteral("TEXT"));
    const QCommandLineOption lower(QStringLiteral("lower"), QStringLiteral("The lower text (default 名)."), QStringLiteral("TEXT"));
    const QCommandLineOption noDate(QStringLiteral("no-date"), QStringLiteral("No date stamp."));
    const QCommandLineOption noUpper(QStringLiteral("no-upper"), QStringLiteral("No upper text."));
    const QCommandLineOption noLower(QStringLiteral("no-lower"), QStringLiteral("No lower text."));
    const QCommandLineOption diameter(QStringLiteral("diameter"),
                                      QStringLiteral("The ring's diameter in mm for PNG, SVG and PDF (10-60, default 18)."),
                                      QStringLiteral("MM"));
    const QCommandLineOption dpi(QStringLiteral("dpi"), QStringLiteral("The PNG's resolution (72-2400, default 600)."),
                                 QStringLiteral("N"));
    const QCommandLineOption batch(QStringLiteral("batch"),
                                   QStringLiteral("A UTF-8 CSV file with a header row naming any of the columns upper, "
                                                  "lower, date, date_text, date_style, zero_suppress, output: one seal a row."),
                                   QStringLiteral("FILE.csv"));
    const QCommandLineOption outputDir(QStringLiteral("output-dir"),
                                       QStringLiteral("Where a batch's seals go (default the current folder)."),
                                       QStringLiteral("DIR"));
    parser.addOptions({help, version, output, format, date, style, zero, dateText, upper, lower, noDate, noUpper, noLower,
                       diameter, dpi, batch, outputDir});

    auto usage = [&](const QString &text) {
        say(err, text);
        say(err, QStringLiteral("See sealday --help."));
        return int(UsageError);
    };
    if (!parser.parse(arguments))
        return usage(parser.errorText());
    if (parser.isSet(help)) {
        say(out, parser.helpText());
        return Success;
    }
    if (parser.isSet(version)) {
        say(out, QStringLiteral("sealday %1").arg(QStringLiteral(SEALDAY_VERSION)));
        return Success;
    }
    if (!parser.positionalArguments().isEmpty())
        return usage(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().front()));

    SealRequest request;
    request.date = today;
    if (parser.isSet(date)) {
        request.date = QDate::fromString(parser.value(date), Qt::ISODate);
        if (!request.date.isValid())
            return usage(QStringLiteral("--date: '%1' is not a date (YYYY-MM-DD)").arg(parser.value(date)));
    }
    if (parser.isSet(style)) {
        const auto s = parseStyle(parser.value(style));
        if (!s)
            return usage(QStringLiteral("--date-style: '%1' is not 0-3, two-digit, four-digit, heisei or era").arg(parser.value(style)));
        request.style = *s;
    }
    request.zeroSuppress = parser.isSet(zero);
    if (parser.isSet(dateText))
        request.dateText = parser.value(dateText);
    if (parser.isSet(upper))
        request.upper = parser.value(upper);
    if (parser.isSet(lower))
        request.lower = parser.value(lower);
    request.noDate = parser.isSet(noDate);
    request.noUpper = parser.isSet(noUpper);
    request.noLower = parser.isSet(noLower);

    exporting::OutputSize size;
    if (parser.isSet(diameter)) {
        const auto mm = exporting::parseDiameterMm(parser.value(diameter));
        if (!mm)
            return usage(QStringLiteral("--diameter: '%1' is not a number from 10 to 60").arg(parser.value(diameter)));
        size.diameterMm = *mm;
    }
    if (parser.isSet(dpi)) {
        const auto dots = exporting::parseDpi(parser.value(dpi));
        if (!dots)
            return usage(QStringLiteral("--dpi: '%1' is not a whole number from 72 to 2400").arg(parser.value(dpi)));
        size.dpi = *dots;
    }
    std::optional<exporting::SealFormat> chosen;
    if (parser.isSet(format)) {
        chosen = parseFormat(parser.value(format));
        if (!chosen)
            return usage(QStringLiteral("--format: '%1' is not bmp, png, svg or pdf").arg(parser.value(format)));
    }

    if (parser.isSet(batch)) {
        if (parser.isSet(output))
            return usage(QStringLiteral("--output: a batch names its files in --output-dir"));
        return runBatch(parser.value(batch), parser.isSet(outputDir) ? parser.value(outputDir) : QStringLiteral("."),
                        request, chosen.value_or(exporting::SealFormat::Png), chosen.has_value(), size, err, progress);
    }
    if (!parser.isSet(output))
        return usage(QStringLiteral("--output: say where to write the seal (-o seal.png), or give --batch"));
    const QString path = parser.value(output);
    if (!chosen)
        chosen = exporting::formatFromExtension(path);
    if (!chosen)
        return usage(QStringLiteral("--output: '%1' has no known type: use .bmp, .png, .svg or .pdf, or --format").arg(path));
    if (const auto problem = writeSeal(request, path, *chosen, size)) {
        say(err, problem->text());
        return problem->code;
    }
    return Success;
}

} // namespace cli
