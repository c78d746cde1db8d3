/*
 * Reads and rewrites a zip package in memory with libzip, and gathers edits to its parts before
 * they are written. Package works on its own copy of the bytes, checks a part's size and content
 * as it is read, and hands out the new archive from save, which uses up the open archive and so
 * must be the last call. PartEditor parses a part at its first use and returns the same XmlPart
 * afterwards, so edits from several callers add up; they reach Package in writeChanges. The free
 * functions between the two classes convert between part names and relationship targets.
 */
#include "package.h"

#include <cstdlib>
#include <cstring>

#include <zip.h>

#include <QDir>

#include <cstdio>

namespace office {

namespace {

// A part of a workbook or document is XML or a picture: one this large is
// a zip bomb, not a part.
constexpr zip_uint64_t kMaxPartBytes = 256ull << 20;

const QString kRelationshipsNs = QStringLiteral("http://schemas.openxmlformats.org/package/2006/relationships");
const QString kContentTypesNs = QStringLiteral("http://schemas.openxmlformats.org/package/2006/content-types");
const QString kContentTypesPart = QStringLiteral("[Content_Types].xml");

// libzip's words for what users meet, in Japanese; its own for the rest.
QString zipReason(zip_error_t *error) {
    switch (zip_error_code_zip(error)) {
    case ZIP_ER_NOZIP: return QStringLiteral("zip ではありません");
    case ZIP_ER_INCONS: return QStringLiteral("zip の目録と中身が合いません");
    case ZIP_ER_CRC: return QStringLiteral("中身が壊れています（CRC が合いません）");
    case ZIP_ER_ZLIB: return QStringLiteral("圧縮された中身が壊れています");
    case ZIP_ER_EOF: return QStringLiteral("ファイルが途中で切れています");
    case ZIP_ER_COMPNOTSUPP: return QStringLiteral("使えない圧縮方式です");
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD: return QStringLiteral("zip が暗号化されています");
    default: return QString::fromLocal8Bit(zip_error_strerror(error));
    }
}
QString zipReason(zip_t *zip) { return zipReason(zip_get_error(zip)); }
QString zipReason(zip_file_t *file) { return zipReason(zip_file_get_error(file)); }

} // namespace

// A constructor that throws gets no destructor call, so each failure below frees what it holds
// before fail throws.
Package::Package(const QByteArray &bytes, const QString &fileName) : m_original(bytes), m_fileName(fileName) {
    zip_error_t error;
    zip_error_init(&error);
    // The source owns a copy of its own: libzip 1.7 shares the unchanged
    // leading bytes of the archive it writes with the buffer it read, and
    // frees them as its own.
    void *copy = std::malloc(size_t(std::max<qsizetype>(m_original.size(), 1)));
    // At least one byte is asked for above because malloc(0) may return null, which would look
    // like a lack of memory when the file is merely empty.
    if (!copy)
        fail(QStringLiteral("メモリが足りません"));
    std::memcpy(copy, m_original.constData(), size_t(m_original.size()));
    // The 1 hands the buffer to the source, which frees it from then on. If no source was made,
    // the buffer is still ours and is freed below.
    m_source = zip_source_buffer_create(copy, zip_uint64_t(m_original.size()), 1, &error);
    if (!m_source) {
        std::free(copy);
        // The words are copied out before zip_error_fini, which releases the error's own text.
        const QString why = zipReason(&error);
        zip_error_fini(&error);
        fail(why);
    }
    // ZIP_CHECKCONS compares the directory with the headers inside the archive and refuses one
    // where they disagree. On success the archive owns the source; on failure it stays ours to
    // free.
    m_zip = zip_open_from_source(m_source, ZIP_CHECKCONS, &error);
    if (!m_zip) {
        const QString why = zipReason(&error);
        zip_error_fini(&error);
        zip_source_free(m_source);
        m_source = nullptr;
        fail(why);
    }
    zip_error_fini(&error);
}

// save leaves m_zip null, whether it succeeds or fails, so nothing is freed twice. The discard
// runs before the members go, while the buffers in m_written still exist.
Package::~Package() {
    if (m_zip)
        zip_discard(m_zip); // frees the source too
}

// Always throws, which is why callers go on without a return after it.
void Package::fail(const QString &why) const {
    throw OfficeProblem(OfficeProblem::Kind::Unreadable,
                        QStringLiteral("%1 は Office の文書として読めません（%2）").arg(QDir::toNativeSeparators(m_fileName), why));
}

QStringList Package::names() const {
    QStringList names;
    // Flag 0 asks for the current state, so entries added since opening are counted too.
    const zip_int64_t count = zip_get_num_entries(m_zip, 0);
    for (zip_int64_t i = 0; i < count; ++i)
        if (const char *name = zip_get_name(m_zip, zip_uint64_t(i), ZIP_FL_ENC_GUESS))
            names << QString::fromUtf8(name);
    return names;
}

// Negative when there is no such entry. Case is ignored, so writing xl/workbook.xml replaces an
// entry stored as XL/Workbook.xml instead of adding a second one.
qint64 Package::indexOf(const QString &partName) const {
    return zip_name_locate(m_zip, partName.toUtf8().constData(), ZIP_FL_NOCASE | ZIP_FL_ENC_GUESS);
}

bool Package::contains(const QString &partName) const { return indexOf(partName) >= 0; }

QByteArray Package::read(const QString &partName) const {
    const qint64 index = indexOf(partName);
    if (index < 0)
        fail(QStringLiteral("%1 がありません").arg(partName));
    zip_stat_t stat;
    zip_stat_init(&stat);
    // libzip fills in only what it knows; the size may be used only if its bit in `valid` is set.
    if (zip_stat_index(m_zip, zip_uint64_t(index), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
        fail(QStringLiteral("%1: %2").arg(partName, zipReason(m_zip)));
    // Checked before the buffer is allocated, as the size is only what the archive claims.
    if (stat.size > kMaxPartBytes)
        fail(QStringLiteral("%1 が大きすぎます").arg(partName));
    zip_file_t *file = zip_fopen_index(m_zip, zip_uint64_t(index), 0);
    if (!file)
        fail(QStringLiteral("%1: %2").arg(partName, zipReason(m_zip)));
    QByteArray bytes(qsizetype(stat.size), Qt::Uninitialized);
    const zip_int64_t got = zip_fread(file, bytes.data(), stat.size);
    // The size the directory claims must be the whole of it: one byte more is a lie.
    char extra = 0;
    // If 100 bytes are claimed and 101 are there, the first read gets 100 and the second gets 1
    // instead of 0, so the part is refused. The second read also takes libzip to the end of the
    // data, where it compares the CRC.
    const bool whole = got == zip_int64_t(stat.size) && zip_fread(file, &extra, 1) == 0;
    // Taken before zip_fclose, because the error belongs to the open file. With no libzip error
    // the sizes simply differ.
    const QString why = zip_error_code_zip(zip_file_get_error(file)) != ZIP_ER_OK ? zipReason(file) : QStringLiteral("大きさが合いません");
    zip_fclose(file);
    if (!whole)
        fail(QStringLiteral("%1: %2").arg(partName, why));
    return bytes;
}

XmlPart Package::readXml(const QString &partName) const {
    std::optional<XmlPart> part = XmlPart::parse(read(partName));
    if (!part)
        fail(QStringLiteral("%1 が正しい XML ではありません").arg(partName));
    return std::move(*part);
}

// libzip does not copy the buffer (the 0 leaves it ours) and reads it only when save closes the
// archive. The bytes are therefore kept in m_written, which must not be emptied before then.
void Package::write(const QString &partName, const QByteArray &bytes, bool compress) {
    const QByteArray &kept = m_written.emplace_back(bytes);
    zip_source_t *source = zip_source_buffer(m_zip, kept.constData(), zip_uint64_t(kept.size()), 0);
    if (!source)
        fail(zipReason(m_zip));
    qint64 index = indexOf(partName);
    if (index >= 0) {
        // After a successful replace or add the archive owns the source; after a failed one it has
        // to be freed here.
        if (zip_file_replace(m_zip, zip_uint64_t(index), source, 0) != 0) {
            zip_source_free(source);
            fail(zipReason(m_zip));
        }
    } else {
        index = zip_file_add(m_zip, partName.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            fail(zipReason(m_zip));
        }
    }
    // Applies to replaced and added entries alike, so a replaced part need not keep the method it
    // had.
    zip_set_file_compression(m_zip, zip_uint64_t(index), compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
}

QByteArray Package::save() {
    // The buffer the archive was read from receives the new archive.
    zip_source_keep(m_source);
    // Closing writes the archive and gives up its hold on the source; the extra one taken by
    // zip_source_keep lets the result be read back. A failed close leaves the archive open, so it
    // is discarded and our hold released before throwing.
    if (zip_close(m_zip) != 0) {
        const QString why = zipReason(m_zip);
        zip_discard(m_zip);
        m_zip = nullptr;
        zip_source_free(m_source);
        fail(why);
    }
    m_zip = nullptr;
    QByteArray bytes;
    bool read = zip_source_open(m_source) == 0;
    if (read) {
        // The size is found by seeking to the end and asking for the position; then reading starts
        // again from 0.
        read = zip_source_seek(m_source, 0, SEEK_END) == 0;
        const zip_int64_t size = read ? zip_source_tell(m_source) : -1;
        read = size >= 0 && zip_source_seek(m_source, 0, SEEK_SET) == 0;
        if (read) {
            bytes.resize(qsizetype(size));
            read = zip_source_read(m_source, bytes.data(), zip_uint64_t(size)) == size;
        }
        zip_source_close(m_source);
    }
    // Releases the last hold, and does so before a failed read is reported, since fail throws.
    zip_source_free(m_source);
    m_source = nullptr;
    if (!read)
        fail(QStringLiteral("書き出した内容を読み戻せません"));
    return bytes;
}

QString folderOf(const QString &partName) {
    const qsizetype slash = partName.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : partName.left(slash);
}

// "xl/worksheets/sheet1.xml" gives "xl/worksheets/_rels/sheet1.xml.rels". An empty name, the
// package itself, gives "_rels/.rels".
QString relationshipsPartOf(const QString &partName) {
    const QString folder = folderOf(partName);
    const QString file = partName.mid(partName.lastIndexOf(QLatin1Char('/')) + 1);
    return (folder.isEmpty() ? QString() : folder + QLatin1Char('/')) + QStringLiteral("_rels/") + file + QStringLiteral(".rels");
}

// A target is relative to the source part's folder unless it begins with a slash. From
// "xl/drawings/drawing1.xml", "../media/a.png" becomes xl/drawings/../media/a.png and then
// "xl/media/a.png". Anything after "#" is dropped.
QString resolveTarget(const QString &sourcePart, const QString &target) {
    QString path = target.section(QLatin1Char('#'), 0, 0);
    if (!path.startsWith(QLatin1Char('/')))
        path = folderOf(sourcePart) + QLatin1Char('/') + path;
    QStringList kept;
    for (const QString &piece : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (piece == QLatin1String("."))
            continue;
        if (piece == QLatin1String("..")) {
            // A ".." above the root is ignored, so the result never begins with one.
            if (!kept.isEmpty())
                kept.removeLast();
            continue;
        }
        kept << piece;
    }
    return kept.join(QLatin1Char('/'));
}

// The way back from resolveTarget. From "xl/drawings/drawing1.xml" to "xl/media/a.png" one folder
// is shared, one is left to climb out of, and the result is "../media/a.png".
QString relativeTarget(const QString &sourcePart, const QString &targetPart) {
    const QStringList from = folderOf(sourcePart).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QStringList to = targetPart.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    qsizetype same = 0;
    // The + 1 keeps the target's file name out of the shared folders, so at least that name
    // remains in the result.
    while (same < from.size() && same + 1 < to.size() && from[same] == to[same])
        ++same;
    QStringList pieces;
    for (qsizetype i = same; i < from.size(); ++i)
        pieces << QStringLiteral("..");
    pieces << to.mid(same);
    return pieces.join(QLatin1Char('/'));
}

// Numbers start at 1 and the first gap is used. Case is ignored because Package finds entries that
// way too.
QString freePartName(const QStringList &taken, const QString &prefix, const QString &suffix) {
    for (int n = 1;; ++n) {
        const QString name = prefix + QString::number(n) + suffix;
        if (!taken.contains(name, Qt::CaseInsensitive))
            return name;
    }
}

bool PartEditor::exists(const QString &partName) const {
    return m_parts.count(partName) || m_binaries.count(partName) || m_package.contains(partName);
}

// Throws if the part has to be read and is absent or broken. Callers that can do without it ask
// exists first.
XmlPart &PartEditor::xml(const QString &partName) {
    auto found = m_parts.find(partName);
    if (found == m_parts.end())
        found = m_parts.emplace(partName, m_package.readXml(partName)).first;
    return found->second;
}

// The bytes must be well-formed XML. The name is noted in m_created so that writeChanges writes
// the part even if nobody edits it afterwards.
XmlPart &PartEditor::create(const QString &partName, const QByteArray &bytes) {
    std::optional<XmlPart> part = XmlPart::parse(bytes);
    Q_ASSERT(part);
    m_created << partName;
    return m_parts.insert_or_assign(partName, std::move(*part)).first->second;
}

void PartEditor::addBinary(const QString &partName, const QByteArray &bytes) { m_binaries[partName] = bytes; }

// Includes parts and pictures that are still waiting to be written, so a name chosen with
// freePartName does not collide with them.
QStringList PartEditor::names() const {
    QStringList names = m_package.names();
    for (const auto &[name, part] : m_parts)
        if (!names.contains(name, Qt::CaseInsensitive))
            names << name;
    for (const auto &[name, bytes] : m_binaries)
        if (!names.contains(name, Qt::CaseInsensitive))
            names << name;
    return names;
}

std::vector<PartEditor::Relationship> PartEditor::relationships(const QString &sourcePart) {
    const QString relsPart = relationshipsPartOf(sourcePart);
    // A part without a relationships part just has no relationships; that is no error.
    if (!exists(relsPart))
        return {};
    const XmlPart &rels = xml(relsPart);
    std::vector<Relationship> found;
    // External targets are listed with their flag. They point outside the package, so the two
    // lookups below skip them instead of resolving them to part names.
    for (const int r : rels.childrenNamed(rels.root(), kRelationshipsNs, QStringLiteral("Relationship")))
        found.push_back({rels.attribute(r, QStringLiteral("Id")), rels.attribute(r, QStringLiteral("Type")),
                         rels.attribute(r, QStringLiteral("Target")),
                         rels.attribute(r, QStringLiteral("TargetMode")).compare(QLatin1String("External"), Qt::CaseInsensitive) == 0});
    return found;
}

// The first match wins, and an empty string means none. Whether the part found exists is left to
// the caller.
QString PartEditor::relatedPart(const QString &sourcePart, const QString &type) {
    for (const Relationship &r : relationships(sourcePart))
        if (r.type == type && !r.external)
            return resolveTarget(sourcePart, r.target);
    return {};
}

QString PartEditor::relatedPartById(const QString &sourcePart, const QString &id) {
    for (const Relationship &r : relationships(sourcePart))
        if (r.id == id && !r.external)
            return resolveTarget(sourcePart, r.target);
    return {};
}

QString PartEditor::relate(const QString &sourcePart, const QString &type, const QString &targetPart) {
    const QString relsPart = relationshipsPartOf(sourcePart);
    if (!exists(relsPart))
        create(relsPart, QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                                           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>"));
    // Ids handed out earlier are remembered here, so a new id is unique without relying on
    // appended elements showing up in relationships. The list may hold an id twice, which does no
    // harm to contains.
    QStringList &ids = m_addedIds[relsPart];
    for (const Relationship &r : relationships(sourcePart))
        ids << r.id;
    XmlPart &rels = xml(relsPart);
    QString id;
    // With rId1 and rId3 taken, n runs to 2 and gives rId2; the next call runs on to rId4.
    for (int n = 1; id.isEmpty() || ids.contains(id); ++n)
        id = QStringLiteral("rId%1").arg(n);
    ids << id;
    rels.appendChild(rels.root(), QStringLiteral("<%1 Id=\"%2\" Type=\"%3\" Target=\"%4\"/>")
                                      .arg(rels.nameIn(kRelationshipsNs, QStringLiteral("rel"), QStringLiteral("Relationship")),
                                           id, escaped(type), escaped(relativeTarget(sourcePart, targetPart))));
    return id;
}

void PartEditor::declareExtension(const QString &extension, const QString &contentType) {
    XmlPart &types = xml(kContentTypesPart);
    for (const int d : types.childrenNamed(types.root(), kContentTypesNs, QStringLiteral("Default")))
        if (types.attribute(d, QStringLiteral("Extension")).compare(extension, Qt::CaseInsensitive) == 0)
            return;
    const QString xml = QStringLiteral("<%1 Extension=\"%2\" ContentType=\"%3\"/>")
                            .arg(types.nameIn(kContentTypesNs, QStringLiteral("ct"), QStringLiteral("Default")),
                                 escaped(extension), escaped(contentType));
    // The check above looks at the Defaults found in the part, this one at those added through
    // this editor. Together they keep a second seal from declaring png again, as an extension may
    // have only one Default.
    if (m_declaredExtensions.contains(extension, Qt::CaseInsensitive))
        return;
    m_declaredExtensions << extension;
    // Defaults before overrides, as packages write them.
    const std::vector<int> overrides = types.childrenNamed(types.root(), kContentTypesNs, QStringLiteral("Override"));
    if (!overrides.empty())
        types.insertBefore(overrides.front(), xml);
    else
        types.appendChild(types.root(), xml);
}

// The slash in front is part of the format; contentTypeOf takes it off again. Earlier Overrides
// are not looked for, so call this once for each new part.
void PartEditor::declarePart(const QString &partName, const QString &contentType) {
    XmlPart &types = xml(kContentTypesPart);
    types.appendChild(types.root(), QStringLiteral("<%1 PartName=\"/%2\" ContentType=\"%3\"/>")
                                        .arg(types.nameIn(kContentTypesNs, QStringLiteral("ct"), QStringLiteral("Override")),
                                             escaped(partName), escaped(contentType)));
}

void PartEditor::writeChanges() {
    // A part that was merely read is not written, so its entry keeps the bytes it came with.
    for (const auto &[name, part] : m_parts)
        if (part.changed() || m_created.contains(name))
            m_package.write(name, part.bytes());
    // Stored without compression: a PNG is deflated already and would hardly shrink.
    for (const auto &[name, bytes] : m_binaries)
        m_package.write(name, bytes, false);
}

} // namespace office
