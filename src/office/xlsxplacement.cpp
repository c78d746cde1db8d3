/*
 * Puts the picture of a seal into the sheets a list of places names, and lists the pictures a
 * workbook already holds. Stamping turns each place into a cell, the cell into its merged range,
 * and the range into distances on a SheetGrid; the centred box then becomes an anchor in the
 * sheet's drawing part. Listing takes the opposite path, from anchors back to distances in
 * millimetres. Both begin with sheetsOf and work on parts held by the PartEditor, so a later place
 * sees what an earlier one added. A drawing, its relationship and the picture's relationship have
 * to exist before the XML that quotes their ids is written.
 */
#include "placement.h"
#include "xlsxgrid.h"

#include <QRectF>
#include <QRegularExpression>

#include <algorithm>

#include <cmath>
#include <map>

// Seals in a workbook: a picture in the sheet's drawing, centred on the cell
// or on the merged range that holds it, anchored to the cell under its
// top-left corner with its own size (a one-cell anchor: it moves with the
// cells and keeps its size; LibreOffice sizes a two-cell anchor by the cells
// it spans, as wide as its own fonts make them).
namespace office {

namespace {

// Types are compared as whole strings in sheetsOf, so a relationship with another type, such as a
// chart sheet's, does not count as a worksheet.
const QString kWorksheetType = ns::kRelationships + QStringLiteral("/worksheet");
const QString kSharedStringsType = ns::kRelationships + QStringLiteral("/sharedStrings");
const QString kDrawingType = ns::kRelationships + QStringLiteral("/drawing");
const QString kDrawingContentType = QStringLiteral("application/vnd.openxmlformats-officedocument.drawing+xml");

// The elements a worksheet has after its drawing, in their order.
const QStringList kAfterDrawing = {QStringLiteral("legacyDrawing"), QStringLiteral("legacyDrawingHF"),
                                   QStringLiteral("drawingHF"), QStringLiteral("picture"), QStringLiteral("oleObjects"),
                                   QStringLiteral("controls"), QStringLiteral("webPublishItems"), QStringLiteral("tableParts"),
                                   QStringLiteral("extLst")};

// One worksheet as sheetsOf found it. `part` is the full name in the package, already resolved
// from the workbook's relationship, and can name a part that does not exist; users of it check
// that first.
struct Sheet {
    QString name;
    QString part;
    bool hidden = false;
};

// A cell reference's column and row from 0 ("C3" -> 2, 2).
std::optional<std::pair<int, int>> cellOf(const QString &reference) {
    // Capital letters and plain digits alone match: "c3", "$C$3" and "A1:B2" give no value. The
    // limits of three letters and seven digits also keep both numbers well inside an int.
    static const QRegularExpression cell(QStringLiteral("^([A-Z]{1,3})([0-9]{1,7})$"));
    const QRegularExpressionMatch m = cell.match(reference);
    if (!m.hasMatch())
        return std::nullopt;
    // Letters count in base 26 with A as 1 and no zero, so "AA" is 1 * 26 + 1 = 27, which becomes
    // column 26 once the count starts from 0.
    int column = 0;
    for (const QChar c : m.captured(1))
        column = column * 26 + (c.unicode() - 'A' + 1);
    return std::pair{column - 1, m.captured(2).toInt() - 1};
}

// The texts of the shared string table, as Excel shows them (without the
// phonetic readings).
QStringList sharedStrings(PartEditor &editor, const QString &workbookPart) {
    const QString part = editor.relatedPart(workbookPart, kSharedStringsType);
    // A workbook without the table is no error: cells that point into it then simply have no text.
    if (part.isEmpty() || !editor.exists(part))
        return {};
    const XmlPart &table = editor.xml(part);
    QStringList strings;
    // Cells refer to a string by its position, so each item adds exactly one entry, even an empty
    // one. Leaving one out would shift every text after it.
    for (const int si : table.childrenNamed(table.root(), kMainNs, QStringLiteral("si"))) {
        QString text;
        for (const int child : table.element(si).children) {
            const XmlPart::Element &e = table.element(child);
            if (e.namespaceUri != kMainNs)
                continue;
            // An item holds either one plain text or several formatted runs, whose texts are
            // joined. Phonetic readings sit in elements of another name and so drop out.
            if (e.name == QLatin1String("t"))
                text += table.allText(child);
            else if (e.name == QLatin1String("r"))
                for (const int t : table.childrenNamed(child, kMainNs, QStringLiteral("t")))
                    text += table.allText(t);
        }
        strings << text;
    }
    return strings;
}

// A cell's text as shown, for the cells that hold text.
QString shownText(const XmlPart &sheet, int cell, const QStringList &strings) {
    // The cell's type decides where its text is: in the shared table, inside the cell, or in the
    // stored result of a formula.
    const QString type = sheet.attribute(cell, QStringLiteral("t"));
    if (type == QLatin1String("s")) {
        const int v = sheet.firstChild(cell, kMainNs, QStringLiteral("v"));
        bool ok = false;
        // The value is a position in the shared table. A missing value, one that is no number, or
        // one outside the table yields an empty text instead of a bad access.
        const int index = v >= 0 ? sheet.allText(v).trimmed().toInt(&ok) : -1;
        return ok && index >= 0 && index < strings.size() ? strings[index] : QString();
    }
    if (type == QLatin1String("inlineStr")) {
        const int is = sheet.firstChild(cell, kMainNs, QStringLiteral("is"));
        if (is < 0)
            return {};
        QString text;
        for (const int child : sheet.element(is).children) {
            const XmlPart::Element &e = sheet.element(child);
            if (e.name == QLatin1String("t"))
                text += sheet.allText(child);
            else if (e.name == QLatin1String("r"))
                for (const int t : sheet.childrenNamed(child, kMainNs, QStringLiteral("t")))
                    text += sheet.allText(t);
        }
        return text;
    }
    if (type == QLatin1String("str")) { // a formula's text
        const int v = sheet.firstChild(cell, kMainNs, QStringLiteral("v"));
        return v >= 0 ? sheet.allText(v) : QString();
    }
    // Numbers, booleans, errors and cells without a type end here, so a search for "12" does not
    // find a cell holding the number 12.
    return {};
}

// The first cell of the sheet whose text is `text`.
std::optional<std::pair<int, int>> findText(const XmlPart &sheet, const QString &text, const QStringList &strings) {
    const int data = sheet.firstChild(sheet.root(), kMainNs, QStringLiteral("sheetData"));
    if (data < 0)
        return std::nullopt;
    int previousRow = -1;
    for (const int row : sheet.childrenNamed(data, kMainNs, QStringLiteral("row"))) {
        bool ok = false;
        // The row number may be left out. The failed conversion gives 0 - 1 = -1, which is
        // replaced by the row after the previous one: a row without a number after row 5 (index 4)
        // gets index 5.
        int r = sheet.attribute(row, QStringLiteral("r")).toInt(&ok) - 1;
        if (!ok)
            r = previousRow + 1;
        previousRow = r;
        int previousColumn = -1;
        for (const int cell : sheet.childrenNamed(row, kMainNs, QStringLiteral("c"))) {
            const auto at = cellOf(sheet.attribute(cell, QStringLiteral("r")));
            // A cell without a usable reference follows the one before it, in the same way. When
            // it has a reference, that also decides the row in the result, ahead of the row
            // element's number.
            const int column = at ? at->first : previousColumn + 1;
            previousColumn = column;
            // Just the cell's side is trimmed, so `text` must come without spaces around it. The
            // whole text has to be equal, with case respected.
            if (shownText(sheet, cell, strings).trimmed() == text)
                return std::pair{column, at ? at->second : r};
        }
    }
    return std::nullopt;
}

// The merged range that holds the cell, or the cell alone: first and last column and row.
struct Range {
    // All four are counted from 0, and the last column and row belong to the range.
    int firstColumn, firstRow, lastColumn, lastRow;
};
Range rangeOf(const XmlPart &sheet, int column, int row) {
    const int merged = sheet.firstChild(sheet.root(), kMainNs, QStringLiteral("mergeCells"));
    if (merged >= 0)
        for (const int m : sheet.childrenNamed(merged, kMainNs, QStringLiteral("mergeCell"))) {
            const QStringList ends = sheet.attribute(m, QStringLiteral("ref")).split(QLatin1Char(':'));
            // A reference without a colon stands for a single cell, so its start serves as its end
            // too. For "B2:D4" the ends are (1, 1) and (3, 3), and the cell C3 at (2, 2) lies
            // inside.
            const auto from = cellOf(ends.value(0)), to = cellOf(ends.value(1, ends.value(0)));
            if (from && to && column >= from->first && column <= to->first && row >= from->second && row <= to->second)
                return {from->first, from->second, to->first, to->second};
        }
    return {column, row, column, row};
}

// Writes a position as a cell and an offset into it in EMU, from the pairs columnAt and rowAt
// return. Every placeholder is filled here, so none is left to clash with those anchorXml fills
// later. The xdr prefix is still provisional: anchorXml passes the result through withPrefixes.
QString marker(const QString &tag, std::pair<int, qint64> column, std::pair<int, qint64> row) {
    return QStringLiteral("<xdr:%1><xdr:col>%2</xdr:col><xdr:colOff>%3</xdr:colOff><xdr:row>%4</xdr:row>"
                          "<xdr:rowOff>%5</xdr:rowOff></xdr:%1>")
        .arg(tag)
        .arg(column.first)
        .arg(column.second)
        .arg(row.first)
        .arg(row.second);
}

// The drawing part of a sheet: its own, or a new one that the sheet names.
QString drawingOf(PartEditor &editor, const QString &sheetPart) {
    // This reference is used again after create and relate may have added parts. That works
    // because PartEditor keeps its parts in a std::map, where insertion does not move the other
    // elements.
    XmlPart &sheet = editor.xml(sheetPart);
    const int drawing = sheet.firstChild(sheet.root(), kMainNs, QStringLiteral("drawing"));
    if (drawing >= 0) {
        const QString part = editor.relatedPartById(sheetPart, sheet.attribute(drawing, ns::kRelationships, QStringLiteral("id")));
        if (!part.isEmpty() && editor.exists(part))
            return part;
        // A sheet can have one drawing element, so a broken one stops the run; a second is not
        // added beside it. As fail does not return, the code below runs just for a sheet without a
        // drawing.
        editor.package().fail(QStringLiteral("%1 の図形の部分がありません").arg(sheetPart));
    }
    // The names include parts added in this run, so two sheets that both need a drawing get
    // different ones.
    const QString part = freePartName(editor.names(), QStringLiteral("xl/drawings/drawing"), QStringLiteral(".xml"));
    editor.create(part, QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                                          "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
                                          "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"/>"));
    // A part needs its own content type here, since the .xml extension does not tell a drawing
    // from other XML.
    editor.declarePart(part, kDrawingContentType);
    // The relationship comes before the element because the element has to quote its id.
    const QString id = editor.relate(sheetPart, kDrawingType, part);
    // The sheet may bind these namespaces to other prefixes than the usual ones, so the names are
    // asked of the sheet itself.
    const QString element = QStringLiteral("<%1 %2:id=\"%3\"/>")
                                .arg(sheet.nameIn(kMainNs, QStringLiteral("x"), QStringLiteral("drawing")),
                                     sheet.prefixFor(ns::kRelationships, QStringLiteral("r")), id);
    // The schema fixes the order of a worksheet's children, and Excel can report a file as damaged
    // when it is broken. The drawing goes before the first child that must follow it: in a sheet
    // ending with pageMargins and tableParts, it lands between the two. With no such child, the
    // end is the right place.
    for (const int child : sheet.element(sheet.root()).children)
        if (sheet.element(child).namespaceUri == kMainNs && kAfterDrawing.contains(sheet.element(child).name)) {
            sheet.insertBefore(child, element);
            return part;
        }
    sheet.appendChild(sheet.root(), element);
    return part;
}

} // namespace

namespace {

// The workbook's worksheets in its order, with their parts and whether they are hidden.
std::vector<Sheet> sheetsOf(PartEditor &editor, const QString &workbookPart) {
    std::vector<Sheet> sheets;
    const XmlPart &workbook = editor.xml(workbookPart);
    const int list = workbook.firstChild(workbook.root(), kMainNs, QStringLiteral("sheets"));
    for (const int s : list >= 0 ? workbook.childrenNamed(list, kMainNs, QStringLiteral("sheet")) : std::vector<int>()) {
        // The sheet element carries a relationship id, not a part name. The id is looked up among
        // the workbook's relationships, and a sheet without a matching internal worksheet
        // relationship is left out.
        const QString id = workbook.attribute(s, ns::kRelationships, QStringLiteral("id"));
        for (const PartEditor::Relationship &r : editor.relationships(workbookPart))
            if (r.id == id && r.type == kWorksheetType && !r.external) {
                const QString state = workbook.attribute(s, QStringLiteral("state"));
                // The target is relative to the workbook's folder, so it is resolved to a name in
                // the package. Both hidden states count alike.
                sheets.push_back({workbook.attribute(s, QStringLiteral("name")), resolveTarget(workbookPart, r.target),
                                  state == QLatin1String("hidden") || state == QLatin1String("veryHidden")});
            }
    }
    // Callers can rely on at least one sheet in the result.
    if (sheets.empty())
        editor.package().fail(QStringLiteral("ワークシートがありません"));
    return sheets;
}

// The sheet and cell place `index` names: its sheet (or the first shown), or
// the first shown cell whose text it is. Throws when there is none.
const Sheet &sheetOfPlace(PartEditor &editor, const std::vector<Sheet> &sheets, const QStringList &strings,
                          const OfficePlace &place, int index, int &column, int &row) {
    // The place's own cell stands for a cell place; a text place overwrites both once the text is
    // found.
    column = place.column;
    row = place.row;
    const Sheet *sheet = nullptr;
    if (place.kind == OfficePlace::Kind::Cell) {
        // A sheet asked for by name is taken even when hidden, and case does not matter. Without a
        // name, the first sheet that is not hidden is used.
        for (const Sheet &s : sheets)
            if (place.sheet ? s.name.compare(*place.sheet, Qt::CaseInsensitive) == 0 : !s.hidden) {
                sheet = &s;
                break;
            }
        if (!sheet) {
            QStringList names;
            for (const Sheet &s : sheets)
                names << s.name;
            placeNotFound(index, QStringLiteral("'%1': シート '%2' がありません（あるシート: %3）")
                                     .arg(place.given, place.sheet.value_or(QString()), names.join(QStringLiteral(", "))));
        }
    } else {
        // Sheets are searched in workbook order and the first match ends the search, so a text
        // that occurs several times is stamped once, at its first cell.
        for (const Sheet &s : sheets) {
            if (s.hidden || !editor.exists(s.part)) // a seal nobody would see
                continue;
            if (const auto found = findText(editor.xml(s.part), place.text, strings)) {
                sheet = &s;
                std::tie(column, row) = *found;
                break;
            }
        }
        if (!sheet)
            placeNotFound(index, QStringLiteral("'%1': 「%2」と表示されたセルがありません").arg(place.given, place.text));
    }
    // This matters for cell places, as the text search has already passed over sheets without a
    // part. The result refers into `sheets`, which the caller must keep alive and unchanged.
    if (!editor.exists(sheet->part))
        editor.package().fail(QStringLiteral("%1 がありません").arg(sheet->part));
    return *sheet;
}

// The picture's anchor: at its top-left cell, `x`, `y` and `side` in EMU.
QString anchorXml(XmlPart &drawingXml, const SheetGrid &grid, double x, double y, qint64 side, int id,
                  const QString &imageId, const OfficeSeal &seal) {
    // An existing drawing may use other prefixes for these namespaces, so they are looked up in
    // the drawing the anchor will join.
    const std::map<QString, QString> prefixes = {
        {QStringLiteral("xdr"), drawingXml.prefixFor(kSheetDrawingNs, QStringLiteral("xdr"))},
        {QStringLiteral("a"), drawingXml.prefixFor(ns::kDrawingMain, QStringLiteral("a"))},
        {QStringLiteral("r"), drawingXml.prefixFor(ns::kRelationships, QStringLiteral("r"))}};
    // The prefixes are replaced while the placeholders are still open, so a name or description
    // containing "xdr:" is not altered. The single arg call then fills all eight values at once;
    // in a chain of calls, a "%4" inside the seal's name would be taken for a placeholder. The
    // mark for %8 arrives after the replacement and therefore gets its prefix directly. `side` is
    // used for width and height alike, in the anchor and in the picture's own transform.
    return withPrefixes(QStringLiteral("<xdr:oneCellAnchor>") + marker(QStringLiteral("from"), grid.columnAt(x), grid.rowAt(y)) +
                            QStringLiteral("<xdr:ext cx=\"%7\" cy=\"%7\"/>") +
                            QStringLiteral("<xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"%1\" name=\"%2\" descr=\"%3\">%8</xdr:cNvPr>"
                                           "<xdr:cNvPicPr><a:picLocks noChangeAspect=\"1\"/></xdr:cNvPicPr></xdr:nvPicPr>"
                                           "<xdr:blipFill><a:blip r:embed=\"%4\"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill>"
                                           "<xdr:spPr><a:xfrm><a:off x=\"%5\" y=\"%6\"/><a:ext cx=\"%7\" cy=\"%7\"/></a:xfrm>"
                                           "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></xdr:spPr></xdr:pic>"
                                           "<xdr:clientData/></xdr:oneCellAnchor>"),
                        prefixes)
        .arg(QString::number(id), escaped(seal.name), escaped(seal.description), imageId, QString::number(std::llround(x)),
             QString::number(std::llround(y)), QString::number(side), sealMarkXml(seal, prefixes.at(QStringLiteral("a"))));
}

} // namespace

void placeInWorkbook(PartEditor &editor, const QString &workbookPart, const std::vector<OfficePlace> &places,
                     const OfficeSeal &seal) {
    // Stays unchanged for the whole run, because sheetOfPlace returns references into it.
    const std::vector<Sheet> sheets = sheetsOf(editor, workbookPart);
    const QStringList strings = sharedStrings(editor, workbookPart);
    QString picture; // one media part for every place
    std::map<QString, QString> drawings; // sheet part -> its drawing part
    std::map<QString, int> nextIds;      // drawing part -> the next picture id

    for (size_t i = 0; i < places.size(); ++i) {
        int column = 0, row = 0;
        const Sheet &sheet = sheetOfPlace(editor, sheets, strings, places[i], int(i), column, row);
        const XmlPart &sheetXml = editor.xml(sheet.part);
        // The grid copies the sizes it needs, so adding a drawing element to the sheet further
        // down does not affect it.
        const SheetGrid grid(sheetXml);
        const Range range = rangeOf(sheetXml, column, row);
        // The right edge of the last column is the left edge of the next one, hence the + 1; rows
        // work alike.
        const double left = grid.columnLeft(range.firstColumn), right = grid.columnLeft(range.lastColumn + 1);
        const double top = grid.rowTop(range.firstRow), bottom = grid.rowTop(range.lastRow + 1);
        const qint64 side = emu(seal.sideMm);
        // Centres the seal on the range. For B2:C3 with default columns of 609,600 EMU and a 10 mm
        // seal (360,000), x is (609,600 + 1,828,800 - 360,000) / 2 = 1,039,200, which is column 1
        // with an offset of 429,600. A seal larger than its cell sticks out evenly on both sides,
        // except at the sheet's top and left edges, where the position stops at 0.
        const double x = std::max(0.0, (left + right - double(side)) / 2), y = std::max(0.0, (top + bottom - double(side)) / 2);

        // Waits until a place has been found, so a first place that fails adds no picture.
        if (picture.isEmpty())
            picture = addSealPicture(editor, QStringLiteral("xl/media"), seal);
        auto drawing = drawings.find(sheet.part);
        // Several places on one sheet share its drawing, which is looked up or created at the
        // first of them.
        if (drawing == drawings.end())
            drawing = drawings.emplace(sheet.part, drawingOf(editor, sheet.part)).first;
        const QString &drawingPart = drawing->second;
        // Picture relationships belong to the drawing part, not to the sheet, because the blip
        // that quotes the id is in the drawing.
        const QString imageId = editor.relate(drawingPart, ns::kImageRelationship, picture);
        XmlPart &drawingXml = editor.xml(drawingPart);
        auto nextId = nextIds.find(drawingPart);
        // Ids must be unique within a drawing. The highest is read once and then counted on: if it
        // is 4, the seals get 5, 6 and so on.
        if (nextId == nextIds.end())
            nextId = nextIds.emplace(drawingPart, highestId(drawingXml, kSheetDrawingNs, QStringLiteral("cNvPr")) + 1).first;
        // Later anchors are drawn over earlier ones, so at the end of the drawing the seal lies on
        // top of what was there.
        drawingXml.appendChild(drawingXml.root(), anchorXml(drawingXml, grid, x, y, side, nextId->second++, imageId, seal));
    }
}

namespace {

// A missing element and a text that is no whole number both count as 0.
qint64 number(const XmlPart &part, int parent, const QString &namespaceUri, const QString &name) {
    const int e = part.firstChild(parent, namespaceUri, name);
    return e >= 0 ? part.allText(e).trimmed().toLongLong() : 0;
}

// A marker's place on the sheet, in EMU.
QPointF markerPoint(const XmlPart &drawing, int marker, const SheetGrid &grid) {
    // Limits the index to the sheet's 16,384 columns before narrowing to int, so a huge value in
    // the file cannot wrap round to another column. The row below gets the same treatment.
    const int column = int(std::clamp<qint64>(number(drawing, marker, kSheetDrawingNs, QStringLiteral("col")), 0, 16383));
    const int row = int(std::clamp<qint64>(number(drawing, marker, kSheetDrawingNs, QStringLiteral("row")), 0, 1048575));
    // The reverse of columnAt and rowAt: column 1 with an offset of 429,600 on default columns is
    // 609,600 + 429,600 = 1,039,200 EMU.
    return {grid.columnLeft(column) + double(number(drawing, marker, kSheetDrawingNs, QStringLiteral("colOff"))),
            grid.rowTop(row) + double(number(drawing, marker, kSheetDrawingNs, QStringLiteral("rowOff")))};
}

// Without an element the size is invalid, and with missing attributes it is 0 by 0. The check on a
// picture's own size in picturesInWorkbook turns both away.
QSizeF extentOf(const XmlPart &drawing, int ext) {
    return ext < 0 ? QSizeF() : QSizeF(drawing.attribute(ext, QStringLiteral("cx")).toDouble(), drawing.attribute(ext, QStringLiteral("cy")).toDouble());
}

// The anchor's box on the sheet, in EMU: where the picture is shown.
QRectF anchorBox(const XmlPart &drawing, int anchor, const SheetGrid &grid) {
    const QString &kind = drawing.element(anchor).name;
    const int from = drawing.firstChild(anchor, kSheetDrawingNs, QStringLiteral("from"));
    // This kind has no size of its own: the box spans two markers, so it depends on the grid's
    // column widths. It is normalized because an end marker before the start would give a negative
    // size.
    if (kind == QLatin1String("twoCellAnchor")) {
        const int to = drawing.firstChild(anchor, kSheetDrawingNs, QStringLiteral("to"));
        if (from >= 0 && to >= 0)
            return QRectF(markerPoint(drawing, from, grid), markerPoint(drawing, to, grid)).normalized();
        return {};
    }
    const QSizeF size = extentOf(drawing, drawing.firstChild(anchor, kSheetDrawingNs, QStringLiteral("ext")));
    if (kind == QLatin1String("oneCellAnchor"))
        return from >= 0 ? QRectF(markerPoint(drawing, from, grid), size) : QRectF();
    // An absolute anchor is left, as the caller admits three kinds. Its position is already a
    // distance from the sheet's corner and needs no grid.
    const int position = drawing.firstChild(anchor, kSheetDrawingNs, QStringLiteral("pos"));
    return position >= 0 ? QRectF(QPointF(drawing.attribute(position, QStringLiteral("x")).toDouble(),
                                          drawing.attribute(position, QStringLiteral("y")).toDouble()),
                                  size)
                         : QRectF();
}

} // namespace

std::vector<OfficePicture> picturesInWorkbook(PartEditor &editor, const QString &workbookPart) {
    std::vector<OfficePicture> pictures;
    for (const Sheet &sheet : sheetsOf(editor, workbookPart)) {
        // Listing is more lenient than stamping: a sheet whose part or drawing is missing is
        // skipped and the rest are still listed. Hidden sheets are listed too.
        if (!editor.exists(sheet.part))
            continue;
        const XmlPart &sheetXml = editor.xml(sheet.part);
        const int drawingElement = sheetXml.firstChild(sheetXml.root(), kMainNs, QStringLiteral("drawing"));
        if (drawingElement < 0)
            continue;
        const QString drawingPart =
            editor.relatedPartById(sheet.part, sheetXml.attribute(drawingElement, ns::kRelationships, QStringLiteral("id")));
        if (drawingPart.isEmpty() || !editor.exists(drawingPart))
            continue;
        const SheetGrid grid(sheetXml);
        const XmlPart &drawing = editor.xml(drawingPart);
        for (const int anchor : drawing.element(drawing.root()).children) {
            const QString &kind = drawing.element(anchor).name;
            // The drawing's root can have other children, and anchorBox would treat an unknown
            // kind as an absolute anchor, so everything else is dropped here.
            if (drawing.element(anchor).namespaceUri != kSheetDrawingNs ||
                (kind != QLatin1String("oneCellAnchor") && kind != QLatin1String("twoCellAnchor") &&
                 kind != QLatin1String("absoluteAnchor")))
                continue;
            const QRectF box = anchorBox(drawing, anchor, grid);
            // Pictures in a group are listed at the group's place.
            for (const int pic : drawing.descendantsNamed(anchor, kSheetDrawingNs, QStringLiteral("pic"))) {
                const int nonVisual = drawing.firstChild(pic, kSheetDrawingNs, QStringLiteral("nvPicPr"));
                // An index of -1 means not found and is carried along. Such a picture is still
                // listed with its place and size, but without words.
                const int properties = nonVisual >= 0 ? drawing.firstChild(nonVisual, kSheetDrawingNs, QStringLiteral("cNvPr")) : -1;
                // The picture's own size, when it says it: the cells a
                // two-cell anchor spans are as wide as the fonts of the
                // program that wrote it made them.
                const int shape = drawing.firstChild(pic, kSheetDrawingNs, QStringLiteral("spPr"));
                // The shape properties are in the sheet drawing's namespace, but the transform
                // inside them is in DrawingML's main one.
                const int transform = shape >= 0 ? drawing.firstChild(shape, ns::kDrawingMain, QStringLiteral("xfrm")) : -1;
                const QSizeF own = extentOf(drawing, transform >= 0 ? drawing.firstChild(transform, ns::kDrawingMain, QStringLiteral("ext")) : -1);
                // The position still comes from the anchor; the picture's own size replaces just
                // the width and height, and the anchor's box serves when that size is missing or
                // empty.
                const QRectF shown = own.isValid() && !own.isEmpty() ? QRectF(box.topLeft(), own) : box;
                OfficePicture picture;
                picture.place = sheet.name;
                // From EMU to millimetres: the 10 mm seal at x = 1,039,200 has its centre at
                // 1,219,200, or about 33.87 mm from the sheet's left edge.
                picture.centreMm = shown.center() / kEmuPerMm;
                picture.sizeMm = shown.size() / kEmuPerMm;
                if (properties >= 0) {
                    // Author and date are filled in for a picture with a seal's mark; any other
                    // picture gets just its words.
                    if (const std::optional<SealMark> mark = sealMarkOf(drawing, properties)) {
                        picture.ours = true;
                        picture.author = mark->author;
                        picture.date = mark->date;
                        picture.contents = mark->says;
                    } else {
                        picture.contents = pictureWords(drawing, properties);
                    }
                }
                pictures.push_back(picture);
            }
        }
    }
    return pictures;
}

} // namespace office
