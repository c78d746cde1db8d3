#include "batch.h"

#include "csvstream.h"
#include "platform/files.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <map>
#include <unordered_map>

namespace cli {

namespace {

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

} // namespace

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
            const auto style = datetext::styleFromName(*v);
            if (!style) {
                report(QStringLiteral("date_style: '%1' is not %2").arg(*v, styleChoices()));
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


} // namespace cli
