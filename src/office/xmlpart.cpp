/*
 * Reads XML into a flat table of elements, each with its offsets into the kept text, and writes
 * that text back with additions spliced in at those offsets. The queries walk the table by index.
 * The insert calls only queue their text, so indexes and offsets hold however much is queued, and
 * the queries do not see it. Writing sorts the queue together with the edits to start tags and
 * copies the old text between them.
 */
#include "xmlpart.h"

#include <QStringDecoder>
#include <QXmlStreamReader>

#include <algorithm>
#include <climits>

namespace office {

namespace {
const QByteArray kByteOrderMark("\xEF\xBB\xBF");
} // namespace

std::optional<XmlPart> XmlPart::parse(const QByteArray &bytes) {
    XmlPart part;
    QByteArrayView body(bytes);
    if (body.startsWith(kByteOrderMark))
        body = body.sliced(kByteOrderMark.size());
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    part.m_text = decoder.decode(body);
    if (decoder.hasError())
        return std::nullopt;
    part.m_hadByteOrderMark = bytes.startsWith(kByteOrderMark);

    // The reader gets the decoded text rather than the bytes, because its character offsets are
    // used as indexes into m_text.
    QXmlStreamReader reader(part.m_text);
    std::vector<int> open;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartDocument:
            // Another declared encoding is refused because bytes() writes UTF-8 and leaves the
            // declaration as it stands.
            if (!reader.documentEncoding().isEmpty() &&
                reader.documentEncoding().compare(QLatin1String("utf-8"), Qt::CaseInsensitive) != 0)
                return std::nullopt;
            break;
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            return std::nullopt;
        case QXmlStreamReader::StartElement: {
            Element e;
            e.qualifiedName = reader.qualifiedName().toString();
            e.namespaceUri = reader.namespaceUri().toString();
            e.name = reader.name().toString();
            e.attributes = reader.attributes();
            e.parent = open.empty() ? -1 : open.back();
            e.startTagEnd = reader.characterOffset();
            // A raw '<' cannot stand in an attribute value, so the nearest one before the end
            // opens this tag. In <a><b x="1"/> the tag of b ends at 13, and the search back from
            // 12 finds 3.
            e.startTagBegin = part.m_text.lastIndexOf(QLatin1Char('<'), e.startTagEnd - 1);
            const int index = int(part.m_elements.size());
            if (open.empty())
                for (const QXmlStreamNamespaceDeclaration &d : reader.namespaceDeclarations())
                    part.m_rootNamespaces.emplace_back(d.prefix().toString(), d.namespaceUri().toString());
            else
                part.m_elements[size_t(open.back())].children.push_back(index);
            part.m_elements.push_back(std::move(e));
            open.push_back(index);
            break;
        }
        case QXmlStreamReader::EndElement: {
            Element &e = part.m_elements[size_t(open.back())];
            e.endTagEnd = reader.characterOffset();
            // An element that closes itself ends without reading further: <a/> gives 4 and 4,
            // <a></a> gives 3 and 7.
            e.closesItself = e.endTagEnd == e.startTagEnd;
            e.endTagBegin = e.closesItself ? e.endTagEnd : part.m_text.lastIndexOf(QLatin1String("</"), e.endTagEnd - 1);
            open.pop_back();
            break;
        }
        case QXmlStreamReader::Characters:
            if (!open.empty())
                part.m_elements[size_t(open.back())].text += reader.text();
            break;
        default:
            break;
        }
    }
    // An error also ends the loop, so a half-filled table is dropped here. Past this point element
    // 0 exists, which root() and bytes() count on.
    if (reader.hasError() || part.m_elements.empty())
        return std::nullopt;
    return part;
}

std::vector<int> XmlPart::childrenNamed(int parent, const QString &namespaceUri, const QString &name) const {
    std::vector<int> found;
    for (const int child : element(parent).children)
        if (element(child).name == name && element(child).namespaceUri == namespaceUri)
            found.push_back(child);
    return found;
}

// Test the result for -1 before using it as an index: element() does not check its range.
int XmlPart::firstChild(int parent, const QString &namespaceUri, const QString &name) const {
    const std::vector<int> found = childrenNamed(parent, namespaceUri, name);
    return found.empty() ? -1 : found.front();
}

std::vector<int> XmlPart::descendantsNamed(int parent, const QString &namespaceUri, const QString &name) const {
    // Elements are stored in document order, and a subtree is a contiguous run.
    std::vector<int> found;
    const qsizetype end = element(parent).endTagEnd;
    // In <a><b/><c/></a>, b ends at 7 and c begins at 7, so a walk below b stops at once.
    for (size_t i = size_t(parent) + 1; i < m_elements.size() && m_elements[i].startTagBegin < end; ++i)
        if (m_elements[i].name == name && m_elements[i].namespaceUri == namespaceUri)
            found.push_back(int(i));
    return found;
}

QString XmlPart::allText(int index) const {
    QString text;
    const qsizetype end = element(index).endTagEnd;
    for (size_t i = size_t(index); i < m_elements.size() && m_elements[i].startTagBegin < end; ++i)
        text += m_elements[i].text;
    return text;
}

