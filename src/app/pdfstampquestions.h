#pragma once

#include "pdfstampdialogs.h"
#include "pdfstampingdocument.h"

#include <QString>

#include <memory>
#include <optional>

class QWidget;

// What the PDF window asks and says around opening and saving a file.

// `path` read, asking for its password as needed (given in `password`).
// Nothing when it cannot be opened, may not be stamped, or the user gave
// up, after saying why.
std::unique_ptr<pdfstamp::PdfDocument> openAskingPassword(const QString &path, const PdfStampDialogs &dialogs,
                                                          QWidget *parent, QString *password);

// Where a save goes.
struct SaveTarget {
    QString path;
    bool original = false; // over the file shown
    bool exists = false;
};
// The file to write, asked for; nothing when cancelled or refused (a
// repaired file is never written over, said why).
std::optional<SaveTarget> askSaveTarget(QWidget *parent, const PdfStampDialogs &dialogs, const PdfStampingDocument &document);
// Whether the user stamps knowing what the save does to the document's
// certification and signatures, and to the file written over. `flatten`:
// into the pages' content; `onlyASignature`: one signed seal and nothing else.
bool confirmStamping(const PdfStampingDocument &document, const SaveTarget &target, bool flatten, bool onlyASignature);

// 「田中 花子 の印影（2027-01-03 09:12）」: whose seal, and when it was made.
QString whoseSeal(const PdfStampingDocument &document, const StampSource &source);
// Why a stamp on the document cannot be moved or removed (`change`
// 「動かす」 or 「削除する」); empty when it can.
QString whyLocked(const PdfStampingDocument &document, const StampSource &source, const QString &change);
// When it was made, as the lists show it: a seal moved later keeps its day.
QString shownTime(const QDateTime &t);
