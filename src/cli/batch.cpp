/*
 * Runs a batch from the opened CSV to the exit code. The file is read twice: once to check it and
 * settle its encoding, then row by row, with seals written as their rows come and PDF rows only
 * collected. Those PDFs are stamped after the last row, because a later row that is refused can
 * still hold back the PDF it belongs to. A single sync of the output folder ends the run if
 * anything was written.
 */
#include "batch.h"

#include "batchfile.h"
#include "batchrows.h"
#include "csvstream.h"

#include "pdf/stamping.h"
#include "platform/files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>

namespace cli {

void Batch::stampPdfs() {
    for (const PdfRows &rows : m_pdfs) {
        const QString &path = rows.seals.front().pdf.output;
        // target() has checked this already, but a seal row read after the PDF's rows may have
        // written the file since, as PDFs come last.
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
            // With a refused row a.pdf to x.pdf, the group a.pdf to x.pdf is held back while a.pdf
            // to y.pdf still goes in. An empty r.output means the name could not be told, so it
            // matches each output of that input.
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
            stampPdf(rows.seals, m_options.size, m_err, &failed, m_openedKeys);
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

namespace {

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
    // m_last is still 0 when at() printed nothing, so a quick batch prints no count at all. The
    // total is printed because the last rows may have fallen within the 100 ms pause.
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
    // Lets target() refuse an output that is the CSV being read; standard input has no such file.
    const auto csvIdentity = &file == &named ? platform::fileIdentity(named.fileName()) : std::nullopt;
    Batch batch(options, std::move(columns), encoding, csvIdentity, err);
    // readHeader() has thrown if there was no record, so this cannot go below zero.
    Progress progress(options.progress, records - 1 /* the header */);
    size_t index = 0;
    while (const std::optional<CsvStream::Record> record = rows.next()) {
        // Blank and refused rows count too, so default names follow the row's position: with row 2
        // blank, rows 1 and 3 become 1.png and 3.png.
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
