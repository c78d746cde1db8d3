#pragma once

// A signature's bytes as the file itself holds them: its byte range, the
// dictionary around its value, and the ranges read for its check.
#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <algorithm>
#include <memory>

#include <qpdf/InputSource.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace pdfstamp {

// A signature's two byte ranges, one after the other, read as its check asks.
class RangesReader {
public:
    RangesReader(QIODevice &file, const qint64 (&range)[4])
        : m_file(file), m_from{range[0], range[2]}, m_length{range[1], range[3]} {}
    qint64 operator()(char *into, qint64 max) {
        while (m_part < 2 && m_done == m_length[m_part])
            ++m_part, m_done = 0;
        if (m_part == 2)
            return 0;
        if (!m_file.seek(m_from[m_part] + m_done))
            return -1;
        const qint64 got = m_file.read(into, std::min(max, m_length[m_part] - m_done));
        if (got <= 0)
            return -1;
        m_done += got;
        return got;
    }

private:
    QIODevice &m_file;
    qint64 m_from[2], m_length[2];
    int m_part = 0;
    qint64 m_done = 0;
};

// Where a signature dictionary stored at `offset` ("N G obj << … >>") keeps
// its /Contents string, read token by token from the bytes themselves.
struct DictionaryLayout {
    qint64 contentsFrom = -1, contentsTo = -1;
    bool wellFormed = false;
    bool repeatedKey = false;
};

DictionaryLayout layoutAt(const std::shared_ptr<InputSource> &input, qint64 offset);

// The signature's byte range and what lies between its two ranges: two
// ranges from the file's start round a gap holding only a hex string, the
// second up to a revision's end. Fills `r` and `gap`; the problem, if any.
QString byteRangeProblem(QIODevice &file, qint64 size, QPDFObjectHandle value, qint64 (&r)[4], QByteArray &gap);

} // namespace pdfstamp
