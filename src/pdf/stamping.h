#pragma once

#include "pdfdocument.h"

#include <QByteArray>
#include <QDateTime>
#include <QPointF>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace signing {
class Signer;
}

namespace pdfstamp {

// The seal to stamp: its vector picture as the PDF export writes it (one
// page, the seal's exact size), and what the stamp says in words.
// A seal signed as it is stamped: a PKCS#12 key and its password, or a
// PKCS#11 token and its PIN (kept in memory only, for the save).
struct SealSigning {
    // A certificate of the system's store (Windows): its thumbprint or a
    // part of its subject, empty for the only one; its key signs in the
    // store, and no password is asked here.
    std::optional<QString> storeCertificate;
    QByteArray pkcs12;    // the key in a PKCS#12 file; or, when empty and keyFile too, on a token:
    QString keyFile;      // that file, as messages name it
    QString password;     // the file's password, or the token's PIN
    QString timeStampUrl; // an RFC 3161 time-stamp authority (B-T); empty: none (B-B)
    bool timeStampOptional = false; // an authority out of reach: signed without its time stamp (B-B)
    int timeStampTimeoutMs = 30000; // for the authority's whole answer
    QByteArray timeStampTrustedPem; // authorities trusted besides the system's (PEM)
    QString tokenModule;  // the token's PKCS#11 library
    QString tokenLabel;   // which token; empty: the first there is
    QString tokenCertificate; // which of its certificates (label or part of the subject); empty: the only one
    // The key as opened to show who signs (Functions::openSigner), kept to
    // sign with: a token logs in once. Empty: opened when the seal is saved.
    std::shared_ptr<signing::Signer> openedKey;
};

// A certificate of the system's store whose key may sign now.
struct StoreSigningKey {
    QString subject, issuer, thumbprint;
    QDateTime notAfter;
};

struct SealStamp {
    QByteArray sealPdf; // its page is the seal's size, which nothing else says
    QString contents;   // the date and the texts, shown by viewers as the comment
    QDateTime created;
    QString author;     // who stamped: viewers' comment lists show it (/T)
    // Its first placement becomes a signature field showing the seal, signed
    // as PAdES B-B (one signed seal an update).
    std::optional<SealSigning> signing;
};

// One seal on one page: the seal's centre in millimetres from the page's
// top-left corner as the page is seen.
struct Placement {
    int page = 0; // from 0
    QPointF centreMm;
    int seal = 0; // which of the seals saved with it
    friend bool operator==(const Placement &a, const Placement &b) {
        return a.page == b.page && a.centreMm == b.centreMm && a.seal == b.seal;
    }
};

// A change to a seal of SEALDAY's already on the document, named by its /NM:
// moved (its centre to `moveTo`, same size) or, without `moveTo`, taken out
// of its page's annotations.
struct StampEdit {
    QString id;
    std::optional<Placement> moveTo;
};

enum class StampMode {
    Annotation, // a stamp annotation beside the page's content
    Flatten,    // drawn into the page's content
};

// Why a placement cannot be stamped: no such page, or the ring not wholly on it.
std::optional<PdfProblem> checkPlacement(const PdfDocument &doc, const Placement &placement, double ringDiameterMm);

// Writes `doc` with the seals to `outPath`, each placement with the seal it
// names, all in one update, in their order. The original's bytes stay the
// output's beginning and the seals follow as an update, so signatures and
// earlier stamps keep; when `outPath` is the original, the update is
// appended to it in place. A damaged file (doc.repaired()) is written whole
// as qpdf repaired it. The file that was at `outPath` is never lost: a copy
// goes through a temporary file, an append is cut back on failure.
// `doc` takes the seals into its objects: open the file anew to save again.
// Throws PdfProblem.
// `edits` move and remove seals already there, in the same update.
// Returns what the user should know although it worked (a signature
// without the time stamp that was optional), or nothing.
QString saveStamped(PdfDocument &doc, const std::vector<Placement> &placements, const std::vector<SealStamp> &seals,
                 StampMode mode, const QString &outPath, const std::vector<StampEdit> &edits = {});

// Why a document read from `original` cannot be saved to `outPath`: a
// damaged file (PdfDocument::repaired) takes no update, so its repaired copy
// goes to another name, never over the original. Nothing when it can.
std::optional<PdfProblem> checkSaveTarget(const QString &original, bool repaired, const QString &outPath);

// Where a stamped copy goes unless the user says otherwise: "<folder>/<name>_押印.pdf",
// or a stamped copy itself ("<name>_押印.pdf"), which takes the update in place.
QString stampedCopyPath(const QString &original);

// The text a stamp says: "日付印 総務 26.12.16 田中", skipping what is not stamped.
QString stampContents(const QString &upper, const QString &date, const QString &lower);

} // namespace pdfstamp
