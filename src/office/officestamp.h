#pragma once

#include "package.h"

#include <QByteArray>
#include <QDateTime>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

// Seals put into Excel workbooks and Word documents as pictures at their real
// size, changing nothing else of the package.
namespace office {

// Where a seal goes: a cell ("cell:C3", "cell:Sheet1!C3", "cell:'売上 表'!C3";
// a workbook's only) or the first place a text stands ("text:承認").
struct OfficePlace {
    enum class Kind { Cell, Text };
    Kind kind = Kind::Cell;
    std::optional<QString> sheet; // named with the cell; else the first shown sheet
    int column = 0, row = 0;      // from 0
    QString text;                 // Kind::Text
    QString given;                // as typed, for messages
};
std::optional<OfficePlace> parseOfficePlace(const QString &text);
// "C3" for column 2, row 2.
QString cellName(int column, int row);

// The seal's picture and the words that say whose it is.
struct OfficeSeal {
    QByteArray png;        // transparent, at print resolution
    double sideMm = 0;     // the picture's side on paper (the ring is a little smaller)
    QString name;          // what the seal says ("日付印 経理 26.01.03 山田")
    QString description;   // that, who stamped it and when (sealDescription)
    QString author;
    QDateTime stamped;
};

// The description a seal's picture carries: "日付印 経理 26.01.03 山田（押した人:
// 佐藤、2027-01-03 09:40:12 +09:00）". With the picture's name it is SEALDAY's
// mark that LibreOffice keeps; Excel and Word also keep the picture's own
// extension element, which says the same.
QString sealDescription(const QString &name, const QString &author, const QDateTime &stamped);

enum class DocumentKind { Workbook, WordDocument, OpenDocumentText };

// The document with a picture of the seal at each place, as the bytes of
// the new file. Throws OfficeProblem: for a file that is password
// protected, signed, not a workbook or Word document, broken, or lacks a
// place. `fileName` is for messages.
QByteArray stampOfficeDocument(const QByteArray &document, const QString &fileName,
                               const std::vector<OfficePlace> &places, const OfficeSeal &seal,
                               DocumentKind *kind = nullptr);

// A picture found in a workbook or document, for --list-stamps.
struct OfficePicture {
    QString place;                   // the sheet's name, or the paragraph's number (from 1)
    std::optional<QPointF> centreMm; // from the sheet's top-left corner; none in a Word document
    QSizeF sizeMm;
    QString author;  // SEALDAY's seals only
    QDateTime date;  // SEALDAY's seals only
    bool ours = false;
    QString contents; // what the seal says; another program's picture: its description, else its name
};

// Every picture of the workbook's sheets or the document's body, in their
// order. Throws OfficeProblem as stampOfficeDocument does.
std::vector<OfficePicture> listOfficePictures(const QByteArray &document, const QString &fileName);

} // namespace office
