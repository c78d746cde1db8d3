#pragma once

// One batch under way, row by row: what each row makes, and the PDFs its
// rows stamp at the end.
#include "batch.h"
#include "batchfile.h"
#include "pdfplan.h"

#include "platform/files.h"

#include <QString>

#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

namespace cli {

struct IdentityHash {
    size_t operator()(const platform::FileIdentity &id) const noexcept {
        return std::hash<quint64>()(id.device * 0x9E3779B97F4A7C15ULL ^ id.node);
    }
};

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
    SigningKeys m_openedKeys; // opened at their first signature, for every PDF after it
    // The route of `pdf` into the row's output (or every route of it, when
    // the output cannot be known) waits on a row that was refused.
    void refuseRoute(const QString &pdf, const std::optional<QString> &outputName, qint64 line);
};

// A problem of the command-line side, said by the row's own column.
Problem inRow(const Problem &problem, bool stamping);

} // namespace cli
