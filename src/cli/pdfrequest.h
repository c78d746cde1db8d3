#pragma once

#include "sealrequest.h"

#include "pdf/stamping.h"

#include <QPointF>
#include <QSizeF>
#include <QString>

#include <cstdio>
#include <optional>
#include <vector>

namespace cli {

// The pages a --page value names: numbers from 1, ranges ("3-5",
// "2-last"), last and all, separated by commas: "1,3-5,last".
struct PageChoice {
    static constexpr int kLast = -1;
    struct Range {
        int from = 1, to = 1; // kLast for the last page
    };
    std::vector<Range> ranges{Range{}};
    QString text = QStringLiteral("1"); // as given, for messages
    bool given = false;                 // said, not the default
};
std::optional<PageChoice> parsePageChoice(const QString &text);
// What is wrong with a --page value that does not parse.
QString pageChoiceProblem(const QString &text);
// The pages (from 0) of a document of `pageCount`, each once, in the order
// named; nothing when one of them is no such page.
std::optional<std::vector<int>> pagesOf(const PageChoice &choice, int pageCount);

// Where the seal's centre goes: "X,Y" in mm from a page's top-left corner,
// a named place ("top-right", "bottom", "centre" ...) some margin in from
// the page's edges, the middle of a form field's box ("field:課長"), of
// the first place a text stands ("text:承認") or of the drawn table cell
// for a label ("cell:課長": its own cell, or the one below or beside it
// when the label's is too small for a seal).
struct Place {
    int column = 2, row = 0;          // of a named place: 0 left/top, 1 centre, 2 right/bottom
    std::optional<QPointF> mm;        // given as X,Y
    std::optional<QString> field;     // a form field's name
    std::optional<QString> word;      // a text on the page
    std::optional<QString> cell;      // a label of a drawn table
    QString text = QStringLiteral("top-right");
    // --place's last part when it named no seal of the book ("field:部長:社長"):
    // why, said when the place with it is not found either.
    std::optional<QString> unknownSeal;
};
std::optional<Place> parsePlace(const QString &text);
std::optional<double> parseMillimetres(const QString &text);
QString placeChoices();
// The centre in mm of a named place or X,Y on a page of `pageMm`.
QPointF centreOn(const Place &place, double marginMm, QSizeF pageMm, double ringDiameterMm);

// The next line of standard input, without its line end, for `option`;
// `taken` when the batch file comes from there. Throws Problem.
QString readStandardInputLine(const QString &option, bool taken);

// A key to sign with as --sign or a batch row names it: a PKCS#12 file, a
// token "pkcs11:MODULE[;token=LABEL]", or a certificate of Windows' store
// "store:[THUMBPRINT or NAME]". The file's password or the token's PIN is
// the next line of standard input, never an argument. Throws Problem for
// `option`.
pdfstamp::SealSigning readSigningKey(const QString &key, const QString &option, bool standardInputTaken);

// Seals to stamp onto a PDF, as the options (or a batch row) gave them.
struct PdfRequest {
    QString input;
    PageChoice pages;
    std::vector<Place> at{Place{}}; // each on every page named
    double marginMm = 10; // from the page's edge to the ring, for a named place
    bool flatten = false;
    bool repair = false;  // a damaged file may be stamped into a repaired copy
    bool force = false;   // a stamp that breaks a signature or certification, or overflows its box, may go ahead
    bool fit = false;     // a seal larger than its field or cell is made to fit it
    bool allowEmpty = false; // a seal with nothing stamped on it may be placed
    QString author;       // who stamps; empty: the account's full name
    std::optional<pdfstamp::SealSigning> signing; // the seal signed with this key
    QString timeStampUrl;        // for every key signed with, --sign's or a batch row's
    bool timeStampOptional = false;
    int timeStampTimeoutMs = 30000; // --tsa-timeout
    QByteArray timeStampTrustedPem; // --tsa-trust's certificates and the user's trusted ones
    QString password;
    QString output;       // empty: <name>_押印.pdf beside the input (the input itself when so named)
};

// A text as one cell of a tab-separated line: a tab, a line break, NUL and
// other control characters as escapes (\t, \n, \r, \0, \xNN; U+2028 and
// U+2029 as \uNNNN) and a backslash as \\.
QString printableCell(const QString &text);

// One seal of several that go onto one PDF in one update: what it says and
// where it goes. The first one's file, output, password and modes serve all.
struct PdfSeal {
    SealRequest seal;
    PdfRequest pdf;
};

// Stamps the seals onto their PDF in one update and writes it; a signed
// seal ends its update, so that each signature covers the document as the
// seals before it left it (an approval route in one go), and the file is
// written once, when all of them are made. `note` gets what the user should
// know although it worked (a damaged file written repaired, a signature
// without its optional time stamp). Throws Problem for the first seal that cannot be stamped,
// naming its option; `failedSeal` then says which (from 0), or -1 when it
// is the document's.
void stampPdf(const std::vector<PdfSeal> &seals, const exporting::OutputSize &size, FILE *note, int *failedSeal = nullptr);

// --verify: each signature of the PDF, what it says and whether it holds;
// `trustedPem` adds certificates to the system's trusted ones. Returns the
// exit code: Success when every signature holds, is trusted and only
// signatures, time stamps and validation data follow it; SignatureBroken when
// one does not hold or what it signed was changed; SignatureNeedsLook
// otherwise (an untrusted signer or time stamp, annotations or form values
// added after a signature).
// `offline`: revocation from the document's own validation data only.
int verifySignatures(const QString &input, const QString &password, const QByteArray &trustedPem, bool offline, FILE *out);

// --list-stamps: every stamp annotation and signed seal of the PDF, a line
// each, under a header, tab-separated: page, x, y (the centre in mm), width,
// height (mm), author, date (ISO 8601), sealday (yes or no), signature (a
// signed seal's signer and verdict, empty for a stamp), contents; the texts
// through printableCell. `trustedPem` as for --verify. Throws Problem.
void listStamps(const QString &input, const QString &password, const QByteArray &trustedPem, FILE *out);

} // namespace cli
