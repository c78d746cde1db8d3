#include "qpdfdocument.h"

#include "increment.h"
#include "qpdfglue.h"

#include "platform/files.h"

#include <QFile>
#include <QFileInfo>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <cmath>
#include <set>

namespace pdfstamp {

namespace {

constexpr double kMmPerPoint = 25.4 / 72;

QRectF boxOf(QPDFObjectHandle box) {
    if (!box.isRectangle())
        return {};
    const auto r = box.getArrayAsRectangle();
    // Boxes may name any two opposite corners.
    return QRectF(QPointF(std::min(r.llx, r.urx), std::min(r.lly, r.ury)),
                  QPointF(std::max(r.llx, r.urx), std::max(r.lly, r.ury)));
}

// Most readers (Acrobat, pdf.js, MuPDF, Ghostscript) turn a page by a real
// /Rotate that is a multiple of 90 as by the integer; Poppler ignores it, and
// the page view turns Poppler's rendering to match. Any other angle turns
// the page in no reader the same way: like Poppler, it is taken as 0.
int rotationOf(QPDFObjectHandle rotate) {
    double angle = 0;
    if (rotate.isInteger())
        angle = double(rotate.getIntValue() % 360);
    else if (rotate.isReal())
        angle = std::fmod(rotate.getNumericValue(), 360);
    if (!std::isfinite(angle) || std::fmod(angle, 90) != 0)
        return 0;
    return (int(angle) + 360) % 360;
}

// What the document's certification signature (the catalogue's
// /Perms /DocMDP) allows, from its DocMDP transform's /P (2 when absent).
PdfDocument::Certification certificationOf(QPDF &q) {
    using C = PdfDocument::Certification;
    QPDFObjectHandle perms = q.getRoot().getKey("/Perms");
    QPDFObjectHandle signature = perms.isDictionary() ? perms.getKey("/DocMDP") : perms;
    if (!signature.isDictionary())
        return C::None;
    QPDFObjectHandle references = signature.getKey("/Reference");
    for (int i = 0, n = references.isArray() ? references.getArrayNItems() : 0; i < n; ++i) {
        QPDFObjectHandle reference = references.getArrayItem(i);
        if (!reference.isDictionary() || !reference.getKey("/TransformMethod").isNameAndEquals("/DocMDP"))
            continue;
        QPDFObjectHandle params = reference.getKey("/TransformParams");
        QPDFObjectHandle p = params.isDictionary() ? params.getKey("/P") : params;
        const long long level = p.isInteger() ? p.getIntValue() : 2;
        return level == 1 ? C::NoChanges : level == 3 ? C::Annotations : C::FormsOnly;
    }
    return C::FormsOnly;
}

// A signature field with a value, anywhere in the form's field tree (a
// field need not have a widget for its signature to count).
bool signedField(QPDFObjectHandle field, bool inheritedSig, std::set<QPDFObjGen> &seen, int depth) {
    if (!field.isDictionary() || depth > 32 || (field.isIndirect() && !seen.insert(field.getObjGen()).second))
        return false;
    QPDFObjectHandle type = field.getKey("/FT");
    const bool sig = type.isName() ? type.getName() == "/Sig" : inheritedSig;
    if (sig && field.getKey("/V").isDictionary())
        return true;
    QPDFObjectHandle kids = field.getKey("/Kids");
    for (int i = 0, n = kids.isArray() ? kids.getArrayNItems() : 0; i < n; ++i)
        if (signedField(kids.getArrayItem(i), sig, seen, depth + 1))
            return true;
    return false;
}

// A field's key as it holds it or inherits it from the fields above it.
QPDFObjectHandle inherited(QPDFObjectHandle node, const char *key) {
    std::set<QPDFObjGen> seen;
    for (int depth = 0; node.isDictionary() && depth < 32; ++depth, node = node.getKey("/Parent")) {
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
            break;
        if (node.hasKey(key))
            return node.getKey(key);
    }
    return QPDFObjectHandle::newNull();
}

// A signed field of the form's tree, or a signed signature widget on a page
// that the tree leaves out.
bool hasSignature(QPDF &q) {
    QPDFObjectHandle form = q.getRoot().getKey("/AcroForm");
    QPDFObjectHandle fields = form.isDictionary() ? form.getKey("/Fields") : form;
    std::set<QPDFObjGen> seen;
    for (int i = 0, n = fields.isArray() ? fields.getArrayNItems() : 0; i < n; ++i)
        if (signedField(fields.getArrayItem(i), false, seen, 0))
            return true;
    for (SignatureWidget widget : signatureWidgets(q))
        if (widget.value.isDictionary())
            return true;
    return false;
}

void collectNames(QPDFObjectHandle field, const std::string &above, std::set<QPDFObjGen> &seen, int depth,
                  std::set<std::string> &names) {
    if (!field.isDictionary() || depth > 32 || (field.isIndirect() && !seen.insert(field.getObjGen()).second))
        return;
    std::string name = above;
    if (QPDFObjectHandle partial = field.getKey("/T"); partial.isString()) {
        name = above.empty() ? partial.getUTF8Value() : above + '.' + partial.getUTF8Value();
        names.insert(name);
    }
    QPDFObjectHandle kids = field.getKey("/Kids");
    for (int i = 0, n = kids.isArray() ? kids.getArrayNItems() : 0; i < n; ++i)
        collectNames(kids.getArrayItem(i), name, seen, depth + 1, names);
}

} // namespace

namespace {

PageFrame frameOf(QPDFPageObjectHelper page) {
    PageFrame frame;
    QRectF media = boxOf(page.getMediaBox());
    // A page without a box of its own (none, too few numbers, no area) is
    // US Letter in Poppler, which shows the pages, and in MuPDF.
    if (media.isEmpty())
        media = QRectF(0, 0, 612, 792);
    QRectF crop = boxOf(page.getCropBox()).intersected(media);
    frame.visibleBox = crop.isEmpty() ? media : crop;
    frame.rotation = rotationOf(page.getAttribute("/Rotate", false));
    QPDFObjectHandle unit = page.getObjectHandle().getKey("/UserUnit");
    if (unit.isNumber() && unit.getNumericValue() > 0 && std::isfinite(unit.getNumericValue()))
        frame.userUnit = unit.getNumericValue();
    QSizeF size = frame.visibleBox.size() * frame.userUnit * kMmPerPoint;
    frame.sizeMm = frame.rotation % 180 ? size.transposed() : size;
    return frame;
}

} // namespace

bool isSignatureField(QPDFObjectHandle node) { return inherited(node, "/FT").isNameAndEquals("/Sig"); }

std::string fullyQualifiedName(QPDFObjectHandle node) {
    std::string name;
    std::set<QPDFObjGen> seen;
    for (int depth = 0; node.isDictionary() && depth < 32; ++depth, node = node.getKey("/Parent")) {
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
            break;
        if (QPDFObjectHandle partial = node.getKey("/T"); partial.isString())
            name = name.empty() ? partial.getUTF8Value() : partial.getUTF8Value() + '.' + name;
    }
    return name;
}

std::vector<SignatureWidget> signatureWidgets(QPDF &q) {
    std::vector<SignatureWidget> found;
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(q).getAllPages();
    for (size_t index = 0; index < pages.size(); ++index) {
        QPDFObjectHandle annots = pages[index].getObjectHandle().getKey("/Annots");
        for (int i = 0, n = annots.isArray() ? annots.getArrayNItems() : 0; i < n; ++i) {
            QPDFObjectHandle annot = annots.getArrayItem(i);
            if (!annot.isDictionary() || !annot.getKey("/Subtype").isNameAndEquals("/Widget") || !isSignatureField(annot))
                continue;
            QPDFObjectHandle value = inherited(annot, "/V");
            found.push_back({int(index), annot, value.isDictionary() ? value : QPDFObjectHandle::newNull(),
                             fullyQualifiedName(annot)});
        }
    }
    return found;
}

std::set<std::string> fieldNames(QPDF &q) {
    std::set<std::string> names;
    QPDFObjectHandle form = q.getRoot().getKey("/AcroForm");
    QPDFObjectHandle fields = form.isDictionary() ? form.getKey("/Fields") : form;
    std::set<QPDFObjGen> seen;
    for (int i = 0, n = fields.isArray() ? fields.getArrayNItems() : 0; i < n; ++i)
        collectNames(fields.getArrayItem(i), {}, seen, 0, names);
    for (SignatureWidget widget : signatureWidgets(q))
        names.insert(widget.name);
    return names;
}

std::unique_ptr<PdfDocument> openDocument(const QString &path, const QString &password) {
    // A FIFO or a device would block the read or never end: only files.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        throw PdfProblem{PdfProblem::Kind::Unreadable,
                         QStringLiteral("PDF %1 を開けません\n%2").arg(info.fileName(), QStringLiteral("通常のファイルではありません"))};
    auto file = std::make_unique<QFile>(path);
    platform::clearSystemError();
    if (!file->open(QIODevice::ReadOnly))
        throw PdfProblem{PdfProblem::Kind::Unreadable,
                         QStringLiteral("PDF %1 を開けません\n%2").arg(QFileInfo(path).fileName(), platform::fileFailure(*file))};
    return openDocument(std::move(file), path, password);
}

