#pragma once

#include <QByteArray>
#include <QString>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

class QIODevice;
struct csv_parser;

namespace cli {

// Reads CSV (RFC 4180: quoted fields may hold commas, quotes and line breaks)
// one record at a time, so memory stays bounded by the longest record
// whatever the size of the input. A UTF-8 byte order mark is skipped.
class CsvStream {
public:
    explicit CsvStream(QIODevice &input);
    ~CsvStream();
    CsvStream(const CsvStream &) = delete;
    CsvStream &operator=(const CsvStream &) = delete;

    using Record = std::vector<QByteArray>;
    // The next record's fields as bytes; nothing at the end or at an error.
    std::optional<Record> next();
    // The line the record last given by next() starts on (the first is 1).
    qint64 line() const { return m_recordLine; }
    // After next() gave nothing: why the input is not CSV, with the line
    // where that was found; empty at a clean end.
    const QString &error() const { return m_error; }

private:
    bool readMore();
    bool parse(QByteArrayView bytes);
    QString syntaxError() const;
    static void onField(void *data, size_t length, void *self);
    static void onRecord(int terminator, void *self);

    QIODevice &m_input;
    std::unique_ptr<csv_parser> m_parser;
    std::deque<std::pair<qint64, Record>> m_ready; // with their first lines
    Record m_current;
    bool m_started = false, m_done = false;
    qint64 m_line = 1;        // of the next byte to parse
    qint64 m_startLine = 1;   // where the record being parsed began
    qint64 m_recordLine = 0;
    QString m_error;
};

} // namespace cli
