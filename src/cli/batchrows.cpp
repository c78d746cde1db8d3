/*
 * Turns each CSV row into a seal file or into an entry of a PDF's group that waits for
 * Batch::stampPdfs(). decode() makes text of the cells, then make() runs makeRow(), which builds
 * the seal in sealOf(), settles the file name in target() and, for a PDF, adds the place and the
 * signing in pdfOf(). Rows that fail on the way leave the route of their PDF in m_refusedPdfRows,
 * so that its other rows are not stamped without them. m_written maps the identity of a file made
 * to the line that made it, and target() checks new names against it.
 */
#include "batchrows.h"

#include "options.h"
#include "pdf/stamping.h"
#include "platform/paths.h"

#include <QFileInfo>

#include <algorithm>

namespace cli {

// A problem found while writing may name a command line option, but the row's report needs a
// column. Where columnsOf() knows none, the blame goes to pdf for a stamped row and to output for
// a seal.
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
            // row holds the cells decoded so far, so its size is the index of the failing one;
            // people count columns from 1.
            QString name = QStringLiteral("column %1").arg(row.size() + 1);
            for (const auto &[known, index] : m_columns)
                if (index == row.size())
                    name = known;
            report(line, QStringLiteral("%1: %2 の文字として読めません（ファイルの文字コードは --encoding utf-8 か cp932 で指定できます）")
                             .arg(name, encodingName(m_encoding)));
            // Its PDF's route goes in whole or not at all, as for any refused row.
            const auto column = [&](const char *known) -> std::optional<QString> { // nothing: unreadable
                // Tells apart a cell that is missing (an empty string) and one that cannot be read
                // (nothing).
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
                // The same default name as in makeRow(), so that the refused route equals the one
                // the PDF's other rows were collected under. An unreadable output stays nothing
                // and holds back each output of that PDF.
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

// Later values win: command line defaults, then the book's seal, then the row's own cells.
SealRequest Batch::sealOf(const std::vector<QString> &row) {
    SealRequest request = m_options.defaults;
    if (const auto name = cell(row, "seal")) {
        // Loaded at the first row that names a seal and kept for the rest.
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
    // Each key is read once per batch, however many rows sign with it, and the command line's time
    // stamp settings are the same for all.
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
        // makeRow() has checked that x and y come together, so y can be read here without a test.
        // For x '12' and y 'abc' the problem names y; if both are bad it names x.
        const auto mmX = parseMillimetres(*x), mmY = parseMillimetres(*cell(row, "y"));
        if (!mmX || !mmY)
            throw Problem(mmX ? QStringLiteral("y") : QStringLiteral("x"),
                          QStringLiteral("'%1' は mm の数ではありません").arg(mmX ? *cell(row, "y") : *x));
        Place place;
        place.mm = QPointF(*mmX, *mmY);
        place.text = *x + QLatin1Char(',') + *cell(row, "y");
        // Replaces the whole list, so places from the command line do not apply to this row.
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
    // Compared by file identity, not by name, so another spelling of the same file is caught too.
    // A file that was there before the batch passes this check.
    if (const auto existing = platform::fileIdentity(target)) {
        if (existing == m_csvIdentity)
            throw refused(QStringLiteral("'%1' はバッチファイルそのものです").arg(name));
        if (const auto it = m_written.find(*existing); it != m_written.end())
            throw refused(QStringLiteral("'%1' は line %2 で書き出し済みです").arg(name).arg(it->second));
    }
    // For a seal, a given --format stands even when the name's extension says otherwise; only
    // without one does the name decide.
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
    // An empty output stands for a name that is unreadable or not plain, and stampPdfs() takes it
    // to match each output of this input. Paths are absolute because stampPdfs() compares them as
    // text with absolute ones.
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
        // Rows belong together when they write the same output; the input has to agree as well,
        // since one output can hold the copy of one PDF only.
        auto rows = std::find_if(m_pdfs.begin(), m_pdfs.end(), [&](const PdfRows &r) { return r.output == output; });
        if (rows != m_pdfs.end() && QFileInfo(rows->seals.front().pdf.input).absoluteFilePath() != QFileInfo(*pdf).absoluteFilePath())
            throw Problem(QStringLiteral("output"), QStringLiteral("'%1' は line %2 の PDF の書き出し先です")
                                                        .arg(QFileInfo(path).fileName())
                                                        .arg(rows->lines.front()));
        if (rows == m_pdfs.end())
            rows = m_pdfs.insert(m_pdfs.end(), PdfRows{output, {}, {}});
        // Both lists grow together, as stampPdfs() uses one index for a request and its line.
        rows->seals.push_back({request, stamping});
        rows->lines.push_back(line);
        return;
    }
    try { // each file atomic now; all of them on the disk with one sync at the end
        writeSeal(request, path, format, m_options.size, platform::Durability::SyncLater);
    } catch (const Problem &problem) {
        throw inRow(problem, false);
    }
    // Asked after writing, since a new file has no identity before.
    if (const auto made = platform::fileIdentity(path))
        m_written.emplace(*made, line);
}

} // namespace cli
