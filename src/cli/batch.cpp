#include "batch.h"

#include "csvstream.h"
#include "platform/files.h"

#include "platform/cp932.h"
#if SEALDAY_PDF_STAMPING
#include "pdf/stamping.h"
#endif

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <algorithm>
#include <map>
#include <unordered_map>

namespace cli {

namespace {

// A batch row names a file inside the output folder, never a path elsewhere.
bool plainFileName(const QString &name) {
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QChar(0)))
        return false;
#ifdef Q_OS_WIN
    // Windows takes these names, with any extension, for its devices (CON.png
    // is the console), and drops dots and spaces at a name's end.
    static const QRegularExpression device(QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\\..*)?$"),
                                           QRegularExpression::CaseInsensitiveOption);
    if (device.match(name).hasMatch() || name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return false;
#endif
    return true;
}

struct IdentityHash {
    size_t operator()(const platform::FileIdentity &id) const noexcept {
        return std::hash<quint64>()(id.device * 0x9E3779B97F4A7C15ULL ^ id.node);
    }
};

bool validUtf8(const QByteArray &bytes) { return QString::fromUtf8(bytes).toUtf8() == bytes; }

std::optional<QString> decodeCell(const QByteArray &bytes, TextEncoding encoding) {
    if (encoding == TextEncoding::Cp932)
        return platform::cp932::decode(bytes);
    if (!validUtf8(bytes))
        return std::nullopt;
    return QString::fromUtf8(bytes);
}

QString encodingName(TextEncoding encoding) {
    return encoding == TextEncoding::Cp932 ? QStringLiteral("cp932") : QStringLiteral("utf-8");
}

// Standard input into a temporary file, so that it can be read twice in
// bounded memory like any other; what failed, and where, when it could not.
std::optional<QString> spool(FILE *in, QTemporaryFile &copy) {
    const auto spoolFailed = [&copy] {
        return QStringLiteral("標準入力を一時ファイル %1 に書き込めません: %2")
            .arg(QDir::toNativeSeparators(copy.fileName().isEmpty() ? copy.fileTemplate() : copy.fileName()),
                 copy.errorString());
    };
    if (!copy.open())
        return spoolFailed();
    QFile input;
    if (!input.open(in, QIODevice::ReadOnly))
        return QStringLiteral("標準入力を読めません: %1").arg(input.errorString());
    QByteArray chunk;
    while (!(chunk = input.read(64 * 1024)).isEmpty()) {
        if (copy.write(chunk) != chunk.size())
            return spoolFailed();
    }
    if (!copy.flush() || !copy.seek(0))
        return spoolFailed();
    return std::nullopt;
}

} // namespace

std::optional<TextEncoding> parseEncoding(const QString &text) {
    const QString name = text.trimmed().toLower();
    if (name == QLatin1String("utf-8") || name == QLatin1String("utf8"))
        return TextEncoding::Utf8;
    if (name == QLatin1String("cp932") || name == QLatin1String("shift_jis") || name == QLatin1String("sjis"))
        return TextEncoding::Cp932;
    return std::nullopt;
}

