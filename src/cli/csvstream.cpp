/*
 * Turns a byte stream into CSV records through libcsv's callbacks, reading only when a record is
 * asked for. next() calls readMore() until a record waits in m_ready or the input ends; readMore()
 * hands each chunk to parse(), and the parser calls onField() and onRecord() to fill m_current and
 * queue it. One chunk can complete many records, so each carries its own line and size flag
 * through the queue.
 */
#include "csvstream.h"

#include <QIODevice>

#include <csv.h>

namespace cli {

namespace {
constexpr qint64 kChunkBytes = 64 * 1024;
} // namespace

CsvStream::CsvStream(QIODevice &input) : m_input(input), m_parser(std::make_unique<csv_parser>()) {
    if (csv_init(m_parser.get(), CSV_STRICT | CSV_STRICT_FINI | CSV_APPEND_NULL) != 0) {
        m_error = QStringLiteral("CSV を読めません");
        m_done = true;
        m_parser.reset();
    }
}

CsvStream::~CsvStream() {
    if (m_parser)
        csv_free(m_parser.get());
}

std::optional<CsvStream::Record> CsvStream::next() {
    while (m_ready.empty() && !m_done)
        m_done = !readMore();
    if (m_ready.empty())
        return std::nullopt;
    Ready ready = std::move(m_ready.front());
    m_ready.pop_front();
    m_recordLine = ready.line;
    m_recordTooLarge = ready.tooLarge;
    return std::move(ready.record);
}

void CsvStream::onField(void *data, size_t length, void *user) {
    auto *self = static_cast<CsvStream *>(user);
    self->m_currentBytes += qint64(length);
    // The count is tested before the field is added, so 1000 fields fit and the 1001st drops the
    // record.
    if (self->m_currentTooLarge || self->m_current.size() >= kMaxFields || self->m_currentBytes > kMaxRecordBytes) {
        self->m_currentTooLarge = true;
        self->m_current.clear();
        return;
    }
    self->m_current.emplace_back(static_cast<const char *>(data), qsizetype(length));
}

void CsvStream::onRecord(int, void *user) {
    auto *self = static_cast<CsvStream *>(user);
    self->m_ready.push_back({self->m_startLine, std::move(self->m_current), self->m_currentTooLarge});
    self->m_current.clear();
    self->m_currentBytes = 0;
    self->m_currentTooLarge = false;
}

QString CsvStream::syntaxError() const {
    return QStringLiteral("line %1: CSV の書式が正しくありません (%2)")
        .arg(m_startLine)
        .arg(QString::fromLatin1(csv_strerror(csv_error(m_parser.get()))));
}

// Feeds the parser line by line, so that each record knows where it began.
bool CsvStream::parse(QByteArrayView bytes) {
    while (!bytes.isEmpty()) {
        qsizetype end = 0;
        while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\r')
            ++end;
        const QByteArrayView piece = end < bytes.size() ? bytes.first(end + 1) : bytes;
        // A record with a quoted line break spans several pieces, so its start is taken only while
        // none is under way.
        if (m_parser->pstate == 0 && m_current.empty() && !m_currentTooLarge) // between records
            m_startLine = m_line;
        if (csv_parse(m_parser.get(), piece.data(), size_t(piece.size()), onField, onRecord, this) != size_t(piece.size()))
            return false;
        // A field beyond any record's bound is dropped as it grows, so that
        // memory stays flat however long it is.
        if (m_parser->entry_pos > size_t(kMaxRecordBytes)) {
            // The parser takes trailing spaces off entry_pos when a field ends, so a leftover
            // count would push the zeroed length below zero.
            m_parser->entry_pos = 0;
            m_parser->spaces = 0;
            m_currentTooLarge = true;
        }
        // CR LF is one line break; CR alone and LF alone are one each.
        const char last = piece.back();
        // m_lastByte outlives a chunk, so a CR LF split between two reads still counts once.
        if (last == '\r' || (last == '\n' && !(piece.size() == 1 && m_lastByte == '\r')))
            ++m_line;
        m_lastByte = last;
        bytes = bytes.sliced(piece.size());
    }
    return true;
}

// Parses one more chunk; false once the input is finished or broken.
bool CsvStream::readMore() {
    QByteArray chunk = m_input.read(kChunkBytes);
    if (!m_started) {
        // Enough bytes to see a byte order mark whole.
        while (chunk.size() < 3 && !m_input.atEnd()) {
            const QByteArray more = m_input.read(kChunkBytes);
            if (more.isEmpty())
                break;
            chunk += more;
        }
        m_utf8Bom = chunk.startsWith("\xEF\xBB\xBF");
        if (m_utf8Bom)
            chunk.remove(0, 3);
        m_started = true;
        if (chunk.startsWith("\xFF\xFE") || chunk.startsWith("\xFE\xFF")) {
            m_error = QStringLiteral("line 1: この CSV は UTF-16 で保存されています。UTF-8 か CP932（Shift_JIS）で保存し直してください");
            return false;
        }
    }
    if (chunk.isEmpty()) {
        // The last record may lack a line break; csv_fini() then delivers it through the same
        // callbacks, and next() still returns it although m_done is set.
        if (csv_fini(m_parser.get(), onField, onRecord, this) != 0)
            m_error = syntaxError();
        return false;
    }
    if (!parse(chunk)) {
        m_error = syntaxError();
        // Records finished in this chunk before the error are dropped too, so the next thing the
        // caller sees is the error.
        m_ready.clear();
        return false;
    }
    return true;
}

} // namespace cli
