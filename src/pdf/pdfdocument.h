#pragma once

#include "platform/error.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTransform>

#include <vector>

namespace pdfstamp {

// Why a PDF cannot be stamped, in the words the window shows.
class PdfProblem : public platform::PlatformError {
public:
    enum class Kind {
        Unreadable, PasswordNeeded, WrongPassword, NotAllowed, BadPlacement, WriteFailed,
        Changed,    // the file is no longer what was read
        Damaged,    // needs repair: nothing can be appended to it
        KeyRefused, // the signing key cannot sign (its password, its certificate)
        TimeStampFailed, // the time-stamp authority could not be reached or refused
    };
    // Why a key was refused (KeyRefused), for those who act on it: a wrong
    // password or PIN may be typed again, nothing else mends by typing.
    enum class KeyFault {
        None, WrongPassword, KeyFile /* missing, empty, too big, not a file */, NotPkcs12, UnreadableCipher, NoKey,
        Certificate, Token, Other,
    };
    // Whose the time stamp's failure is (TimeStampFailed): an authority out of
    // reach or refusing may answer later or be done without; one not trusted
    // answers the same every time. None: the stamp could not be put into the
    // signature here.
    enum class AuthorityFault { None, Failed, Untrusted };
    PdfProblem(Kind kind, const QString &message) : platform::PlatformError(message), kind(kind) {}
    PdfProblem(KeyFault fault, const QString &message) : platform::PlatformError(message), kind(Kind::KeyRefused), keyFault(fault) {}
    PdfProblem(AuthorityFault fault, const QString &message)
        : platform::PlatformError(message), kind(Kind::TimeStampFailed), authorityFault(fault) {}
    Kind kind;
    KeyFault keyFault = KeyFault::None;
    AuthorityFault authorityFault = AuthorityFault::None;
};

// A page as it is seen: its visible box (the crop box within the media box)
// turned by /Rotate, in millimetres from the top-left corner.
struct PageFrame {
    QSizeF sizeMm;
    int rotation = 0;        // clockwise, 0, 90, 180 or 270
    double userUnit = 1;     // points per unit of the page's space
    QRectF visibleBox;       // the crop box, in the page's units (y up)
    // Millimetres from the seen top-left corner to the page's own units.
    QPointF toPageSpace(QPointF mm) const;
    // And back: a point of the page's own units in seen millimetres.
    QPointF toSeenMm(QPointF point) const;
    // A rectangle of the page's own units (as /Rect) in seen millimetres.
    QRectF toSeenMm(const QRectF &rect) const;
};

// A PDF opened to be stamped: its pages, and what saving needs to know.
// Reading goes through qpdf, in the PDF module (Functions::open); the file is
// read on demand, so opening a large file reads little more than its
// cross-reference sections. The program sees only this much of it.
class PdfDocument {
public:
    virtual ~PdfDocument() = default;

    QString path() const { return m_path; }
    qint64 fileSize() const { return m_fileSize; }
    int pageCount() const { return int(m_pages.size()); }
    const PageFrame &page(int index) const { return m_pages.at(size_t(index)); }
    // True when qpdf had to rebuild the file's structure to read it: an
    // update cannot be appended then; saving writes a repaired copy, and
    // never over the original.
    bool repaired() const { return m_repaired; }
    // A digest of the bytes read: saving refuses a file that no longer has them.
    QByteArray contentHash() const { return m_contentHash; }

    // What the document's signatures allow.
    enum class Certification {
        None,          // no certification signature
        NoChanges,     // the author allows no change at all
        FormsOnly,     // form filling and signing only: a stamp breaks it
        Annotations,   // annotations allowed
    };
    Certification certification() const { return m_certification; }
    // True when a signature field holds a signature.
    bool isSigned() const { return m_signed; }
    // The first string of the trailer's /ID in hex: the same for every
    // version and copy of one document; empty when it has none.
    QByteArray documentId() const { return m_documentId; }

protected:
    PdfDocument() = default;
    QString m_path;
    qint64 m_fileSize = 0;
    std::vector<PageFrame> m_pages;
    bool m_repaired = false;
    QByteArray m_contentHash;
    Certification m_certification = Certification::None;
    bool m_signed = false;
    QByteArray m_documentId;
};

} // namespace pdfstamp
