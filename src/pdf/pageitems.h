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
    bool ours = false; // made by SEALDAY (its own mark in the appearance)
    QDateTime created; // /CreationDate, else /M: a moved seal keeps the day it was made
    // A signed seal: the signature field whose widget this is (its check
    // in checkSignatures has the same `field`); empty for a stamp annotation.
    QString signatureField;
    // Where the annotation's object is stored in the file (its last
    // definition, or its object stream's): a signature whose signed length
    // passes it covers it, and moving it would change what that signature
    // signed. -1 when unknown.
    qint64 storedAt = -1;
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

    // Whether its signer's and its time-stamp authority's certificates were
    // revoked (their trust anchors aside), from the document's /DSS or asked
    // of their OCSP responders and CRL distribution points.
    enum class Revocation {
        NotChecked,    // the signature does not match its bytes
        Good,
        RevokedBefore, // at or before it was signed (the time stamp's time, else /M): it does not hold
        RevokedAfter,  // after it was signed: it holds only by a trusted time stamp's time
        Unknown,       // not known: to look at
        Anchor,        // the signer's certificate is itself the one trusted: nothing to ask
        Unpublished,   // a CA of the user's own trusted list publishes no revocation data for it
    };
    Revocation revocation = Revocation::NotChecked;
    // The answer's source, time and responder; the revocation's time and
    // reason; or why it is not known.
    QString revocationDetail;
};

// How signatures are checked. Made from trusted certificates alone, the
// revocation is asked online.
struct VerifyOptions {
    VerifyOptions() = default;
    VerifyOptions(QByteArray trustedPem) : trustedPem(std::move(trustedPem)) {}
    QByteArray trustedPem;           // certificates trusted besides the system's (PEM)
    bool offline = false;            // revocation only from the document's own validation data (/DSS)
    int revocationTimeoutMs = 10000; // for all the document's questions online together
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
// The pictures of the stamps `ids` name, in their order, made together.
std::vector<QImage> stampPictures(PdfDocument &doc, const QStringList &ids, double dotsPerInch);
// Every signature of the document checked as `options` say. Throws PdfProblem.
std::vector<SignatureCheck> checkSignatures(PdfDocument &doc, const VerifyOptions &options);
// The first certificate of a file's bytes (PEM or DER); nothing when they hold none.
std::optional<CertificateSummary> certificateSummary(const QByteArray &bytes);

// A field name with LibreOffice's #XX escapes (UTF-8 bytes) decoded; the
// name as it is when it has none or they are no UTF-8.
QString decodedFieldName(const QString &name);

// The text a PDF date ("D:20261216093000+09'00'") says, invalid when it is none.
QDateTime dateOfPdf(const QString &text);

} // namespace pdfstamp
