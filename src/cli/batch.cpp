#include "batch.h"

#include "csvstream.h"
#include "platform/files.h"
#include "platform/paths.h"

#include "options.h"
#include "pdf/stamping.h"
#include "platform/cp932.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <map>
#include <unordered_map>

namespace cli {

namespace {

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
                 platform::fileFailure(copy));
    };
    platform::clearSystemError();
    if (!copy.open())
        return spoolFailed();
    QFile input;
    if (!input.open(in, QIODevice::ReadOnly))
        return QStringLiteral("標準入力を読めません: %1").arg(input.errorString());
    QByteArray chunk;
    while (!(chunk = input.read(64 * 1024)).isEmpty()) {
        platform::clearSystemError();
        if (copy.write(chunk) != chunk.size())
            return spoolFailed();
    }
    platform::clearSystemError();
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

namespace {

// A file that is not CSV somewhere makes no seal at all: the file is read
// through once (in bounded memory), counting its rows for the progress line
// and telling its encoding. Throws Problem.
TextEncoding scanFile(QIODevice &file, TextEncoding given, size_t &records) {
    CsvStream check(file);
    // The first line of each kind: UTF-8 text that is more than ASCII, and
    // bytes that are no UTF-8 (CP932, as Excel writes it).
    qint64 firstUtf8 = 0, firstOther = 0;
    records = 0;
    while (const auto record = check.next()) {
        ++records;
        for (const QByteArray &field : *record) {
            const bool ascii = std::all_of(field.begin(), field.end(), [](char c) { return uchar(c) < 0x80; });
            if (ascii)
                continue;
            qint64 &first = validUtf8(field) ? firstUtf8 : firstOther;
            if (!first)
                first = check.line();
        }
    }
    if (!check.error().isEmpty())
        throw Problem(QStringLiteral("--batch"), check.error());
    if (check.hadUtf8Bom() && given == TextEncoding::Cp932)
        throw Problem(QStringLiteral("--encoding"),
                      QStringLiteral("cp932 と指定されていますが、このファイルは UTF-8 です（先頭に UTF-8 の印 BOM があります）"));
    if (given != TextEncoding::Detect)
        return given;
    // Two exports joined, or one cell typed elsewhere: the file is neither,
    // and guessing would stamp garbled text.
    if (firstUtf8 && firstOther)
        throw Problem(QStringLiteral("--batch"), QStringLiteral("UTF-8 の行（line %1）と CP932 の行（line %2）が混在しています。"
                                                                "一つのエンコーディングで保存し直すか、--encoding で指定してください")
                                                     .arg(firstUtf8)
                                                     .arg(firstOther));
    return firstOther ? TextEncoding::Cp932 : TextEncoding::Utf8;
}

// The header's columns by name, each at its index. Throws Problem.
std::map<QString, size_t> readHeader(CsvStream &rows, TextEncoding encoding) {
    const std::optional<CsvStream::Record> header = rows.next();
    if (!header)
        throw Problem(QStringLiteral("--batch"), QStringLiteral("見出しの行がありません"));
    if (rows.tooLarge())
        throw Problem(QStringLiteral("--batch"), QStringLiteral("line %1: 見出しの行が大きすぎます").arg(rows.line()));
    const QStringList known = batchColumns();
    std::map<QString, size_t> column;
    for (size_t i = 0; i < header->size(); ++i) {
        const QString given = decodeCell((*header)[i], encoding).value_or(QString::fromUtf8((*header)[i]));
        const QString name = given.trimmed().toLower();
        if (!known.contains(name))
            throw Problem(QStringLiteral("--batch"),
                          QStringLiteral("列 '%1' は使えません（使える列: %2）").arg(given, known.join(QStringLiteral(", "))));
        column[name] = i;
    }
    return column;
}

void checkOutputFolder(const QString &outputDir) {
    const QFileInfo folder(platform::fileSystemPath(outputDir));
    if (!folder.exists())
        throw Problem(QStringLiteral("--output-dir"), QStringLiteral("フォルダ %1 がありません").arg(outputDir));
    if (!folder.isDir())
        throw Problem(QStringLiteral("--output-dir"),
                      QStringLiteral("%1 はフォルダではありません").arg(QDir::toNativeSeparators(outputDir)));
}

// One batch under way: its rows, each made or reported on its own.
class Batch {
public:
    Batch(const BatchOptions &options, std::map<QString, size_t> columns, TextEncoding encoding,
          std::optional<platform::FileIdentity> csvIdentity, FILE *err)
        : m_options(options), m_columns(std::move(columns)), m_encoding(encoding), m_csvIdentity(csvIdentity),
          m_err(err) {}

