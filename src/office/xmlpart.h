#pragma once

#include <QByteArray>
#include <QString>
#include <QXmlStreamAttributes>

#include <optional>
#include <vector>

namespace office {

// One part of a package as its XML text, with where each element stands in
// it, changed only by insertions: everything the seal does not touch keeps
// its characters (prefixes, spacing, attribute order, unknown elements).
class XmlPart {
public:
    struct Element {
        QString qualifiedName, namespaceUri, name; // name: the local name
        QXmlStreamAttributes attributes;
        int parent = -1;
        std::vector<int> children;
        qsizetype startTagBegin = 0, startTagEnd = 0; // the start tag "<a ...>" or "<a .../>"
        qsizetype endTagBegin = 0, endTagEnd = 0;     // "</a>"; the start tag's end when it closes itself
        bool closesItself = false;
        QString text; // the character data directly inside it
    };

    // Parses UTF-8 XML; nothing when it is not well-formed, has a document
    // type declaration (no entity of a package is expanded) or is no UTF-8.
    static std::optional<XmlPart> parse(const QByteArray &bytes);

    const std::vector<Element> &elements() const { return m_elements; }
    const Element &element(int index) const { return m_elements[size_t(index)]; }
    int root() const { return 0; }
    // Children of `parent` with this namespace and local name, in order.
    std::vector<int> childrenNamed(int parent, const QString &namespaceUri, const QString &name) const;
    int firstChild(int parent, const QString &namespaceUri, const QString &name) const; // -1 when none
    // Every element below `parent` (depth first, in document order) so named.
    std::vector<int> descendantsNamed(int parent, const QString &namespaceUri, const QString &name) const;
    // The character data of `index` and everything inside it.
    QString allText(int index) const;
    QString attribute(int index, const QString &namespaceUri, const QString &name) const;
    QString attribute(int index, const QString &name) const; // an attribute without a namespace

    // The prefix the root binds to `namespaceUri` ("" for the default
    // namespace); when none binds it, declares it on the root as `preferred`
    // (or `preferred` with a number, when that prefix is taken).
    QString prefixFor(const QString &namespaceUri, const QString &preferred);
    // A qualified name in that namespace: "xdr:pic" or, for the default one, "pic".
    QString nameIn(const QString &namespaceUri, const QString &preferred, const QString &localName);

    // Inserts `xml` (well-formed, escaped by the caller) at the end of
    // `parent`'s content, or before its child `before`.
    void appendChild(int parent, const QString &xml);
    void prependChild(int parent, const QString &xml); // before `parent`'s content
    void insertBefore(int sibling, const QString &xml);
    void insertAfter(int sibling, const QString &xml);

    bool changed() const { return !m_insertions.empty() || !m_rootDeclarations.isEmpty(); }
    // The text with every insertion made, as UTF-8.
    QByteArray bytes() const;

private:
    void insertAt(qsizetype offset, const QString &xml);

    QString m_text;
    bool m_hadByteOrderMark = false;
    std::vector<Element> m_elements;
    struct Insertion {
        qsizetype offset;
        QString xml;
        int order;
    };
    std::vector<Insertion> m_insertions;
    QString m_rootDeclarations; // added to the root's start tag
    std::vector<std::pair<QString, QString>> m_rootNamespaces; // prefix, uri: declared there or added
    // An element that closed itself and got children: its start tag ends in ">" and its end tag follows.
    std::vector<int> m_opened;
};

// Text for XML character data and attribute values: & < > " escaped, and
// the control characters XML 1.0 cannot hold dropped.
QString escaped(const QString &text);

} // namespace office
