/*
 * Puts the seal into an OpenDocument text and lists the pictures such a text holds. Placing first
 * turns away protected documents, other document types and cell addresses, then looks up the
 * paragraph of each place and puts a frame at its start. The first place found also brings in the
 * picture file, its manifest entry and a graphic style, which the other seals of the call share.
 * The changed content.xml and manifest are written back after the last place, so a text that is
 * not found leaves both parts unwritten. Listing counts paragraphs by the rules of the search and
 * recognises the program's seals by the description placing gave them.
 */
#include "placement.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>

// Seals in an OpenDocument text: a frame anchored at a character of the
// paragraph where the text stands, in front of the text, centred across the
// paragraph (in a table, the cell) and on its line, as the Word placement
// does; the picture in Pictures/ and named in the manifest.
namespace office {

namespace {

const QString kOfficeNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:office:1.0");
const QString kTextNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:text:1.0");
const QString kDrawNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:drawing:1.0");
const QString kStyleNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:style:1.0");
const QString kSvgNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0");
const QString kFoNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0");
const QString kXlinkNs = QStringLiteral("http://www.w3.org/1999/xlink");
const QString kManifestNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:manifest:1.0");
const QString kManifestPart = QStringLiteral("META-INF/manifest.xml");
// Compared as a whole, so a text template, whose type goes on with "-template", is not taken for a
// text document.
const QByteArray kTextMimeType("application/vnd.oasis.opendocument.text");

// A paragraph of a frame, a note or a comment cannot hold the seal's frame where it is seen.
bool inAsideText(const XmlPart &part, int element) {
    // Starts at the parent, so a frame does not count as inside itself. The listing relies on
    // this: a frame in the body passes, one within another frame does not.
    for (int p = part.element(element).parent; p >= 0; p = part.element(p).parent) {
        const XmlPart::Element &e = part.element(p);
        if ((e.namespaceUri == kDrawNs && e.name == QLatin1String("frame")) ||
            (e.namespaceUri == kTextNs && e.name == QLatin1String("note")) ||
            (e.namespaceUri == kOfficeNs && e.name == QLatin1String("annotation")))
            return true;
    }
    return false;
}

// The text's first paragraph or heading, in document order.
int findParagraph(const XmlPart &content, int text, const QString &wanted) {
    // Paragraphs and headings are different elements and come as two lists. Joined and sorted by
    // number they are in reading order: paragraphs 12 and 40 with heading 25 become 12, 25, 40.
    // Unsorted, a heading would be tried only after all the paragraphs.
    std::vector<int> paragraphs = content.descendantsNamed(text, kTextNs, QStringLiteral("p"));
    const std::vector<int> headings = content.descendantsNamed(text, kTextNs, QStringLiteral("h"));
    paragraphs.insert(paragraphs.end(), headings.begin(), headings.end());
    std::sort(paragraphs.begin(), paragraphs.end()); // elements are numbered in document order
    for (const int paragraph : paragraphs)
        if (!inAsideText(content, paragraph) && content.allText(paragraph).contains(wanted))
            return paragraph;
    return -1;
}

// The first free name counting from 1: when a document already has SealdaySeal1, the next is
// SealdaySeal2. Names are gathered from the whole content part, wherever the style stands.
QString freeName(const XmlPart &content, const QString &prefix) {
    QStringList taken;
    for (const XmlPart::Element &e : content.elements())
        if (e.namespaceUri == kStyleNs && e.name == QLatin1String("style"))
            taken << e.attributes.value(kStyleNs, QStringLiteral("name")).toString();
    for (int n = 1;; ++n)
        if (!taken.contains(prefix + QString::number(n)))
            return prefix + QString::number(n);
}

int highestZIndex(const XmlPart &content) {
    // Stays -1 when nothing has a z-index, so that the first seal gets 0. A value that is not a
    // number counts as 0.
    int highest = -1;
    for (const XmlPart::Element &e : content.elements())
        if (e.attributes.hasAttribute(kDrawNs, QStringLiteral("z-index")))
            highest = std::max(highest, e.attributes.value(kDrawNs, QStringLiteral("z-index")).toInt());
    return highest;
}

} // namespace

// An Office Open XML package has [Content_Types].xml, so a file with both parts is not treated as
// OpenDocument.
bool isOpenDocument(const Package &package) {
    return package.contains(QStringLiteral("mimetype")) && !package.contains(QStringLiteral("[Content_Types].xml"));
}

void placeInOpenDocument(Package &package, const std::vector<OfficePlace> &places, const OfficeSeal &seal) {
    const QString shown = QDir::toNativeSeparators(package.fileName());
    const QByteArray mimeType = package.read(QStringLiteral("mimetype")).trimmed();
    // The manifest tells of encryption while the encrypted parts cannot be read as XML, so it is
    // looked at before content.xml. It also comes before the type check, so a protected document
    // of another type is reported as protected.
    XmlPart manifest = package.readXml(kManifestPart);
    if (!manifest.descendantsNamed(manifest.root(), kManifestNs, QStringLiteral("encryption-data")).empty())
        throw OfficeProblem(OfficeProblem::Kind::Protected,
                            QStringLiteral("%1 はパスワードで保護された文書のため、押印できません。保護を外して保存した文書に押印してください")
                                .arg(shown));
    if (mimeType != kTextMimeType)
        package.fail(QStringLiteral("OpenDocument のテキスト文書（.odt）ではありません（%1）").arg(QString::fromUtf8(mimeType)));
    // Goes through all the places before anything is changed, so a cell address at the end of the
    // list is refused before the first seal goes in.
    for (size_t i = 0; i < places.size(); ++i)
        if (places[i].kind == OfficePlace::Kind::Cell)
            placeNotFound(int(i), QStringLiteral("'%1': テキスト文書にはセルの番地がありません（text:文字 で位置を指定してください）")
                                      .arg(places[i].given));

    XmlPart content = package.readXml(QStringLiteral("content.xml"));
    // The numbers of the body, the text and later the paragraph are used again after elements were
    // added, so the edits to this part must leave them valid.
    const int body = content.firstChild(content.root(), kOfficeNs, QStringLiteral("body"));
    const int text = body >= 0 ? content.firstChild(body, kOfficeNs, QStringLiteral("text")) : -1;
    if (text < 0)
        package.fail(QStringLiteral("content.xml に本文がありません"));
    // The markup below uses the customary prefixes; withPrefixes replaces them by those the
    // document has for the same namespaces.
    const std::map<QString, QString> prefixes = {
        {QStringLiteral("office"), content.prefixFor(kOfficeNs, QStringLiteral("office"))},
        {QStringLiteral("text"), content.prefixFor(kTextNs, QStringLiteral("text"))},
        {QStringLiteral("draw"), content.prefixFor(kDrawNs, QStringLiteral("draw"))},
        {QStringLiteral("style"), content.prefixFor(kStyleNs, QStringLiteral("style"))},
        {QStringLiteral("svg"), content.prefixFor(kSvgNs, QStringLiteral("svg"))},
        {QStringLiteral("fo"), content.prefixFor(kFoNs, QStringLiteral("fo"))},
        {QStringLiteral("xlink"), content.prefixFor(kXlinkNs, QStringLiteral("xlink"))}};

    QString picture, style;
    // Above whatever the document had, and counted up with each seal, so a later one lies over an
    // earlier one.
    int zIndex = highestZIndex(content) + 1;
    for (size_t i = 0; i < places.size(); ++i) {
        // placeNotFound may not return, as the number is used as a paragraph from here on.
        const int paragraph = findParagraph(content, text, places[i].text);
        if (paragraph < 0)
            placeNotFound(int(i), QStringLiteral("'%1': 文書に「%2」がありません").arg(places[i].given, places[i].text));
        // An empty name means that no place was found yet. What the seals share is made here once,
        // and not at all when the first text is missing.
        if (picture.isEmpty()) {
            picture = freePartName(package.names(), QStringLiteral("Pictures/sealday"), QStringLiteral(".png"));
            package.write(picture, seal.png, false);
            // The element's name and the attributes' prefix are asked for separately: an element
            // may stand in a default namespace without a prefix, but an attribute without one
            // belongs to no namespace.
            manifest.appendChild(manifest.root(),
                                 QStringLiteral("<%1 %2:full-path=\"%3\" %2:media-type=\"image/png\"/>")
                                     .arg(manifest.nameIn(kManifestNs, QStringLiteral("manifest"), QStringLiteral("file-entry")),
                                          manifest.prefixFor(kManifestNs, QStringLiteral("manifest")), escaped(picture)));
            // In front of the text, which runs through it, as a stamp on paper.
            style = freeName(content, QStringLiteral("SealdaySeal"));
            // Replaces the prefixes before the style's name goes in. The seal's wrapping and
            // alignment are in this style, and the frames only refer to it by name.
            const QString styleXml = withPrefixes(
                QStringLiteral("<style:style style:name=\"%1\" style:family=\"graphic\"><style:graphic-properties "
                               "style:wrap=\"run-through\" style:run-through=\"foreground\" style:vertical-pos=\"middle\" "
                               "style:vertical-rel=\"line\" style:horizontal-pos=\"center\" style:horizontal-rel=\"paragraph\" "
                               "fo:padding=\"0mm\" fo:border=\"none\" style:mirror=\"none\"/></style:style>"),
                prefixes)
                .arg(style);
            // The style has to be in the content part's automatic styles. A document without that
            // element gets one just before the body, where the format's order of elements wants
            // it.
            const int automatic = content.firstChild(content.root(), kOfficeNs, QStringLiteral("automatic-styles"));
            if (automatic >= 0)
                content.appendChild(automatic, styleXml);
            else
                content.insertBefore(body, withPrefixes(QStringLiteral("<office:automatic-styles>%1</office:automatic-styles>"), prefixes)
                                               .arg(styleXml));
        }
        // QString::number writes a decimal point whatever the locale, as the format needs: 18.386
        // becomes "18.386mm", which lengthInMm reads back.
        const QString side = QString::number(seal.sideMm, 'f', 3) + QStringLiteral("mm");
        // The frame comes first in the paragraph and is anchored at that character, so the line it
        // is centred on is the paragraph's first. Its title and description hold the seal's name
        // and description; the listing reads the mark from the description. All values go in by
        // one arg call, so a "%" in a name is not taken for a placeholder.
        content.prependChild(
            paragraph,
            withPrefixes(QStringLiteral("<draw:frame draw:style-name=\"%1\" draw:name=\"%2\" text:anchor-type=\"char\" "
                                        "svg:width=\"%3\" svg:height=\"%3\" draw:z-index=\"%4\">"
                                        "<draw:image xlink:href=\"%5\" xlink:type=\"simple\" xlink:show=\"embed\" xlink:actuate=\"onLoad\"/>"
                                        "<svg:title>%2</svg:title><svg:desc>%6</svg:desc></draw:frame>"),
                         prefixes)
                .arg(style, escaped(seal.name), side, QString::number(zIndex++), escaped(picture), escaped(seal.description)));
    }
    package.write(QStringLiteral("content.xml"), content.bytes());
    package.write(kManifestPart, manifest.bytes());
}

namespace {

// An ODF length ("18.386mm", "1.1811in") in mm; 0 when it is none.
double lengthInMm(const QString &length) {
    // A number and one of six units with nothing between them: ".5in" is read, while "50%", "-1cm"
    // and "5.mm" give 0.
    static const QRegularExpression pattern(QStringLiteral("^([0-9]*\\.?[0-9]+)(mm|cm|in|pt|pc|px)$"));
    const QRegularExpressionMatch m = pattern.match(length.trimmed());
    if (!m.hasMatch())
        return 0;
    // Millimetres in one unit: a point is 1/72 inch, a pica 1/6 and a pixel 1/96, so "72pt" gives
    // 25.4. The lookup below throws for a unit it lacks, so a unit added to the pattern has to be
    // added here too.
    static const std::map<QString, double> mmPer = {{QStringLiteral("mm"), 1},         {QStringLiteral("cm"), 10},
                                                    {QStringLiteral("in"), 25.4},      {QStringLiteral("pt"), 25.4 / 72},
                                                    {QStringLiteral("pc"), 25.4 / 6}, {QStringLiteral("px"), 25.4 / 96}};
    return m.captured(1).toDouble() * mmPer.at(m.captured(2));
}

} // namespace

// Takes text documents only, like the placing, and changes nothing in the package.
std::vector<OfficePicture> picturesInOpenDocument(Package &package) {
    if (package.read(QStringLiteral("mimetype")).trimmed() != kTextMimeType)
        package.fail(QStringLiteral("OpenDocument のテキスト文書（.odt）ではありません"));
    const XmlPart content = package.readXml(QStringLiteral("content.xml"));
    const int body = content.firstChild(content.root(), kOfficeNs, QStringLiteral("body"));
    const int text = body >= 0 ? content.firstChild(body, kOfficeNs, QStringLiteral("text")) : -1;
    if (text < 0)
        package.fail(QStringLiteral("content.xml に本文がありません"));
    // Paragraphs numbered as --at text: finds them.
    std::vector<int> paragraphs = content.descendantsNamed(text, kTextNs, QStringLiteral("p"));
    // Joined and sorted just as findParagraph does it. The two have to stay alike, or the places
    // listed would not be the paragraphs the search means.
    const std::vector<int> headings = content.descendantsNamed(text, kTextNs, QStringLiteral("h"));
    paragraphs.insert(paragraphs.end(), headings.begin(), headings.end());
    std::sort(paragraphs.begin(), paragraphs.end());
    // From a paragraph's element number to its place, counted from 1. Those in frames, notes and
    // comments use up no number: elements 12, 31 and 40 with 31 in a note become 1 and 2.
    std::map<int, int> numbers;
    for (const int paragraph : paragraphs)
        if (!inAsideText(content, paragraph))
            numbers.emplace(paragraph, int(numbers.size()) + 1);
    std::vector<OfficePicture> pictures;
    for (const int frame : content.descendantsNamed(text, kDrawNs, QStringLiteral("frame"))) {
        // A frame can also hold a text box or an object; only one with an image directly in it is
        // listed.
        if (content.firstChild(frame, kDrawNs, QStringLiteral("image")) < 0 || inAsideText(content, frame))
            continue;
        OfficePicture picture;
        // Climbs to the nearest numbered paragraph, since the frame may stand deeper in it, in a
        // span or a link. A frame outside any paragraph, as one anchored to the page can be, keeps
        // an empty place.
        for (int p = content.element(frame).parent; p >= 0; p = content.element(p).parent)
            if (const auto number = numbers.find(p); number != numbers.end()) {
                picture.place = QString::number(number->second);
                break;
            }
        // A side that is missing or given as a percentage comes out as 0.
        picture.sizeMm = QSizeF(lengthInMm(content.attribute(frame, kSvgNs, QStringLiteral("width"))),
                                lengthInMm(content.attribute(frame, kSvgNs, QStringLiteral("height"))));
        const int desc = content.firstChild(frame, kSvgNs, QStringLiteral("desc"));
        const int title = content.firstChild(frame, kSvgNs, QStringLiteral("title"));
        const QString description = desc >= 0 ? content.allText(desc) : QString();
        // The description alone decides whether the seal is the program's own; the style and the
        // file name are not looked at.
        if (const std::optional<SealMark> mark = sealMarkOfDescription(description)) {
            picture.ours = true;
            picture.author = mark->author;
            picture.date = mark->date;
            picture.contents = mark->says;
        } else {
            // The first that is not empty of description and title, and else the frame's name.
            picture.contents = !description.isEmpty()                             ? description
                               : title >= 0 && !content.allText(title).isEmpty() ? content.allText(title)
                                                                                  : content.attribute(frame, kDrawNs, QStringLiteral("name"));
        }
        pictures.push_back(picture);
    }
    return pictures;
}

} // namespace office
