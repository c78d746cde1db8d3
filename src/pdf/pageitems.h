#pragma once

#include "pdfdocument.h"

#include <QDateTime>
#include <QImage>
#include <QRectF>
#include <QString>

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

// A digital signature of the document, as checked.
struct SignatureCheck {
    QString field;       // the signature field's name
    int page = -1;       // where its widget is (from 0), -1 when it has none
    QString signer;      // the certificate's subject
    QDateTime signedAt;  // the signature's /M
    QDateTime timeStamp; // its RFC 3161 time stamp's time, if it has one
    QString subFilter;   // /ETSI.CAdES.detached, /adbe.pkcs7.detached …
    bool valid = false;  // the bytes it covers are those signed, by the certificate's key
    bool trusted = false;
    qint64 bytesAfter = 0; // appended after it (later stamps, signatures or changes)
    // Whether what was appended changed what the pages show (their content,
    // resources, boxes or number), not only annotations, fields and
    // signatures; unknown for an encrypted file.
    std::optional<bool> pagesChanged;
    bool ours = false;   // made by SEALDAY
    QString problem;     // why not valid or trusted, in words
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

// A field name with LibreOffice's #XX escapes (UTF-8 bytes) decoded; the
// name as it is when it has none or they are no UTF-8.
QString decodedFieldName(const QString &name);

// The text a PDF date ("D:20261216093000+09'00'") says, invalid when it is none.
QDateTime dateOfPdf(const QString &text);

} // namespace pdfstamp