    // Makes what the row asks for; throws Problem, naming the row's column.
    // A row that names a PDF waits for the end, where the rows of each PDF
    // go in as one update, in their order.
    void make(const std::vector<QString> &row, size_t index, qint64 line);
    void makeRow(const std::vector<QString> &row, size_t index, qint64 line);
    // Stamps the PDFs the rows named; each failure is reported with its row.
    void stampPdfs();
    void report(qint64 line, const QString &text) {
        say(m_err, QStringLiteral("line %1: %2").arg(line).arg(text));
        ++m_failed;
    }
    // A row's cells as text; the column of a cell that is no text of the encoding is the row's error.
    std::optional<std::vector<QString>> decode(const CsvStream::Record &record, qint64 line);
    int failed() const { return m_failed; }
    bool wroteAny() const { return !m_written.empty(); }
    // A row too large to read: which PDF it named is unknown, so when the
    // batch stamps PDFs at all, none is stamped (any route could miss it).
    void refuseUnreadable(qint64 line) {
        if (m_columns.count(QStringLiteral("pdf")))
            m_refusedPdfRows.push_back({QString(), QString(), line});
    }

private:
    std::optional<QString> cell(const std::vector<QString> &row, const char *name) const {
        const auto it = m_columns.find(QLatin1String(name));
        if (it == m_columns.end() || it->second >= row.size() || row[it->second].isEmpty())
            return std::nullopt;
        return row[it->second];
    }
    SealRequest sealOf(const std::vector<QString> &row);
    PdfRequest pdfOf(const std::vector<QString> &row, const QString &pdf, const QString &target);
    // The row's key to sign with; its password read when it first comes.
    const pdfstamp::SealSigning &keyOf(const QString &key);
    // The row's file in the output folder, checked; its type in `format`.
    QString target(const QString &name, bool stamping, exporting::SealFormat &format) const;