QString XmlPart::attribute(int index, const QString &namespaceUri, const QString &name) const {
    return element(index).attributes.value(namespaceUri, name).toString();
}

// An attribute without a prefix is in no namespace, even under a default one, so r:id is passed
// over when `id` is asked for.
QString XmlPart::attribute(int index, const QString &name) const {
    for (const QXmlStreamAttribute &a : element(index).attributes)
        if (a.namespaceUri().isEmpty() && a.name() == name)
            return a.value().toString();
    return {};
}

QString XmlPart::prefixFor(const QString &namespaceUri, const QString &preferred) {
    for (const auto &[prefix, uri] : m_rootNamespaces)
        if (uri == namespaceUri)
            return prefix;
    const auto taken = [this](const QString &p) {
        return std::any_of(m_rootNamespaces.begin(), m_rootNamespaces.end(), [&](const auto &d) { return d.first == p; });
    };
    QString prefix = preferred;
    // With r and r2 taken, r gives r3.
    for (int n = 2; taken(prefix); ++n)
        prefix = preferred + QString::number(n);
    // Recorded so that the next call finds it and the root declares it once. From here changed()
    // is true even if nothing is inserted.
    m_rootNamespaces.emplace_back(prefix, namespaceUri);
    m_rootDeclarations += QStringLiteral(" xmlns:%1=\"%2\"").arg(prefix, escaped(namespaceUri));
    return prefix;
}

QString XmlPart::nameIn(const QString &namespaceUri, const QString &preferred, const QString &localName) {
    const QString prefix = prefixFor(namespaceUri, preferred);
    return prefix.isEmpty() ? localName : prefix + QLatin1Char(':') + localName;
}

void XmlPart::insertAt(qsizetype offset, const QString &xml) {
    // The count so far ranks insertions at the same offset, so they come out in the order of the
    // calls.
    m_insertions.push_back({offset, xml, int(m_insertions.size())});
}

void XmlPart::appendChild(int parent, const QString &xml) {
    const Element &e = element(parent);
    // Listed once however many children it gets, or bytes() would take out its slash and add its
    // end tag twice.
    if (e.closesItself && std::find(m_opened.begin(), m_opened.end(), parent) == m_opened.end())
        m_opened.push_back(parent);
    insertAt(e.endTagBegin, xml);
}

void XmlPart::prependChild(int parent, const QString &xml) {
    if (element(parent).closesItself)
        return appendChild(parent, xml);
    insertAt(element(parent).startTagEnd, xml);
}

void XmlPart::insertBefore(int sibling, const QString &xml) { insertAt(element(sibling).startTagBegin, xml); }

void XmlPart::insertAfter(int sibling, const QString &xml) { insertAt(element(sibling).endTagEnd, xml); }

QByteArray XmlPart::bytes() const {
    struct Edit {
        qsizetype offset;
        qsizetype removed;
        QString inserted;
        int order;
    };
    std::vector<Edit> edits;
    for (const Insertion &i : m_insertions)
        edits.push_back({i.offset, 0, i.xml, i.order});
    const Element &root = element(0);
    // Before the root's ">" or "/>".
    if (!m_rootDeclarations.isEmpty())
        edits.push_back({root.startTagEnd - (root.closesItself ? 2 : 1), 0, m_rootDeclarations, INT_MIN});
    // With <a/> opened, the slash at 2 goes, the children land at 4, and the end tag follows them
    // since INT_MAX sorts last. New declarations on such a root also go in at 2; INT_MIN puts them
    // before the removal, after which `at` would already be past their offset.
    for (const int index : m_opened) {
        const Element &e = element(index);
        edits.push_back({e.startTagEnd - 2, 1, QString(), INT_MIN + 1}); // "/>" becomes ">"
        edits.push_back({e.startTagEnd, 0, QStringLiteral("</%1>").arg(e.qualifiedName), INT_MAX});
    }
    std::stable_sort(edits.begin(), edits.end(), [](const Edit &a, const Edit &b) {
        return a.offset != b.offset ? a.offset < b.offset : a.order < b.order;
    });
    QString out;
    out.reserve(m_text.size() + 4096);
    qsizetype at = 0;
    // `at` is the first character of the old text not yet copied; it only moves forward, hence the
    // sort by offset.
    for (const Edit &edit : edits) {
        out += QStringView(m_text).sliced(at, edit.offset - at);
        out += edit.inserted;
        at = edit.offset + edit.removed;
    }
    out += QStringView(m_text).sliced(at);
    return (m_hadByteOrderMark ? kByteOrderMark : QByteArray()) + out.toUtf8();
}

QString escaped(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        // As references these survive in an attribute value, where a parser turns raw ones into
        // spaces.
        case '\t': out += QLatin1String("&#9;"); break;
        case '\n': out += QLatin1String("&#10;"); break;
        case '\r': out += QLatin1String("&#13;"); break;
        default:
            if (c.unicode() >= 0x20 && c.unicode() != 0xFFFE && c.unicode() != 0xFFFF)
                out += c;
        }
    }
    return out;
}

} // namespace office
