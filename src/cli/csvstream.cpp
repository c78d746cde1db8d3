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
    auto [line, record] = std::move(m_ready.front());
    m_ready.pop_front();
    m_recordLine = line;
    return std::move(record);
}

void CsvStream::onField(void *data, size_t length, void *self) {
    static_cast<CsvStream *>(self)->m_current.emplace_back(static_cast<const char *>(data), qsizetype(length));
}

void CsvStream::onRecord(int, void *user) {
    auto *self = static_cast<CsvStream *>(user);
    self->m_ready.emplace_back(self->m_startLine, std::move(self->m_current));
    self->m_current.clear();
}

QString CsvStream::syntaxError() const {
    return QStringLiteral("line %1: CSV の書式が正しくありません (%2)")
        .arg(m_startLine)
        .arg(QString::fromLatin1(csv_strerror(csv_error(m_parser.get()))));
}

// Feeds the parser line by line, so that each record knows where it began.
bool CsvStream::parse(QByteArrayView bytes) {
    while (!bytes.isEmpty()) {
        const qsizetype newline = bytes.indexOf('\n');
        const QByteArrayView piece = newline < 0 ? bytes : bytes.first(newline + 1);
        if (m_parser->pstate == 0 && m_current.empty()) // between records
            m_startLine = m_line;
        if (csv_parse(m_parser.get(), piece.data(), size_t(piece.size()), onField, onRecord, this) != size_t(piece.size()))
            return false;
        if (newline >= 0)
            ++m_line;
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
        if (chunk.startsWith("\xEF\xBB\xBF"))
            chunk.remove(0, 3);
        m_started = true;
    }
    if (chunk.isEmpty()) {
        if (csv_fini(m_parser.get(), onField, onRecord, this) != 0)
            m_error = syntaxError();
        return false;
    }
    if (!parse(chunk)) {
        m_error = syntaxError();
        m_ready.clear();
        return false;
    }
    return true;
}

} // namespace cli
