#pragma once

#include <QByteArray>
#include <QIODevice>

#include <optional>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

class QPDF;

namespace pdfstamp {

// Where a file's last cross-reference section starts, and of which kind.
struct LastXref {
    qint64 offset = 0;
    bool isStream = false;  // a cross-reference stream, not a table
    bool endsWithEol = false;
};
// Read from the file's end ("startxref" and the section it points at);
// nothing when the file does not end as a PDF should.
std::optional<LastXref> findLastXref(QIODevice &file);
// Where the file's content ends: its size less the NULs and whitespace that
// pad its end (a writer's or a transfer's), which hold no "startxref" and
// would push it out of the last bytes where readers look for it.
qint64 endOfContent(QIODevice &file);

// The bytes to append to a PDF of `fileSize` bytes so that it also holds
// `objects` (indirect objects of `q`, new or changed): the objects, then a
// cross-reference section of the kind the file has, pointing back to the
// previous one. Strings and streams are encrypted as the file's are.
QByteArray buildIncrement(QPDF &q, const std::vector<QPDFObjectHandle> &objects, qint64 fileSize, const LastXref &last);

} // namespace pdfstamp
