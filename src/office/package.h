#pragma once

#include "xmlpart.h"

#include "platform/error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <list>
#include <map>
#include <vector>

typedef struct zip zip_t;
typedef struct zip_source zip_source_t;

namespace office {

// Why an office document was not stamped, in words for the user.
class OfficeProblem : public platform::PlatformError {
public:
    enum class Kind {
        Unreadable,   // no package of its kind, or a part of it broken
        Protected,    // encrypted with a password (an OLE compound file)
        Signed,       // has digital signatures the seal would break
        PlaceNotFound // a place names no cell or text of the document
    };
    OfficeProblem(Kind kind, const QString &message, int place = -1)
        : platform::PlatformError(message), kind(kind), place(place) {}
    Kind kind;
    int place; // the place (from 0) that was not found, or -1
};

// An Open Packaging Conventions package (a zip) read from its bytes. Parts
// that are written replace or join the others; every other entry is copied
// into the new package as it was compressed, byte for byte.
class Package {
public:
    // Throws OfficeProblem for a file that is no zip. `fileName` is for messages.
    Package(const QByteArray &bytes, const QString &fileName);
    ~Package();
    Package(const Package &) = delete;
    Package &operator=(const Package &) = delete;

    QStringList names() const;
    bool contains(const QString &partName) const;
    // A part's uncompressed bytes; throws OfficeProblem when it is missing or
    // cannot be read (or would be unreasonably large).
    QByteArray read(const QString &partName) const;
    // A part's XML; throws OfficeProblem when it is missing or no XML.
    XmlPart readXml(const QString &partName) const;
    void write(const QString &partName, const QByteArray &bytes, bool compress = true);
    // The new package. The object cannot be used after it.
    QByteArray save();

    const QString &fileName() const { return m_fileName; }
    [[noreturn]] void fail(const QString &why) const;

private:
    qint64 indexOf(const QString &partName) const;

    QByteArray m_original;
    QString m_fileName;
    zip_t *m_zip = nullptr;
    zip_source_t *m_source = nullptr;
    std::list<QByteArray> m_written; // alive until the archive is written
};

// The folder part of a part name: "xl/worksheets/sheet1.xml" -> "xl/worksheets".
QString folderOf(const QString &partName);
// Where a part's relationships are: "xl/_rels/workbook.xml.rels"; "_rels/.rels" for the package.
QString relationshipsPartOf(const QString &partName);
// The part a relationship's target names, from the part that holds it.
QString resolveTarget(const QString &sourcePart, const QString &target);
// The target that names `targetPart` from `sourcePart` ("../media/image1.png").
QString relativeTarget(const QString &sourcePart, const QString &targetPart);
// A part name not yet in `taken` (case ignored): prefix + number + suffix, from 1.
QString freePartName(const QStringList &taken, const QString &prefix, const QString &suffix);

// The XML parts being changed, each read once and written once at the end.
class PartEditor {
public:
    explicit PartEditor(Package &package) : m_package(package) {}
    Package &package() { return m_package; }
    bool exists(const QString &partName) const;
    // The part as changed so far; read from the package the first time.
    XmlPart &xml(const QString &partName);
    // A new XML part.
    XmlPart &create(const QString &partName, const QByteArray &bytes);
    void addBinary(const QString &partName, const QByteArray &bytes);
    // Every part name, those added included.
    QStringList names() const;

    struct Relationship {
        QString id, type, target;
        bool external = false;
    };
    std::vector<Relationship> relationships(const QString &sourcePart);
    // The part an internal relationship of this type points to, or empty.
    QString relatedPart(const QString &sourcePart, const QString &type);
    QString relatedPartById(const QString &sourcePart, const QString &id);
    // Adds a relationship from `sourcePart` to `targetPart` and returns its id.
    QString relate(const QString &sourcePart, const QString &type, const QString &targetPart);
    // [Content_Types].xml knows the extension or the part.
    void declareExtension(const QString &extension, const QString &contentType);
    void declarePart(const QString &partName, const QString &contentType);

    // Writes every changed part into the package.
    void writeChanges();

private:
    Package &m_package;
    std::map<QString, XmlPart> m_parts;
    std::map<QString, QByteArray> m_binaries;
    QStringList m_created;
    std::map<QString, QStringList> m_addedIds; // relationship ids, per relationships part
    QStringList m_declaredExtensions;
};

} // namespace office