    const BatchOptions &m_options;
    std::map<QString, size_t> m_columns;
    TextEncoding m_encoding;
    std::optional<platform::FileIdentity> m_csvIdentity;
    FILE *m_err;
    // What earlier rows wrote (by file identity, so a link or another spelling counts): never written over.
    std::unordered_map<platform::FileIdentity, qint64, IdentityHash> m_written;
    int m_failed = 0;
    // The rows of each stamped PDF to write, by its output, in the order first named.
    struct PdfRows {
        QString output;
        std::vector<PdfSeal> seals;
        std::vector<qint64> lines;
    };
    std::vector<PdfRows> m_pdfs;
    // Rows naming a PDF that were refused: their route is not written.
    struct RefusedRow {
        QString input, output; // output empty when the row's own was refused
        qint64 line;
    };
    std::vector<RefusedRow> m_refusedPdfRows;
    std::optional<std::vector<seal::BookSeal>> m_book; // read when a row names a seal
    std::map<QString, pdfstamp::SealSigning> m_keys;    // by the sign column's text
    // The route of `pdf` into the row's output (or every route of it, when
    // the output cannot be known) waits on a row that was refused.
    void refuseRoute(const QString &pdf, const std::optional<QString> &outputName, qint64 line);
};

// A problem of the command-line side, said by the row's own column.
Problem inRow(const Problem &problem, bool stamping) {
    const QString column = columnsOf(problem.option);
    return Problem(column.isEmpty() ? (stamping ? QStringLiteral("pdf") : QStringLiteral("output")) : column, problem.why);
}

std::optional<std::vector<QString>> Batch::decode(const CsvStream::Record &record, qint64 line) {
    // A replacement character is never stamped.
    std::vector<QString> row;
    row.reserve(record.size());
    for (const QByteArray &field : record) {
        const auto text = decodeCell(field, m_encoding);
        if (!text) {
            QString name = QStringLiteral("column %1").arg(row.size() + 1);
            for (const auto &[known, index] : m_columns)
                if (index == row.size())
                    name = known;
            report(line, QStringLiteral("%1: %2 の文字として読めません（ファイルの文字コードは --encoding utf-8 か cp932 で指定できます）")
                             .arg(name, encodingName(m_encoding)));
            // Its PDF's route goes in whole or not at all, as for any refused row.
            const auto column = [&](const char *known) -> std::optional<QString> { // nothing: unreadable
                const auto it = m_columns.find(QLatin1String(known));
                if (it == m_columns.end() || it->second >= record.size())
                    return QString();
                return decodeCell(record[it->second], m_encoding);
            };
            const std::optional<QString> pdf = column("pdf");
            if (!pdf) {
                refuseUnreadable(line);
            } else if (!pdf->isEmpty()) {
                std::optional<QString> output = column("output");
                if (output && output->isEmpty())
                    output = QFileInfo(pdfstamp::stampedCopyPath(*pdf)).fileName();
                refuseRoute(*pdf, output, line);
            }
            return std::nullopt;
        }
        row.push_back(*text);
    }
    return row;
}

SealRequest Batch::sealOf(const std::vector<QString> &row) {
    SealRequest request = m_options.defaults;
    if (const auto name = cell(row, "seal")) {
        if (!m_book)
            m_book = loadSealBook(m_options.sealBook);
        try {
            applyBookSeal(request, *m_book, *name);
        } catch (const Problem &problem) {
            throw Problem(QStringLiteral("seal"), problem.why);
        }
        if (m_options.diameterGiven)
            request.diameterMm.reset();
    }
    for (const auto &[name, index] : m_columns) {
        const auto value = cell(row, name.toLatin1().constData());
        if (!value || name == QLatin1String("seal"))
            continue;
        try {
            setSealValue(request, name, *value);
        } catch (const Problem &problem) {
            throw Problem(name, problem.why);
        }
    }
    return request;
}

const pdfstamp::SealSigning &Batch::keyOf(const QString &key) {
    auto known = m_keys.find(key);
    if (known == m_keys.end()) {
        pdfstamp::SealSigning signing = readSigningKey(key, QStringLiteral("sign"), m_options.csvPath == kStandardOutput);
        signing.timeStampUrl = m_options.pdf.timeStampUrl;
        signing.timeStampOptional = m_options.pdf.timeStampOptional;
        signing.timeStampTimeoutMs = m_options.pdf.timeStampTimeoutMs;
        signing.timeStampTrustedPem = m_options.pdf.timeStampTrustedPem;
        known = m_keys.emplace(key, std::move(signing)).first;
    }
    return known->second;
}

PdfRequest Batch::pdfOf(const std::vector<QString> &row, const QString &pdf, const QString &target) {
    PdfRequest stamping = m_options.pdf;
    stamping.input = pdf;
    stamping.output = target;
    if (const auto page = cell(row, "page")) {
        const auto choice = parsePageChoice(*page);
        if (!choice)
            throw Problem(QStringLiteral("page"), pageChoiceProblem(*page));
        stamping.pages = *choice;
    }
    if (const auto x = cell(row, "x")) {
        const auto mmX = parseMillimetres(*x), mmY = parseMillimetres(*cell(row, "y"));
        if (!mmX || !mmY)
            throw Problem(mmX ? QStringLiteral("y") : QStringLiteral("x"),
                          QStringLiteral("'%1' は mm の数ではありません").arg(mmX ? *cell(row, "y") : *x));
        Place place;
        place.mm = QPointF(*mmX, *mmY);
        place.text = *x + QLatin1Char(',') + *cell(row, "y");
        stamping.at = {place};
    }
    // A form field, or a drawn cell by its label, as --at's field: and cell: say.
    for (const char *name : {"field", "cell"}) {
        const auto value = cell(row, name);
        if (!value)
            continue;
        const QString column = QLatin1String(name);
        if (cell(row, "x"))
            throw Problem(column, QStringLiteral("%1 と x、y はどちらか一方だけを書いてください").arg(column));
        if (column == QLatin1String("cell") && cell(row, "field"))
            throw Problem(column, QStringLiteral("field と cell はどちらか一方だけを書いてください"));
        Place place;
        (column == QLatin1String("field") ? place.field : place.cell) = *value;
        place.text = column + QLatin1Char(':') + *value;
        stamping.at = {place};
    }
    if (const auto author = cell(row, "author"))
        stamping.author = *author;
    if (const auto key = cell(row, "sign"))
        stamping.signing = keyOf(*key);
    return stamping;
}

QString Batch::target(const QString &name, bool stamping, exporting::SealFormat &format) const {
    const auto refused = [&](const QString &why) { return Problem(QStringLiteral("output"), why); };
    if (!platform::isPlainFileName(name))
        throw refused(QStringLiteral("'%1' は出力フォルダの中のファイル名ではありません").arg(name));
    const QString target = platform::pathInFolder(m_options.outputDir, name);
    if (const auto existing = platform::fileIdentity(target)) {
        if (existing == m_csvIdentity)
            throw refused(QStringLiteral("'%1' はバッチファイルそのものです").arg(name));
        if (const auto it = m_written.find(*existing); it != m_written.end())
            throw refused(QStringLiteral("'%1' は line %2 で書き出し済みです").arg(name).arg(it->second));
    }
    format = m_options.format;
    if (stamping) {
        if (exporting::formatFromExtension(name) != exporting::SealFormat::Pdf)
            throw refused(QStringLiteral("'%1': 押印した PDF は .pdf の名前に書き出します").arg(name));
    } else if (!m_options.formatGiven) {
        // The name says the type, as -o's does, or the row is refused: PNG
        // bytes in x.jpg would open nowhere.
        const auto byName = exporting::formatFromExtension(name);
        if (!byName)
            throw refused(QStringLiteral("'%1' は種類がわかりません（.bmp、.png、.svg、.pdf のどれかにするか、--format で指定してください）").arg(name));
        format = *byName;
    }
    // A link would take the file out of the output folder.
    if (const QFileInfo entry(target); entry.isSymbolicLink() || entry.isJunction())
        throw refused(QStringLiteral("'%1' はリンクです（バッチは --output-dir の中にだけ書き出します）").arg(name));
    return target;
}

void Batch::make(const std::vector<QString> &row, size_t index, qint64 line) {
    try {
        makeRow(row, index, line);
    } catch (const Problem &) {
        // A PDF's route goes in whole or not at all: its other rows wait on this one.
        if (const auto pdf = cell(row, "pdf"))
            refuseRoute(*pdf, cell(row, "output").value_or(QFileInfo(pdfstamp::stampedCopyPath(*pdf)).fileName()), line);
        throw;
    }
}

void Batch::refuseRoute(const QString &pdf, const std::optional<QString> &outputName, qint64 line) {
    const QString output = outputName && platform::isPlainFileName(*outputName)
                               ? QFileInfo(platform::pathInFolder(m_options.outputDir, *outputName)).absoluteFilePath()
                               : QString();
    m_refusedPdfRows.push_back({QFileInfo(pdf).absoluteFilePath(), output, line});
}

void Batch::makeRow(const std::vector<QString> &row, size_t index, qint64 line) {
    const SealRequest request = sealOf(row);
    const std::optional<QString> pdf = cell(row, "pdf");
    if (!pdf && (cell(row, "page") || cell(row, "x") || cell(row, "y")))
        throw Problem(QStringLiteral("pdf"), QStringLiteral("page、x、y は pdf 列の PDF に押す場所です（pdf 列が空です）"));
    if (!pdf && cell(row, "sign"))
        throw Problem(QStringLiteral("sign"), QStringLiteral("署名するのは pdf 列の PDF に押す印影です（pdf 列が空です）"));
    if (cell(row, "x").has_value() != cell(row, "y").has_value())
        throw Problem(cell(row, "x") ? QStringLiteral("y") : QStringLiteral("x"), QStringLiteral("x と y は両方とも書いてください"));
    const QString defaultName = pdf ? QFileInfo(pdfstamp::stampedCopyPath(*pdf)).fileName()
                                    : QStringLiteral("%1.%2").arg(index).arg(exporting::extensionOf(m_options.format).toLower());
    exporting::SealFormat format;
    const QString path = target(cell(row, "output").value_or(defaultName), pdf.has_value(), format);
    if (pdf) {
        const PdfRequest stamping = pdfOf(row, *pdf, path);
        const QString output = QFileInfo(path).absoluteFilePath();
        auto rows = std::find_if(m_pdfs.begin(), m_pdfs.end(), [&](const PdfRows &r) { return r.output == output; });
        if (rows != m_pdfs.end() && QFileInfo(rows->seals.front().pdf.input).absoluteFilePath() != QFileInfo(*pdf).absoluteFilePath())
            throw Problem(QStringLiteral("output"), QStringLiteral("'%1' は line %2 の PDF の書き出し先です")
                                                        .arg(QFileInfo(path).fileName())
                                                        .arg(rows->lines.front()));
        if (rows == m_pdfs.end())
            rows = m_pdfs.insert(m_pdfs.end(), PdfRows{output, {}, {}});
        rows->seals.push_back({request, stamping});
        rows->lines.push_back(line);
        return;
    }
    try { // each file atomic now; all of them on the disk with one sync at the end
        writeSeal(request, path, format, m_options.size, platform::Durability::SyncLater);
    } catch (const Problem &problem) {
        throw inRow(problem, false);
    }
    if (const auto made = platform::fileIdentity(path))
        m_written.emplace(*made, line);
}

void Batch::stampPdfs() {
    for (const PdfRows &rows : m_pdfs) {
        const QString &path = rows.seals.front().pdf.output;
        if (const auto existing = platform::fileIdentity(path); existing && m_written.count(*existing)) {
            for (const qint64 line : rows.lines)
                report(line, Problem(QStringLiteral("output"), QStringLiteral("'%1' は line %2 で書き出し済みです")
                                                                   .arg(QFileInfo(path).fileName())
                                                                   .arg(m_written.at(*existing)))
                                 .text());
            continue;
        }
        const QString input = QFileInfo(rows.seals.front().pdf.input).absoluteFilePath();
        // An unreadable row (no input known) may belong to any route.
        const auto refused = std::find_if(m_refusedPdfRows.begin(), m_refusedPdfRows.end(), [&](const RefusedRow &r) {
            return r.input.isEmpty() || (r.input == input && (r.output.isEmpty() || r.output == rows.output));
        });
        if (refused != m_refusedPdfRows.end()) {
            const QString why = refused->input.isEmpty()
                                    ? QStringLiteral("line %1 が読めず、どの PDF の行かわからないため、押印していません")
                                    : QStringLiteral("同じ PDF の line %1 を押印できないため、押印していません");
            for (const qint64 line : rows.lines)
                report(line, Problem(QStringLiteral("pdf"), why.arg(refused->line)).text());
            continue;
        }
        int failed = -1;
        try {
            stampPdf(rows.seals, m_options.size, m_err, &failed);
        } catch (const Problem &problem) {
            const Problem said = inRow(problem, true);
            for (size_t i = 0; i < rows.lines.size(); ++i) {
                if (failed < 0 || size_t(failed) == i)
                    report(rows.lines[i], said.text());
                else // one update: none of the PDF's rows go in without the others
                    report(rows.lines[i], Problem(QStringLiteral("pdf"), QStringLiteral("同じ PDF の line %1 を押印できないため、押印していません")
                                                                              .arg(rows.lines[size_t(failed)]))
                                              .text());
            }
            continue;
        }
        if (const auto made = platform::fileIdentity(path))
            m_written.emplace(*made, rows.lines.front());
    }
}

// The batch file, opened: standard input goes into `spooled` first. Throws Problem.
QFile &openInput(const BatchOptions &options, QTemporaryFile &spooled, QFile &named) {
    if (options.csvPath == kStandardOutput) {
        if (const auto reason = spool(stdin, spooled))
            throw Problem(QStringLiteral("--batch"), *reason, WriteFailed);
        return spooled;
    }
    named.setFileName(platform::fileSystemPath(options.csvPath));
    if (!QFileInfo(named.fileName()).isFile() || !named.open(QIODevice::ReadOnly))
        throw Problem(QStringLiteral("--batch"), QStringLiteral("%1 を開けません").arg(options.csvPath));
    return named;
}

// "\r120/4000" on the terminal, no more than ten times a second, after the first second.
class Progress {
public:
    Progress(bool shown, size_t total) : m_shown(shown), m_total(total) { m_clock.start(); }
    void at(size_t row, FILE *err) {
        if (!m_shown || m_clock.elapsed() <= 1000 || m_clock.elapsed() - m_last <= 100)
            return;
        m_last = m_clock.elapsed();
        std::fprintf(err, "\r%zu/%zu", row, m_total);
        std::fflush(err);
    }
    void done(FILE *err) {
        if (m_shown && m_last > 0)
            std::fprintf(err, "\r%zu/%zu\n", m_total, m_total);
    }

private:
    bool m_shown;
    size_t m_total;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
};

} // namespace

