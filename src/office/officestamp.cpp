/*
 * Puts seal pictures into workbooks and text documents, and reads the pictures back with who
 * stamped them. Stamping keeps a fixed order: compound files are refused on the raw bytes, then
 * the zip is opened, signed packages are refused, and after that the kind of document decides
 * which placing code gets the work. For Excel and Word the edits gather in a PartEditor and reach
 * the package through writeChanges, which has to run before save; OpenDocument text is handled on
 * the package itself. Who stamped is recorded both in a picture's description and in an extension
 * element, and reading tries the element first.
 */
#include "officestamp.h"
#include "placement.h"

#include <QDir>
#include <QRegularExpression>

namespace office {

namespace {

const QString kOfficeDocumentType = ns::kRelationships + QStringLiteral("/officeDocument");
const QByteArray kCompoundFileMagic("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

// "C3", "$C$3" (full-width letters and digits too) as column and row from 0.
std::optional<std::pair<int, int>> parseCell(const QString &text) {
    // Three letters reach at most ZZZ, 18278, and seven digits at most 9999999, so neither number
    // can overflow an int before the range check below.
    static const QRegularExpression cell(QStringLiteral("^\\$?([A-Z]{1,3})\\$?([0-9]{1,7})$"));
    // Normalising comes first because it turns full-width letters, digits and spaces into the
    // plain ones that trimming and the pattern work on; upper-casing lets "c3" through.
    const QRegularExpressionMatch m = cell.match(text.normalized(QString::NormalizationForm_KC).trimmed().toUpper());
    if (!m.hasMatch())
        return std::nullopt;
    // Letters count in base 26 with A as 1 and no zero digit. "AB" gives 1, then 1 * 26 + 2 = 28,
    // and is returned as column 27 from 0.
    int column = 0;
    for (const QChar c : m.captured(1))
        column = column * 26 + (c.unicode() - 'A' + 1);
    const int row = m.captured(2).toInt();
    // Excel's largest sheet: XFD1048576.
    if (column > 16384 || row < 1 || row > 1048576)
        return std::nullopt;
    return std::pair{column - 1, row - 1};
}

// The content type [Content_Types].xml gives a part.
QString contentTypeOf(Package &package, const QString &partName) {
    // Read from the package, not from a PartEditor, so Overrides and Defaults still waiting in an
    // editor are not seen here.
    const XmlPart types = package.readXml(QStringLiteral("[Content_Types].xml"));
    const QString typesNs = QStringLiteral("http://schemas.openxmlformats.org/package/2006/content-types");
    // An Override names one part and wins over the Default of its extension. PartName begins with
    // a slash, which part names here do not have; mid(1) drops it.
    for (const int o : types.childrenNamed(types.root(), typesNs, QStringLiteral("Override")))
        if (types.attribute(o, QStringLiteral("PartName")).mid(1).compare(partName, Qt::CaseInsensitive) == 0)
            return types.attribute(o, QStringLiteral("ContentType"));
    const QString extension = partName.section(QLatin1Char('.'), -1);
    for (const int d : types.childrenNamed(types.root(), typesNs, QStringLiteral("Default")))
        if (types.attribute(d, QStringLiteral("Extension")).compare(extension, Qt::CaseInsensitive) == 0)
            return types.attribute(d, QStringLiteral("ContentType"));
    return {};
}

// SEALDAY's extension of a picture's properties: Office's own extensions
// are named by such GUIDs.
const QString kSealMarkUri = QStringLiteral("{5EA1DA7E-0F1C-4E3A-9B57-6D2C8A41F0B3}");
// This and the URI above are stored inside stamped files and sealMarkOf compares them exactly.
// Changing either would leave seals already in documents to be recognised by their description
// alone.
const QString kSealMarkNs = QStringLiteral("urn:sealday:office:seal");

// The sign is written apart from the digits because division keeps it: -210 minutes would give -3
// and -30. With std::abs it becomes 3 and 30, so "-03:30".
QString offsetText(const QDateTime &when) {
    const int minutes = when.offsetFromUtc() / 60;
    return QStringLiteral("%1%2:%3")
        .arg(minutes < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(std::abs(minutes) / 60, 2, 10, QLatin1Char('0'))
        .arg(std::abs(minutes) % 60, 2, 10, QLatin1Char('0'));
}

// The package opened, its main part and what kind of document it is; throws
// OfficeProblem for what cannot be stamped.
struct Opened {
    QString main;
    DocumentKind kind;
};
Opened mainPartOf(Package &package, PartEditor &editor);

} // namespace

// The wording, brackets and date format must stay in step with the pattern in
// sealMarkOfDescription, or seals lose their second way of being recognised. The values go in
// through one arg call, so a "%2" inside a name is not taken for a placeholder.
QString sealDescription(const QString &name, const QString &author, const QDateTime &stamped) {
    return QStringLiteral("%1（押した人: %2、%3 %4）")
        .arg(name, author, stamped.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), offsetText(stamped));
}

// An empty prefix means the drawing namespace is the default one, and the tags come out as
// <extLst>; with "a" they are <a:extLst>. Author and name are typed by people, so they are escaped
// for use in attributes.
QString sealMarkXml(const OfficeSeal &seal, const QString &drawingPrefix) {
    const QString a = drawingPrefix.isEmpty() ? QString() : drawingPrefix + QLatin1Char(':');
    return QStringLiteral("<%1extLst><%1ext uri=\"%2\"><sd:seal xmlns:sd=\"%3\" author=\"%4\" date=\"%5\" says=\"%6\"/></%1ext></%1extLst>")
        .arg(a, kSealMarkUri, kSealMarkNs, escaped(seal.author), seal.stamped.toString(Qt::ISODate), escaped(seal.name));
}

std::optional<SealMark> sealMarkOf(const XmlPart &part, int properties) {
    const QString description = part.attribute(properties, QStringLiteral("descr"));
    const int list = part.firstChild(properties, ns::kDrawingMain, QStringLiteral("extLst"));
    // Without an extLst the loop runs over an empty vector and the description decides.
    for (const int ext : list >= 0 ? part.childrenNamed(list, ns::kDrawingMain, QStringLiteral("ext")) : std::vector<int>()) {
        if (part.attribute(ext, QStringLiteral("uri")) != kSealMarkUri)
            continue;
        // The URI alone does not make a seal. An extension without the seal element is passed
        // over, and a later one or the description may still match.
        const int seal = part.firstChild(ext, kSealMarkNs, QStringLiteral("seal"));
        if (seal < 0)
            continue;
        return SealMark{part.attribute(seal, QStringLiteral("author")),
                        QDateTime::fromString(part.attribute(seal, QStringLiteral("date")), Qt::ISODate),
                        part.attribute(seal, QStringLiteral("says"))};
    }
    // What a round trip through LibreOffice leaves: the description, what
    // the seal says with who stamped it and when (it renames a picture
    // whose name another has, and drops the extension).
    return sealMarkOfDescription(description);
}

// Takes apart what sealDescription builds. The first group is greedy, so if the words before the
// bracket contain "（押した人: " themselves, the last one that fits is the divider. Line breaks in the
// names are allowed for by the dot option.
std::optional<SealMark> sealMarkOfDescription(const QString &description) {
    static const QRegularExpression described(QStringLiteral(
        "^(.*)（押した人: (.*)、(\\d{4}-\\d\\d-\\d\\d) (\\d\\d:\\d\\d:\\d\\d) ([+-]\\d\\d:\\d\\d)）$"),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = described.match(description);
    // The description must also begin with 日付印, so another picture's text of the same shape is not
    // taken for a seal.
    if (!m.hasMatch() || !m.captured(1).startsWith(QStringLiteral("日付印")))
        return std::nullopt;
    // The pieces are joined to ISO form, such as 2027-01-03T09:40:12+09:00. The pattern checks
    // only digits, so a month of 13 gets this far and is turned away by isValid.
    const QDateTime date = QDateTime::fromString(m.captured(3) + QLatin1Char('T') + m.captured(4) + m.captured(5), Qt::ISODate);
    if (!date.isValid())
        return std::nullopt;
    return SealMark{m.captured(2), date, m.captured(1)};
}

QString pictureWords(const XmlPart &part, int properties) {
    const QString description = part.attribute(properties, QStringLiteral("descr"));
    return description.isEmpty() ? part.attribute(properties, QStringLiteral("name")) : description;
}

// Gives nothing for an unknown prefix, an empty text, an empty sheet name or a cell outside
// Excel's range. The text as typed is kept untrimmed in `given`.
std::optional<OfficePlace> parseOfficePlace(const QString &text) {
    OfficePlace place;
    place.given = text;
    const QString t = text.trimmed();
    if (t.startsWith(QLatin1String("text:"), Qt::CaseInsensitive)) {
        place.kind = OfficePlace::Kind::Text;
        place.text = t.mid(5).trimmed();
        if (place.text.isEmpty())
            return std::nullopt;
        return place;
    }
    if (!t.startsWith(QLatin1String("cell:"), Qt::CaseInsensitive))
        return std::nullopt;
    QString reference = t.mid(5).trimmed();
    // The last "!" divides sheet and cell, since a quoted sheet name may hold one too: 'A!B'!C3 is
    // cell C3 of sheet A!B.
    const qsizetype bang = reference.lastIndexOf(QLatin1Char('!'));
    if (bang >= 0) {
        QString sheet = reference.left(bang).trimmed();
        // 'Sheet name' as Excel quotes it, with '' for a quote inside.
        if (sheet.size() >= 2 && sheet.startsWith(QLatin1Char('\'')) && sheet.endsWith(QLatin1Char('\'')))
            sheet = sheet.mid(1, sheet.size() - 2).replace(QLatin1String("''"), QLatin1String("'"));
        // "!C3" and "''!C3" both end up here. They are refused, because a sheet left unset would
        // mean the first shown sheet.
        if (sheet.isEmpty())
            return std::nullopt;
        place.sheet = sheet;
        reference = reference.mid(bang + 1);
    }
    const auto cell = parseCell(reference);
    if (!cell)
        return std::nullopt;
    place.column = cell->first;
    place.row = cell->second;
    return place;
}

// The inverse of parseCell. Column 27 starts as c = 28: 27 % 26 = 1 gives B, then c = 27 / 26 = 1
// gives A, so "AB". Taking 1 off before dividing is what makes column 25 "Z" with no letter before
// it.
QString cellName(int column, int row) {
    QString letters;
    for (int c = column + 1; c > 0; c = (c - 1) / 26)
        letters.prepend(QChar('A' + (c - 1) % 26));
    return letters + QString::number(row + 1);
}

// The name is chosen among the editor's names, which include pictures added but not yet written,
// so a second call gets another number. The caller still has to relate the returned part to the
// one that shows it.
QString addSealPicture(PartEditor &editor, const QString &mediaFolder, const OfficeSeal &seal) {
    const QString part = freePartName(editor.names(), mediaFolder + QStringLiteral("/sealday"), QStringLiteral(".png"));
    editor.addBinary(part, seal.png);
    editor.declareExtension(QStringLiteral("png"), QStringLiteral("image/png"));
    return part;
}

// Gives 0 when there is no such element; a missing or non-numeric id counts as 0 too.
int highestId(const XmlPart &part, const QString &namespaceUri, const QString &name) {
    int highest = 0;
    for (const int e : part.descendantsNamed(part.root(), namespaceUri, name))
        highest = std::max(highest, part.attribute(e, QStringLiteral("id")).toInt());
    return highest;
}

// Rewrites composed XML to the prefixes a part uses itself. With "a" mapped to "x", "</a:ext>"
// becomes "</x:ext>"; mapped to nothing, it becomes "</ext>". Prefixes that are not in the map
// stay.
QString withPrefixes(const QString &xml, const std::map<QString, QString> &prefixes) {
    if (std::all_of(prefixes.begin(), prefixes.end(), [](const auto &p) { return p.first == p.second; }))
        return xml;
    static const QRegularExpression prefixed(QStringLiteral("(</?| )([A-Za-z][A-Za-z0-9]*):"));
    QString out;
    qsizetype at = 0;
    for (auto it = prefixed.globalMatch(xml); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const auto found = prefixes.find(m.captured(2));
        // `at` is not moved, so the skipped match is copied along with the next slice.
        if (found == prefixes.end())
            continue;
        out += QStringView(xml).sliced(at, m.capturedStart() - at);
        out += m.captured(1);
        if (!found->second.isEmpty())
            out += found->second + QLatin1Char(':');
        at = m.capturedEnd();
    }
    out += QStringView(xml).sliced(at);
    return out;
}

// Always throws. `place` is the index in the caller's list, from 0.
void placeNotFound(int place, const QString &why) {
    throw OfficeProblem(OfficeProblem::Kind::PlaceNotFound, why, place);
}

namespace {

Opened mainPartOf(Package &package, PartEditor &editor) {
    // The empty source part stands for the package itself, whose relationships are in _rels/.rels.
    // The main part is found through them because its path is not fixed.
    const QString main = editor.relatedPart(QString(), kOfficeDocumentType);
    if (main.isEmpty() || !package.contains(main))
        package.fail(QStringLiteral("本文の部分がありません"));
    // The content type decides, not the file name's extension. Macro-enabled files have types with
    // "ms-excel" or "ms-word" in place of the longer words, hence two tests for each kind.
    const QString type = contentTypeOf(package, main);
    if (type.contains(QLatin1String("spreadsheetml")) || type.contains(QLatin1String("ms-excel")))
        return {main, DocumentKind::Workbook};
    if (type.contains(QLatin1String("wordprocessingml")) || type.contains(QLatin1String("ms-word")))
        return {main, DocumentKind::WordDocument};
    package.fail(QStringLiteral("Excel のブックでも Word の文書でもありません（%1）").arg(type.isEmpty() ? main : type));
}

// Has to run before Package is built: a compound file is no zip and would be reported as
// unreadable, without the advice on how to save it.
void refuseCompoundFile(const QByteArray &document, const QString &fileName) {
    // Office encrypts a document with a password into a compound file (so
    // did Office 97-2003 for every document).
    if (document.startsWith(kCompoundFileMagic))
        throw OfficeProblem(OfficeProblem::Kind::Protected,
                            QStringLiteral("%1 はパスワードで保護された文書（または Office 97-2003 形式の文書）のため、押印できません。"
                                           "保護を外して .xlsx か .docx で保存した文書に押印してください")
                                .arg(QDir::toNativeSeparators(fileName)));
}

} // namespace

QByteArray stampOfficeDocument(const QByteArray &document, const QString &fileName, const std::vector<OfficePlace> &places,
                               const OfficeSeal &seal, DocumentKind *kind) {
    refuseCompoundFile(document, fileName);
    Package package(document, fileName);
    for (const QString &name : package.names())
        if (name.startsWith(QLatin1String("_xmlsignatures/"), Qt::CaseInsensitive) ||
            name.compare(QLatin1String("META-INF/documentsignatures.xml"), Qt::CaseInsensitive) == 0)
            throw OfficeProblem(OfficeProblem::Kind::Signed,
                                QStringLiteral("%1 にはデジタル署名があります。押印すると署名が無効になるため、押印しません")
                                    .arg(QDir::toNativeSeparators(fileName)));
    // Asked before mainPartOf, which relies on relationships and content types that OpenDocument
    // packages do not have.
    if (isOpenDocument(package)) {
        if (kind)
            *kind = DocumentKind::OpenDocumentText;
        placeInOpenDocument(package, places, seal);
        return package.save();
    }
    PartEditor editor(package);
    const Opened opened = mainPartOf(package, editor);
    // Set before the seals are placed, so the caller knows the kind even if a place is not found.
    if (kind)
        *kind = opened.kind;
    if (opened.kind == DocumentKind::Workbook) {
        placeInWorkbook(editor, opened.main, places, seal);
    } else {
        // Every place is checked before the first seal goes in.
        for (size_t i = 0; i < places.size(); ++i)
            if (places[i].kind == OfficePlace::Kind::Cell)
                placeNotFound(int(i), QStringLiteral("'%1': Word の文書にはセルの番地がありません（text:文字 で位置を指定してください）")
                                          .arg(places[i].given));
        placeInDocument(editor, opened.main, places, seal);
    }
    editor.writeChanges();
    return package.save();
}

// Nothing is saved here; the package is discarded when it goes out of scope.
std::vector<OfficePicture> listOfficePictures(const QByteArray &document, const QString &fileName) {
    refuseCompoundFile(document, fileName);
    Package package(document, fileName);
    if (isOpenDocument(package))
        return picturesInOpenDocument(package);
    PartEditor editor(package);
    // A signed document is listed too: reading breaks no signature.
    const Opened opened = mainPartOf(package, editor);
    return opened.kind == DocumentKind::Workbook ? picturesInWorkbook(editor, opened.main)
                                                 : picturesInDocument(editor, opened.main);
}

} // namespace office
