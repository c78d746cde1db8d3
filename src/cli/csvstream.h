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
// one record at a time, in memory bounded whatever the input: a record
// larger than any seal can use (kMaxRecordBytes, or kMaxFields fields) is
// given with its fields dropped and tooLarge() set. A UTF-8 byte order mark
// is skipped (hadUtf8Bom() tells); UTF-16 is refused. Lines end with LF,
// CR LF or CR alone.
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
    // True when the record last given by next() was too large to keep.
    bool tooLarge() const { return m_recordTooLarge; }
    bool hadUtf8Bom() const { return m_utf8Bom; }
    static constexpr qint64 kMaxRecordBytes = 1 << 20;
    static constexpr size_t kMaxFields = 1000;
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
    struct Ready {
        qint64 line; // where it began
        Record record;
        bool tooLarge;
    };
    std::deque<Ready> m_ready;
    Record m_current;
    qint64 m_currentBytes = 0;
    bool m_currentTooLarge = false, m_recordTooLarge = false, m_utf8Bom = false;
    char m_lastByte = 0;
    bool m_started = false, m_done = false;
    qint64 m_line = 1;        // of the next byte to parse
    qint64 m_startLine = 1;   // where the record being parsed began
    qint64 m_recordLine = 0;
    QString m_error;
};

} // namespace cli