int runBatch(const BatchOptions &options, FILE *err) {
    QTemporaryFile spooled;
    QFile named;
    QFile &file = openInput(options, spooled, named);
    size_t records = 0;
    const TextEncoding encoding = scanFile(file, options.encoding, records);
    file.seek(0);
    CsvStream rows(file);
    std::map<QString, size_t> columns = readHeader(rows, encoding);
    checkOutputFolder(options.outputDir);
    const auto csvIdentity = &file == &named ? platform::fileIdentity(named.fileName()) : std::nullopt;
    Batch batch(options, std::move(columns), encoding, csvIdentity, err);
    Progress progress(options.progress, records - 1 /* the header */);
    size_t index = 0;
    while (const std::optional<CsvStream::Record> record = rows.next()) {
        ++index;
        const qint64 line = rows.line(); // where the row begins in the file
        if (rows.tooLarge()) {
            batch.report(line, QStringLiteral("この行は印影に使える大きさを超えています（1 MiB、1000 列まで）"));
            batch.refuseUnreadable(line);
            continue;
        }
        if (record->size() == 1 && record->front().isEmpty())
            continue; // a blank line
        if (const auto row = batch.decode(*record, line)) {
            try {
                batch.make(*row, index, line);
            } catch (const Problem &problem) {
                batch.report(line, problem.text());
            }
        }
        progress.at(index, err);
    }
    batch.stampPdfs();
    progress.done(err);
    if (batch.wroteAny()) {
        if (const auto reason = platform::syncFileSystem(options.outputDir))
            throw Problem(QStringLiteral("--output-dir"), QDir::toNativeSeparators(options.outputDir) + QStringLiteral(": ") + *reason,
                          WriteFailed);
    }
    return batch.failed() ? WriteFailed : Success;
}

} // namespace cli