int runBatch(const BatchOptions &options, FILE *err) {
    const QString &outputDir = options.outputDir;
    const SealRequest &defaults = options.defaults;
    const exporting::SealFormat format = options.format;
    const exporting::OutputSize &size = options.size;
    const bool fromInput = options.csvPath == QLatin1String("-");
    const QString csvFile = platform::fileSystemPath(options.csvPath);
    QTemporaryFile spooled;
    QFile named(csvFile);
    QFile &file = fromInput ? static_cast<QFile &>(spooled) : named;
    if (fromInput) {
        if (const auto reason = spool(stdin, spooled)) {
            say(err, QStringLiteral("--batch: %1").arg(*reason));
            return WriteFailed;
        }
    } else if (!QFileInfo(csvFile).isFile() || !named.open(QIODevice::ReadOnly)) {
        say(err, QStringLiteral("--batch: %1 を開けません").arg(options.csvPath));
        return UsageError;
    }
    // A file that is not CSV somewhere makes no seal at all: read it through
    // once (in bounded memory), counting its rows for the progress line and
    // telling its encoding.
    size_t total = 0;
    TextEncoding encoding = options.encoding;
    {
        CsvStream check(file);
        // The first line of each kind: UTF-8 text that is more than ASCII,
        // and bytes that are no UTF-8 (CP932, as Excel writes it).
        qint64 firstUtf8 = 0, firstOther = 0;
        while (const auto record = check.next()) {
            ++total;
            for (const QByteArray &field : *record) {
                const bool ascii = std::all_of(field.begin(), field.end(), [](char c) { return uchar(c) < 0x80; });
                if (ascii)
                    continue;
                qint64 &first = validUtf8(field) ? firstUtf8 : firstOther;
                if (!first)
                    first = check.line();
            }
        }
        if (!check.error().isEmpty()) {
            say(err, QStringLiteral("--batch: ") + check.error());
            return UsageError;
        }
        if (check.hadUtf8Bom() && encoding == TextEncoding::Cp932) {
            say(err, QStringLiteral("--encoding: cp932 と指定されていますが、このファイルは UTF-8 です（先頭に UTF-8 の印 BOM があります）"));
            return UsageError;
        }
        if (encoding == TextEncoding::Detect) {
            // Two exports joined, or one cell typed elsewhere: the file is
            // neither, and guessing would stamp garbled text.
            if (firstUtf8 && firstOther) {
                say(err, QStringLiteral("--batch: UTF-8 の行（line %1）と CP932 の行（line %2）が混在しています。"
                                        "一つのエンコーディングで保存し直すか、--encoding で指定してください")
                             .arg(firstUtf8)
                             .arg(firstOther));
                return UsageError;
            }
            encoding = firstOther ? TextEncoding::Cp932 : TextEncoding::Utf8;
        }
    }
    file.seek(0);
    CsvStream rows(file);
    const std::optional<CsvStream::Record> header = rows.next();
    if (!header) {
        say(err, QStringLiteral("--batch: 見出しの行がありません"));
        return UsageError;
    }
    if (rows.tooLarge()) {
        say(err, QStringLiteral("--batch: line %1: 見出しの行が大きすぎます").arg(rows.line()));
        return UsageError;
    }
    static const QStringList known = {"upper", "lower", "date", "date_text", "date_style", "zero_suppress", "output",
#if SEALDAY_PDF_STAMPING
                                      "pdf", "page", "x", "y"
#endif
    };
    std::map<QString, size_t> column;
    for (size_t i = 0; i < header->size(); ++i) {
        const QString given = decodeCell((*header)[i], encoding).value_or(QString::fromUtf8((*header)[i]));
        const QString name = given.trimmed().toLower();
        if (!known.contains(name)) {
            say(err, QStringLiteral("--batch: 列 '%1' は使えません（使える列: %2）").arg(given, known.join(QStringLiteral(", "))));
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
        say(err, QStringLiteral("--output-dir: %1 はフォルダではありません").arg(QDir::toNativeSeparators(outputDir)));
        return UsageError;
    }
    // Files this batch must not write over: the CSV itself and what earlier
    // rows wrote (by file identity, so a link or another spelling counts).
    const std::optional<platform::FileIdentity> csvIdentity =
        fromInput ? std::nullopt : platform::fileIdentity(csvFile);
    std::unordered_map<platform::FileIdentity, qint64, IdentityHash> written;
    int failed = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 shown = 0;
    total -= 1; // the header
    size_t r = 0;
    while (const std::optional<CsvStream::Record> record = rows.next()) {
        ++r;
        const qint64 line = rows.line(); // where the row begins in the file
        if (rows.tooLarge()) {
            say(err, QStringLiteral("line %1: この行は印影に使える大きさを超えています（1 MiB、1000 列まで）").arg(line));
            ++failed;
            continue;
        }
        // A cell that is no text of the encoding is the row's error: a
        // replacement character is never stamped.
        std::vector<QString> row;
        row.reserve(record->size());
        std::optional<size_t> undecodable;
        for (const QByteArray &field : *record) {
            const auto text = decodeCell(field, encoding);
            if (!text && !undecodable)
                undecodable = row.size();
            row.push_back(text.value_or(QString()));
        }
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
        if (row.size() == 1 && row[0].isEmpty() && !undecodable)
            continue; // a blank line
        if (undecodable) {
            QString name = QStringLiteral("column %1").arg(*undecodable + 1);
            for (const auto &[known, index] : column)
                if (index == *undecodable)
                    name = known;
            report(QStringLiteral("%1: %2 の文字として読めません（ファイルの文字コードは --encoding utf-8 か cp932 で指定できます）")
                       .arg(name, encodingName(encoding)));
            continue;
        }
        SealRequest request = defaults;
        if (const auto v = cell("upper"))
            request.upper = *v;
        if (const auto v = cell("lower"))
            request.lower = *v;
        if (const auto v = cell("date_text"))
            request.dateText = *v;
        if (const auto v = cell("date")) {
            request.date = datetext::parseDate(*v).value_or(QDate());
            if (!request.date.isValid()) {
                report(QStringLiteral("date: '%1' は日付ではありません（%2）").arg(*v, datetext::acceptedDateForms()));
                continue;
            }
        }
        if (const auto v = cell("date_style")) {
            const auto style = datetext::styleFromName(*v);
            if (!style) {
                report(QStringLiteral("date_style: '%1' は %2 のどれでもありません").arg(*v, styleChoices()));
                continue;
            }
            request.style = *style;
        }
        if (const auto v = cell("zero_suppress")) {
            const auto flag = parseFlag(*v);
            if (!flag) {
                report(QStringLiteral("zero_suppress: '%1' は 1 でも 0 でもありません").arg(*v));
                continue;
            }
            request.zeroSuppress = *flag;
        }
#if SEALDAY_PDF_STAMPING
        const std::optional<QString> pdf = cell("pdf");
        if (!pdf && (cell("page") || cell("x") || cell("y"))) {
            report(QStringLiteral("pdf: page、x、y は pdf 列の PDF に押す場所です（pdf 列が空です）"));
            continue;
        }
        if (cell("x").has_value() != cell("y").has_value()) {
            report(QStringLiteral("%1: x と y は両方とも書いてください").arg(cell("x") ? QStringLiteral("y") : QStringLiteral("x")));
            continue;
        }
        const QString defaultName =
            pdf ? QFileInfo(pdfstamp::stampedCopyPath(*pdf)).fileName()
                : QStringLiteral("%1.%2").arg(r).arg(exporting::extensionOf(format).toLower());
#else
        const QString defaultName = QStringLiteral("%1.%2").arg(r).arg(exporting::extensionOf(format).toLower());
#endif
        QString name = cell("output").value_or(defaultName);
        if (!plainFileName(name)) {
            report(QStringLiteral("output: '%1' は出力フォルダの中のファイル名ではありません").arg(name));
            continue;
        }
        const QString target = platform::pathInFolder(outputDir, name);
        if (const auto existing = platform::fileIdentity(target)) {
            if (existing == csvIdentity) {
                report(QStringLiteral("output: '%1' はバッチファイルそのものです").arg(name));
                continue;
            }
            if (const auto it = written.find(*existing); it != written.end()) {
                report(QStringLiteral("output: '%1' は line %2 で書き出し済みです").arg(name).arg(it->second));
                continue;
            }
        }
        exporting::SealFormat rowFormat = format;
#if SEALDAY_PDF_STAMPING
        const bool stamping = pdf.has_value();
#else
        const bool stamping = false;
#endif
        if (stamping) {
            if (exporting::formatFromExtension(name) != exporting::SealFormat::Pdf) {
                report(QStringLiteral("output: '%1': 押印した PDF は .pdf の名前に書き出します").arg(name));
                continue;
            }
        } else if (!options.formatGiven) {
            // The name says the type, as -o's does, or the row is refused:
            // PNG bytes in x.jpg would open nowhere.
            const auto byName = exporting::formatFromExtension(name);
            if (!byName) {
                report(QStringLiteral("output: '%1' は種類がわかりません（.bmp、.png、.svg、.pdf のどれかにするか、--format で指定してください）").arg(name));
                continue;
            }
            rowFormat = *byName;
        }
        // A link would take the file out of the output folder.
        if (const QFileInfo entry(target); entry.isSymbolicLink() || entry.isJunction()) {
            report(QStringLiteral("output: '%1' はリンクです（バッチは --output-dir の中にだけ書き出します）").arg(name));
            continue;
        }
#if SEALDAY_PDF_STAMPING
        if (pdf) {
            PdfRequest stamping = options.pdf;
            stamping.input = *pdf;
            stamping.output = target;
            if (const auto page = cell("page"))
                stamping.pages = *page;
            if (cell("x"))
                stamping.at = *cell("x") + QLatin1Char(',') + *cell("y");
            if (const auto problem = stampPdf(request, stamping, size, err)) {
                static const std::map<QString, QString> columns = {
                    {"--upper", "upper"}, {"--lower", "lower"}, {"--date-text", "date_text"}, {"--page", "page"},
                    {"--at", "x, y"}, {"--output", "output"}};
                const auto column = columns.find(problem->what);
                report((column == columns.end() ? QStringLiteral("pdf") : column->second) + QStringLiteral(": ") +
                       problem->why);
            } else if (const auto made = platform::fileIdentity(target)) {
                written.emplace(*made, line);
            }
            continue;
        }
#endif
        // Each file atomic now; all of them on the disk with one sync at the end.
        if (const auto problem = writeSeal(request, target, rowFormat, size, platform::Durability::SyncLater)) {
            // The row's own column names the problem in a batch.
            QString what = problem->what;
            if (what == QLatin1String("--upper"))
                what = QStringLiteral("upper");
            else if (what == QLatin1String("--lower"))
                what = QStringLiteral("lower");
            else if (what == QLatin1String("--date-text"))
                what = QStringLiteral("date_text");
            else
                what = QStringLiteral("output");
            report(what + QStringLiteral(": ") + problem->why);
        } else if (const auto made = platform::fileIdentity(target)) {
            written.emplace(*made, line);
        }
        if (options.progress && clock.elapsed() > 1000 && clock.elapsed() - shown > 100) {
            shown = clock.elapsed();
            std::fprintf(err, "\r%zu/%zu", r, total);
            std::fflush(err);
        }
    }
    if (options.progress && shown > 0)
        std::fprintf(err, "\r%zu/%zu\n", total, total);
    if (!written.empty()) {
        if (const auto reason = platform::syncFileSystem(outputDir)) {
            say(err, QStringLiteral("--output-dir: %1: %2").arg(QDir::toNativeSeparators(outputDir), *reason));
            return WriteFailed;
        }
    }
    return failed ? WriteFailed : Success;
}


} // namespace cli
