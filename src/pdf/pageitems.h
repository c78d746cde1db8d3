#pragma once

#include "pdfdocument.h"

#include <QDateTime>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace pdfstamp {

// A stamp annotation on a page, SEALDAY's or another program's.
struct ExistingStamp {
    int page = 0;      // from 0
    QRectF boxMm;      // in millimetres from the seen page's top-left corner
    QString author;    // /T, empty when none
    QDateTime date;    // /M, else /CreationDate; invalid when neither reads as a date
    QString id;        // /NM
    QString contents;  // /Contents
    bool ours = false; // made by SEALDAY (its /NM)
};

// A form field's widget on a page: where a seal of an approval box goes.
struct FieldBox {
    QString name;    // the fully qualified name, as "承認欄.課長"
    QString rawName; // as the file spells it: LibreOffice writes 課長 as "#E8#AA#B2#E9#95#B7"
    int page = 0;
    QRectF boxMm;
    enum class Kind { Text, Signature, Other } kind = Kind::Other;
};

// Something that came after a signature, found by comparing what it signed
// with what the file shows now.
struct SignatureChange {
    enum class Kind {
        Signature,  // a signature, a document time stamp or validation data added
        Annotation, // an annotation added
        FormValue,  // a form field's value changed
        Other,      // anything else: a change of what was signed
    };
    Kind kind = Kind::Other;
    QString text;               // in words: 「田中 の印影が削除されています」
    int page = -1;              // where (from 0); -1 for the document as a whole
    QRectF boxMm;               // where on the seen page, for annotations and fields
    bool coversContent = false; // an annotation over what the signed page draws
    bool forbidden = false;     // against the signature's certification or its field locks
};

// A digital signature of the document, as checked.
struct SignatureCheck {
    QString field;       // the signature field's name
    int page = -1;       // where its widget is (from 0), -1 when it has none
    QString signer;      // the certificate's subject
    QDateTime signedAt;  // the signature's /M
    QString subFilter;   // /ETSI.CAdES.detached, /adbe.pkcs7.detached …
    bool valid = false;  // the bytes it covers are those signed, by the certificate's key
    bool trusted = false;
    QString problem;     // why not valid or trusted, in words
    bool ours = false;   // made by SEALDAY (its /Prop_Build mark)
    QString weakDigest;  // "SHA-1" (to look at) or "MD5" (broken): a digest collisions break

    // Its RFC 3161 time stamp, when it has one: its time is shown only when
    // the token holds (its signature, the authority's certificate, the
    // imprint over the signature's value, a time not before /M).
    bool hasTimeStamp = false;
    bool timeStampHolds = false;
    QDateTime timeStamp;        // valid only when the token holds
    QString timeStampAuthority; // the authority's certificate subject
    bool timeStampTrusted = false;
    QString timeStampProblem;   // why the token does not hold or is not trusted

    // A certification (DocMDP) signature and what it allows after it: 1
    // nothing, 2 form filling and signatures, 3 also annotations; 0 for an
    // approval signature.
    int certificationLevel = 0;
    QStringList lockedFields; // its field locks (FieldMDP), when it names some

    qint64 signedLength = 0; // the signed revision's end: the file's first bytes it covers
    qint64 bytesAfter = 0;   // appended after it (later stamps, signatures or changes)
    // What came after it, compared with what it signed; empty when nothing did.
    std::vector<SignatureChange> changes;

    // What a script may rely on: Holds only when the signature is valid and
    // trusted, its time stamp (if any) too, and only signatures, time stamps
    // and validation data follow it; Broken when it does not hold or what
    // it signed was changed; NeedsLook otherwise.
    enum class Verdict { Holds, NeedsLook, Broken };
    Verdict verdict() const;
};

// What a certificate says of itself.
struct CertificateSummary {
    QString subject;
    QString issuer;
    QDateTime notAfter;
};

// The module's side (pageitems.cpp); the program calls them through functions().
std::vector<ExistingStamp> listStamps(PdfDocument &doc);
std::vector<FieldBox> formFields(PdfDocument &doc);
std::optional<QRectF> findText(PdfDocument &doc, const QString &password, int page, const QString &text);
// The picture of the stamp named `id` (its /NM) as its page shows it, on a
// transparent ground, at `dotsPerInch`; null when it has none.
QImage stampPicture(PdfDocument &doc, const QString &id, double dotsPerInch);
// Every signature of the document checked; `trustedPem` adds certificates
// to the system's trusted ones. Throws PdfProblem.
std::vector<SignatureCheck> checkSignatures(PdfDocument &doc, const QByteArray &trustedPem);
// The first certificate of a file's bytes (PEM or DER); nothing when they hold none.
std::optional<CertificateSummary> certificateSummary(const QByteArray &bytes);

// A field name with LibreOffice's #XX escapes (UTF-8 bytes) decoded; the
// name as it is when it has none or they are no UTF-8.
QString decodedFieldName(const QString &name);

// The text a PDF date ("D:20261216093000+09'00'") says, invalid when it is none.
QDateTime dateOfPdf(const QString &text);

} // namespace pdfstamp