std::unique_ptr<PdfDocument> openDocument(std::unique_ptr<QIODevice> device, const QString &path,
                                          const QString &password) {
    std::unique_ptr<QpdfDocument> doc(new QpdfDocument);
    doc->m_path = path;
    const QString shown = QFileInfo(path).fileName();
    doc->m_file = std::move(device);
    QIODevice &file = *doc->m_file;
    doc->m_fileSize = file.size();
    // What the file is before its bytes are hashed: a save that finds it
    // still so need not read them again.
    if (auto *opened = qobject_cast<QFileDevice *>(&file))
        doc->m_readStamp = platform::fileStamp(*opened);
    doc->m_contentHash = platform::contentHashOf(file);
    doc->m_qpdf = std::make_unique<QPDF>();
    QPDF &q = *doc->m_qpdf;
    q.setSuppressWarnings(true);
    try {
        const QByteArray pass = password.toUtf8();
        doc->m_password = pass;
        // Without the padding at its end, as findLastXref reads it.
        q.processInputSource(inputSourceFor(shown, file, endOfContent(file)), pass.isEmpty() ? nullptr : pass.constData());
        for (QPDFPageObjectHelper &page : QPDFPageDocumentHelper(q).getAllPages())
            doc->m_pages.push_back(frameOf(page));
        // Whether qpdf had to repair the file, before anything more is asked
        // of it. Space before the last section is no damage: qpdf, like the
        // other readers, reads the section there, and the update follows it.
        for (const QPDFExc &warning : q.getWarnings())
            if (warning.getMessageDetail() != "extraneous whitespace seen before xref")
                doc->m_repaired = true;
        doc->m_certification = certificationOf(q);
        doc->m_signed = hasSignature(q);
        if (QPDFObjectHandle id = q.getTrailer().getKey("/ID"); id.isArray() && id.getArrayNItems() > 0 && id.getArrayItem(0).isString())
            doc->m_documentId = QByteArray::fromStdString(id.getArrayItem(0).getStringValue()).toHex();
    } catch (const QPDFExc &e) {
        if (e.getErrorCode() == qpdf_e_password)
            throw PdfProblem{password.isEmpty() ? PdfProblem::Kind::PasswordNeeded : PdfProblem::Kind::WrongPassword,
                             password.isEmpty() ? QStringLiteral("PDF %1 はパスワードで保護されています").arg(shown)
                                                : QStringLiteral("PDF %1 のパスワードが違います").arg(shown)};
        throw PdfProblem{PdfProblem::Kind::Unreadable,
                         QStringLiteral("PDF %1 を読めません\n%2").arg(shown, QString::fromStdString(e.getMessageDetail()))};
    } catch (const std::exception &e) {
        throw PdfProblem{PdfProblem::Kind::Unreadable,
                         QStringLiteral("PDF %1 を読めません\n%2").arg(shown, QString::fromStdString(e.what()))};
    }
    if (doc->m_pages.empty())
        throw PdfProblem{PdfProblem::Kind::Unreadable, QStringLiteral("PDF %1 にはページがありません").arg(shown)};
    // Opened with the user's password, a file may forbid new annotations.
    if (q.isEncrypted() && !q.ownerPasswordMatched() && !q.allowModifyAnnotation())
        throw PdfProblem{PdfProblem::Kind::NotAllowed,
                         QStringLiteral("PDF %1 は注釈の追加が許可されていません（所有者のパスワードで開いてください）").arg(shown)};
    // An update follows the last cross-reference section: a file whose end
    // names none needs a repaired copy like a file qpdf had to rebuild.
    doc->m_repaired = doc->m_repaired || !findLastXref(file);
    return doc;
}

QpdfDocument::~QpdfDocument() = default;

QPDF &QpdfDocument::addSource() {
    m_sources.push_back(std::make_unique<QPDF>());
    return *m_sources.back();
}

} // namespace pdfstamp
