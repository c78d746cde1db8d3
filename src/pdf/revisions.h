#pragma once

#include "pageitems.h"

#include <QByteArray>
#include <QRectF>
#include <QStringList>

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <functional>
#include <map>
#include <utility>

class QPDF;

namespace pdfstamp {

// What a signature allows after it.
struct ChangeRules {
    int certificationLevel = 0; // 0 for an approval signature; else its DocMDP /P (1, 2 or 3)
    // Its field locks (FieldMDP): none, every field, the fields named, or all but them.
    enum class Lock { None, All, Include, Exclude } lock = Lock::None;
    QStringList lockedFields;
    bool locks(const QString &field) const;
};

// Digests of streams' stored bytes by where they are stored: the revisions
// of one file share their bytes, so each stream is hashed once for all of
// its signatures.
class StreamDigests {
public:
    QByteArray of(QPDFObjectHandle stream, qint64 storedAt);

private:
    std::map<std::pair<QPDFObjGen, qint64>, QByteArray> m_digests;
};

// Whether the signed page `page` (from 0) draws anything under `box` (in
// seen millimetres): an annotation there hides or covers signed content.
using CoverageProbe = std::function<bool(int page, const QRectF &boxMm)>;

// Everything that differs between the revision a signature covers and the
// document as a reader resolves it now, every object reachable from the
// catalogue compared, each difference judged against `rules`. `frames` are
// the current document's pages.
std::vector<SignatureChange> changesSince(QPDF &signedRevision, QPDF &current, const std::vector<PageFrame> &frames,
                                          const ChangeRules &rules, StreamDigests &digests, const CoverageProbe &covers);

} // namespace pdfstamp
