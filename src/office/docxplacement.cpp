/*
 * Puts the seal into a Word document's XML and reads back the pictures the document holds. To
 * place one, findText walks the body's paragraphs to the run where the wanted text starts,
 * verticalPosition chooses how the anchor sits, and a new run with the drawing goes in right after
 * that run. The picture itself is stored and related once, when the first place is found, and
 * later seals of the same call share its id. Reading goes the other way: it numbers the
 * paragraphs, visits the drawings outside text boxes, and tells the program's own seals from other
 * pictures by their mark. Both ways leave out what stands in a text box, so a paragraph's number
 * and the search agree on which paragraphs count.
 */
#include "placement.h"

// Seals in a Word document: a floating picture in front of the text,
// anchored in the paragraph where the text stands. Without laying the
// document out, its place is what the anchor's own alignment can say: centred
// across the text column (in a table, the cell) and on the text's line; in a
// table cell of known height with the text in its first paragraph at the
// cell's top, on the middle of the cell.
namespace office {

namespace {

const QString kWordNs = QStringLiteral("http://schemas.openxmlformats.org/wordprocessingml/2006/main");
const QString kWordDrawingNs = QStringLiteral("http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing");

// A twip is 1/1440 inch and an inch has 914400 EMU, so 914400 / 1440 = 635.
constexpr double kEmuPerTwip = 635;

// Element numbers in the document part, not positions in the text. The paragraph decides the
// vertical position, the run is where the seal is inserted.
struct Found {
    int paragraph = -1;
    int run = -1; // where the text starts
};

// Looks only at ancestors, so an element of that name is not inside itself. The name has to be in
// Word's main namespace to count.
bool inside(const XmlPart &part, int element, const QString &name) {
    for (int p = part.element(element).parent; p >= 0; p = part.element(p).parent)
        if (part.element(p).name == name && part.element(p).namespaceUri == kWordNs)
            return true;
    return false;
}

// The run's text as shown: its w:t, not deleted text or field codes.
QString runText(const XmlPart &doc, int run) {
    QString text;
    // Only direct children are read. A tab counts as one character and other elements, a line
    // break among them, as none: "a", a break and "b" read as "ab".
    for (const int child : doc.element(run).children) {
        const XmlPart::Element &e = doc.element(child);
        if (e.namespaceUri != kWordNs)
            continue;
        if (e.name == QLatin1String("t"))
            text += e.text;
        else if (e.name == QLatin1String("tab"))
            text += QLatin1Char('\t');
    }
    return text;
}

// The first paragraph whose text holds `text` (also across the runs Word
// splits text into), and the run where it starts.
std::optional<Found> findText(const XmlPart &doc, int body, const QString &text) {
    for (const int paragraph : doc.descendantsNamed(body, kWordNs, QStringLiteral("p"))) {
        // A text box's paragraphs cannot hold a floating picture.
        if (inside(doc, paragraph, QStringLiteral("txbxContent")))
            continue;
        QString shown;
        // Lets an offset in the joined text be traced back to its run, for a word may be split
        // over several.
        std::vector<std::pair<qsizetype, int>> starts; // where each run's text starts in `shown`
        for (const int run : doc.descendantsNamed(paragraph, kWordNs, QStringLiteral("r"))) {
            if (inside(doc, run, QStringLiteral("txbxContent")))
                continue;
            // The start is noted before the run's text is added. Runs "ab", "" and "cd" give the
            // starts 0, 2 and 2.
            starts.emplace_back(shown.size(), run);
            shown += runText(doc, run);
        }
        const qsizetype at = shown.indexOf(text);
        if (at < 0)
            continue;
        // The last run with text that starts at or before the match holds its first character.
        // With runs "ab" and "cd", "bc" is found at 1: the first run starts at 0 and qualifies,
        // the second starts at 2 and does not, so the seal follows "ab".
        int run = starts.front().second;
        for (const auto &[start, r] : starts)
            if (start <= at && runText(doc, r).size() > 0)
                run = r;
        return Found{paragraph, run};
    }
    return std::nullopt;
}

// Climbs from the parent and stops at the nearest match, so in a nested table this is the inner
// cell or row. Gives -1 when there is none.
int ancestorNamed(const XmlPart &doc, int element, const QString &name) {
    for (int p = doc.element(element).parent; p >= 0; p = doc.element(p).parent)
        if (doc.element(p).name == name && doc.element(p).namespaceUri == kWordNs)
            return p;
    return -1;
}

// The vertical position: the cell's middle, when it can be known, else the line's.
QString verticalPosition(const XmlPart &doc, const Found &found, qint64 side) {
    // The fallback for whatever keeps the cell's middle from being worked out: Word itself then
    // centres the seal on the line of its anchor.
    const QString onLine = QStringLiteral("<wp:positionV relativeFrom=\"line\"><wp:align>center</wp:align></wp:positionV>");
    const int cell = ancestorNamed(doc, found.paragraph, QStringLiteral("tc"));
    // The offset below counts from the paragraph's top, which tells where the cell's top is only
    // for the cell's first paragraph. A paragraph that is not a direct child of the cell stays on
    // the line too.
    if (cell < 0 || doc.firstChild(cell, kWordNs, QStringLiteral("p")) != found.paragraph)
        return onLine;
    const int properties = doc.firstChild(cell, kWordNs, QStringLiteral("tcPr"));
    const int alignment = properties >= 0 ? doc.firstChild(properties, kWordNs, QStringLiteral("vAlign")) : -1;
    // No vAlign means top, Word's default. With any other alignment the paragraph's top depends on
    // the layout, which is not known here.
    if (alignment >= 0 && doc.attribute(alignment, kWordNs, QStringLiteral("val")) != QLatin1String("top"))
        return onLine;
    const int row = ancestorNamed(doc, cell, QStringLiteral("tr"));
    const int rowProperties = row >= 0 ? doc.firstChild(row, kWordNs, QStringLiteral("trPr")) : -1;
    const int height = rowProperties >= 0 ? doc.firstChild(rowProperties, kWordNs, QStringLiteral("trHeight")) : -1;
    bool ok = false;
    // The flag stays false when the row gives no height or one that is not a number, and the seal
    // then goes on the line.
    const double twips = height >= 0 ? doc.attribute(height, kWordNs, QStringLiteral("val")).toDouble(&ok) : 0;
    if (!ok || twips <= 0)
        return onLine;
    // Half the row less half the seal. A row of 1000 twips is 635000 EMU, so a seal of 648000 EMU
    // gets 317500 - 324000 = -6500: negative when the seal is taller than the row, so that it
    // sticks out equally above and below.
    const qint64 offset = std::llround(twips * kEmuPerTwip / 2 - double(side) / 2);
    return QStringLiteral("<wp:positionV relativeFrom=\"paragraph\"><wp:posOffset>%1</wp:posOffset></wp:positionV>").arg(offset);
}

} // namespace

// Handles the places in order and stops at the first whose text is missing. The lines after fail
// and placeNotFound use what was looked up, so neither may return.
void placeInDocument(PartEditor &editor, const QString &documentPart, const std::vector<OfficePlace> &places,
                     const OfficeSeal &seal) {
    XmlPart &doc = editor.xml(documentPart);
    const int body = doc.firstChild(doc.root(), kWordNs, QStringLiteral("body"));
    if (body < 0)
        editor.package().fail(QStringLiteral("%1 に本文がありません").arg(documentPart));
    // One id serves both the docPr and the cNvPr of a seal, so it has to be above the highest of
    // either kind: with 4 and 7 in the document the first seal gets 8, the next 9.
    int nextId = std::max(highestId(doc, kWordDrawingNs, QStringLiteral("docPr")), highestId(doc, ns::kPicture, QStringLiteral("cNvPr"))) + 1;
    QString imageId;
    // The markup below is written with w:, wp: and r:, while a document may bind these namespaces
    // to other prefixes. withPrefixes puts in the ones collected here.
    const std::map<QString, QString> prefixes = {{QStringLiteral("w"), doc.prefixFor(kWordNs, QStringLiteral("w"))},
                                                 {QStringLiteral("wp"), doc.prefixFor(kWordDrawingNs, QStringLiteral("wp"))},
                                                 {QStringLiteral("r"), doc.prefixFor(ns::kRelationships, QStringLiteral("r"))}};
    const qint64 side = emu(seal.sideMm);
    for (size_t i = 0; i < places.size(); ++i) {
        const OfficePlace &place = places[i];
        // The body's number is taken once and used again after earlier seals went in, so
        // insertAfter must leave it valid. The inserted runs hold no w:t, so they add nothing to
        // the text searched.
        const std::optional<Found> found = findText(doc, body, place.text);
        if (!found)
            placeNotFound(int(i), QStringLiteral("'%1': 文書に「%2」がありません").arg(place.given, place.text));
        // Done once a text is found, and only the first time: the seals share one picture part and
        // one relationship.
        if (imageId.isEmpty())
            imageId = editor.relate(documentPart, ns::kImageRelationship, addSealPicture(editor, QStringLiteral("word/media"), seal));
        const int id = nextId++;
        // a: and pic: declared where they are used, as Word writes them.
        const QString run =
            withPrefixes(
                QStringLiteral(
                    "<w:r><w:drawing><wp:anchor distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\" simplePos=\"0\" "
                    "relativeHeight=\"%1\" behindDoc=\"0\" locked=\"0\" layoutInCell=\"1\" allowOverlap=\"1\">"
                    "<wp:simplePos x=\"0\" y=\"0\"/>"
                    "<wp:positionH relativeFrom=\"column\"><wp:align>center</wp:align></wp:positionH>") +
                    verticalPosition(doc, *found, side) +
                    QStringLiteral(
                        "<wp:extent cx=\"%2\" cy=\"%2\"/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/><wp:wrapNone/>"
                        "<wp:docPr id=\"%3\" name=\"%4\" descr=\"%5\"/>"
                        "<wp:cNvGraphicFramePr><a:graphicFrameLocks xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                        "noChangeAspect=\"1\"/></wp:cNvGraphicFramePr>"
                        "<a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
                        "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
                        "<pic:pic xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
                        "<pic:nvPicPr><pic:cNvPr id=\"%3\" name=\"%4\" descr=\"%5\">%7</pic:cNvPr><pic:cNvPicPr/></pic:nvPicPr>"
                        "<pic:blipFill><a:blip r:embed=\"%6\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>"
                        "<pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"%2\" cy=\"%2\"/></a:xfrm>"
                        "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic>"
                        "</wp:anchor></w:drawing></w:r>"),
                prefixes)
                // Above what the document had: each later seal on top of the earlier ones.
                .arg(QString::number(251659264 + id), QString::number(side), QString::number(id), escaped(seal.name),
                     escaped(seal.description), imageId, sealMarkXml(seal, QStringLiteral("a")));
        doc.insertAfter(found->run, run);
    }
}

// Gives one entry for a picture, not for a drawing, in the order the drawings are found.
std::vector<OfficePicture> picturesInDocument(PartEditor &editor, const QString &documentPart) {
    const XmlPart &doc = editor.xml(documentPart);
    const int body = doc.firstChild(doc.root(), kWordNs, QStringLiteral("body"));
    if (body < 0)
        editor.package().fail(QStringLiteral("%1 に本文がありません").arg(documentPart));
    // Paragraphs numbered as --at text: finds them: the body's and its tables', not those of text boxes.
    std::map<int, int> numbers;
    // The map's size is the counter: the first paragraph gets 1, and one in a text box is passed
    // over without using up a number.
    for (const int paragraph : doc.descendantsNamed(body, kWordNs, QStringLiteral("p")))
        if (!inside(doc, paragraph, QStringLiteral("txbxContent")))
            numbers.emplace(paragraph, int(numbers.size()) + 1);
    std::vector<OfficePicture> pictures;
    for (const int drawing : doc.descendantsNamed(body, kWordNs, QStringLiteral("drawing"))) {
        if (inside(doc, drawing, QStringLiteral("txbxContent")))
            continue;
        const int paragraph = ancestorNamed(doc, drawing, QStringLiteral("p"));
        for (const int placed : doc.element(drawing).children) {
            const XmlPart::Element &e = doc.element(placed);
            if (e.namespaceUri != kWordDrawingNs || (e.name != QLatin1String("anchor") && e.name != QLatin1String("inline")))
                continue;
            // A drawing can group several pictures; they share the place and the size of the whole
            // drawing. One without a picture, such as a chart, gives no entry.
            for (const int pic : doc.descendantsNamed(placed, ns::kPicture, QStringLiteral("pic"))) {
                const int nonVisual = doc.firstChild(pic, ns::kPicture, QStringLiteral("nvPicPr"));
                const int properties = nonVisual >= 0 ? doc.firstChild(nonVisual, ns::kPicture, QStringLiteral("cNvPr")) : -1;
                const int docProperties = doc.firstChild(placed, kWordDrawingNs, QStringLiteral("docPr"));
                const int extent = doc.firstChild(placed, kWordDrawingNs, QStringLiteral("extent"));
                OfficePicture picture;
                // A drawing without a numbered paragraph above it keeps an empty place.
                const auto number = numbers.find(paragraph);
                picture.place = number != numbers.end() ? QString::number(number->second) : QString();
                if (extent >= 0)
                    picture.sizeMm = QSizeF(doc.attribute(extent, QStringLiteral("cx")).toDouble(),
                                            doc.attribute(extent, QStringLiteral("cy")).toDouble()) / kEmuPerMm;
                // The picture's own properties come first, as placeInDocument puts the mark there;
                // the drawing's properties are asked only when that gives none.
                std::optional<SealMark> mark = properties >= 0 ? sealMarkOf(doc, properties) : std::nullopt;
                if (!mark && docProperties >= 0)
                    mark = sealMarkOf(doc, docProperties);
                if (mark) {
                    picture.ours = true;
                    picture.author = mark->author;
                    picture.date = mark->date;
                    picture.contents = mark->says;
                } else {
                    // Not one of the program's seals: told by the words of the drawing's
                    // properties, or the picture's when the drawing has none.
                    picture.contents = docProperties >= 0 ? pictureWords(doc, docProperties)
                                       : properties >= 0  ? pictureWords(doc, properties)
                                                          : QString();
                }
                pictures.push_back(picture);
            }
        }
    }
    return pictures;
}

} // namespace office
