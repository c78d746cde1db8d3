#include "pageitems.h"
#include "popplerturn.h"

#include "qpdfdocument.h"

#include "platform/product.h"

#include <QFileInfo>
#include <QTransform>

#include <poppler-qt6.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <map>

namespace pdfstamp {

namespace {

QString textOf(QPDFObjectHandle value) {
    return value.isString() ? QString::fromStdString(value.getUTF8Value()) : QString();
}

std::optional<QRectF> rectOf(QPDFObjectHandle rect) {
    if (!rect.isRectangle())
        return std::nullopt;
    const auto r = rect.getArrayAsRectangle();
    return QRectF(QPointF(r.llx, r.lly), QPointF(r.urx, r.ury)).normalized();
}

PdfProblem unreadable(const PdfDocument &doc, const std::exception &e) {
    return {PdfProblem::Kind::Unreadable,
            QStringLiteral("PDF %1 を読めません\n%2").arg(QFileInfo(doc.path()).fileName(), QString::fromUtf8(e.what()))};
}

// Each annotation dictionary of each page, in order, until `visit(page, annot)` says it is done.
template <typename Visit> void eachAnnotation(QpdfDocument &doc, Visit &&visit) {
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(doc.qpdf()).getAllPages();
    for (size_t index = 0; index < pages.size(); ++index) {
        QPDFObjectHandle annots = pages[index].getObjectHandle().getKey("/Annots");
        for (int i = 0, n = annots.isArray() ? annots.getArrayNItems() : 0; i < n; ++i) {
            QPDFObjectHandle annot = annots.getArrayItem(i);
            if (annot.isDictionary() && visit(int(index), annot))
                return;
        }
    }
}

} // namespace

bool hasSealdayMark(QPDFObjectHandle annot) {
    QPDFObjectHandle ap = annot.getKey("/AP");
    QPDFObjectHandle form = ap.isDictionary() ? ap.getKey("/N") : ap;
    if (!form.isStream())
        return false;
    QPDFObjectHandle pieces = form.getDict().getKey("/PieceInfo");
    return pieces.isDictionary() && pieces.getKey("/" + platform::kProductName.toStdString()).isDictionary();
}

namespace {

// Where the object's latest definition is in the file: its own offset, or
// its object stream's. -1 for a direct object or one qpdf does not list.
qint64 storedAt(const std::map<QPDFObjGen, QPDFXRefEntry> &xref, QPDFObjectHandle object) {
    if (!object.isIndirect())
        return -1;
    const auto entry = xref.find(object.getObjGen());
    if (entry == xref.end())
        return -1;
    if (entry->second.getType() == 1)
        return entry->second.getOffset();
    if (entry->second.getType() == 2) {
        const auto stream = xref.find(QPDFObjGen(entry->second.getObjStreamNumber(), 0));
        if (stream != xref.end() && stream->second.getType() == 1)
            return stream->second.getOffset();
    }
    return -1;
}

// SEALDAY signs with its name in the signature's build properties.
bool signedBySealday(QPDFObjectHandle value) {
    QPDFObjectHandle build = value.getKey("/Prop_Build");
    QPDFObjectHandle app = build.isDictionary() ? build.getKey("/App") : build;
    return app.isDictionary() && app.getKey("/Name").isNameAndEquals("/" + platform::kProductName.toStdString());
}

// A widget's own text, else the one its field holds for it.
QString widgetText(QPDFObjectHandle widget, const char *key) {
    for (int depth = 0; widget.isDictionary() && depth < 32; ++depth, widget = widget.getKey("/Parent"))
        if (widget.getKey(key).isString())
            return textOf(widget.getKey(key));
    return {};
}

} // namespace

std::vector<ExistingStamp> listStamps(PdfDocument &opened) {
    QpdfDocument &doc = held(opened);
    std::vector<ExistingStamp> stamps;
    try {
        const std::map<QPDFObjGen, QPDFXRefEntry> xref = doc.qpdf().getXRefTable();
        std::map<QPDFObjGen, SignatureWidget> signedWidgets;
        for (SignatureWidget widget : signatureWidgets(doc.qpdf()))
            if (widget.value.isDictionary() && widget.widget.isIndirect())
                signedWidgets.emplace(widget.widget.getObjGen(), widget);
        eachAnnotation(doc, [&](int page, QPDFObjectHandle annot) {
            const auto rect = rectOf(annot.getKey("/Rect"));
            if (!rect)
                return false;
            ExistingStamp stamp;
            const auto widget = annot.isIndirect() ? signedWidgets.find(annot.getObjGen()) : signedWidgets.end();
            if (widget != signedWidgets.end()) {
                if (rect->isEmpty()) // an invisible signature shows no seal
                    return false;
                QPDFObjectHandle value = widget->second.value;
                stamp.signatureField = decodedFieldName(QString::fromStdString(widget->second.name));
                stamp.author = textOf(value.getKey("/Name"));
                stamp.date = stamp.created = dateOfPdf(textOf(value.getKey("/M")));
                stamp.contents = textOf(annot.getKey("/Contents"));
                if (stamp.contents.isEmpty())
                    stamp.contents = widgetText(annot, "/TU");
                stamp.ours = signedBySealday(value);
            } else if (annot.getKey("/Subtype").isNameAndEquals("/Stamp")) {
                stamp.author = textOf(annot.getKey("/T"));
                stamp.date = dateOfPdf(textOf(annot.getKey("/M")));
                stamp.created = dateOfPdf(textOf(annot.getKey("/CreationDate")));
                if (!stamp.date.isValid())
                    stamp.date = stamp.created;
                if (!stamp.created.isValid())
                    stamp.created = stamp.date;
                stamp.contents = textOf(annot.getKey("/Contents"));
                stamp.ours = hasSealdayMark(annot);
            } else {
                return false;
            }
            stamp.page = page;
            stamp.boxMm = doc.page(page).toSeenMm(*rect);
            stamp.id = textOf(annot.getKey("/NM"));
            stamp.storedAt = storedAt(xref, annot);
            stamps.push_back(stamp);
            return false;
        });
    } catch (const std::exception &e) {
        throw unreadable(opened, e);
    }
    return stamps;
}

std::vector<FieldBox> formFields(PdfDocument &opened) {
    QpdfDocument &doc = held(opened);
    std::vector<FieldBox> fields;
    try {
        QPDFAcroFormDocumentHelper form(doc.qpdf());
        if (!form.hasAcroForm())
            return fields;
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(doc.qpdf()).getAllPages();
        for (size_t index = 0; index < pages.size(); ++index) {
            for (QPDFAnnotationObjectHelper widget : form.getWidgetAnnotationsForPage(pages[index])) {
                QPDFFormFieldObjectHelper field = form.getFieldForAnnotation(widget);
                const auto rect = rectOf(widget.getObjectHandle().getKey("/Rect"));
                if (field.isNull() || !rect)
                    continue;
                FieldBox box;
                box.rawName = QString::fromStdString(field.getFullyQualifiedName());
                box.name = decodedFieldName(box.rawName);
                box.page = int(index);
                box.boxMm = doc.page(int(index)).toSeenMm(*rect);
                const std::string type = field.getFieldType();
                box.kind = type == "/Tx" ? FieldBox::Kind::Text : type == "/Sig" ? FieldBox::Kind::Signature : FieldBox::Kind::Other;
                fields.push_back(box);
            }
        }
    } catch (const std::exception &e) {
        throw unreadable(opened, e);
    }
    return fields;
}

std::optional<QRectF> findText(PdfDocument &doc, const QString &password, int page, const QString &text) {
    const QByteArray pass = password.toUtf8();
    std::unique_ptr<Poppler::Document> poppler = Poppler::Document::load(doc.path(), pass, pass);
    if (!poppler || poppler->isLocked() || page < 0 || page >= poppler->numPages())
        return std::nullopt;
    const std::unique_ptr<Poppler::Page> p = poppler->page(page);
    if (!p)
        return std::nullopt;
    const QList<QRectF> found = p->search(text, Poppler::Page::NoSearchFlags);
    if (found.isEmpty())
        return std::nullopt;
    // Poppler measures in points from the top-left corner of the page as it
    // shows it; a real /Rotate, which Poppler ignores, shows it otherwise.
    const PageFrame &frame = doc.page(page);
    const QSizeF shown = p->pageSizeF();
    QRectF box = found.front();
    const double mm = 25.4 / 72 * frame.userUnit;
    if (const int poppler = popplerTurn(*p); poppler != frame.rotation) {
        // Turned back to unturned, then as the page is seen.
        QTransform toSeen;
        toSeen.rotate(frame.rotation - poppler);
        const QRectF turned = toSeen.mapRect(QRectF(QPointF(0, 0), shown));
        box = toSeen.mapRect(box).translated(-turned.topLeft());
    }
    return QRectF(box.topLeft() * mm, box.size() * mm);
}

QImage stampPicture(PdfDocument &opened, const QString &id, double dotsPerInch) {
    QpdfDocument &doc = held(opened);
    try {
        // A stamp by its /NM; a signed seal without one by its field's name.
        int page = -1;
        QPDFObjectHandle annot;
        if (!id.isEmpty())
            eachAnnotation(doc, [&](int index, QPDFObjectHandle found) {
                if (textOf(found.getKey("/NM")) != id)
                    return false;
                page = index;
                annot = found;
                return true;
            });
        if (page < 0)
            for (SignatureWidget widget : signatureWidgets(doc.qpdf()))
                if (!id.isEmpty() && decodedFieldName(QString::fromStdString(widget.name)) == id) {
                    page = widget.page;
                    annot = widget.widget;
                    break;
                }
        if (page < 0)
            return {};
        QPDFObjectHandle ap = annot.getKey("/AP");
        QPDFObjectHandle form = ap.isDictionary() ? ap.getKey("/N") : ap;
        const auto rect = rectOf(annot.getKey("/Rect"));
        if (!form.isStream() || !rect)
            return {};
        const PageFrame &frame = doc.page(page);
        // The appearance alone on a page of the stamp's size, turned as its
        // page is: its picture as the page shows it.
        QPDF alone;
        alone.emptyPDF();
        QPDFObjectHandle copy = alone.copyForeignObject(form);
        QPDFObjectHandle matrix = copy.getDict().getKey("/Matrix");
        const auto b = rectOf(copy.getDict().getKey("/BBox")).value_or(QRectF(0, 0, 1, 1));
        QTransform m;
        if (matrix.isArray() && matrix.getArrayNItems() == 6) {
            double v[6];
            for (int k = 0; k < 6; ++k)
                v[k] = matrix.getArrayItem(k).isNumber() ? matrix.getArrayItem(k).getNumericValue() : 0;
            m = QTransform(v[0], v[1], v[2], v[3], v[4], v[5]);
        }
        const QRectF shown = m.mapRect(b);
        // Drawn to fill the stamp's rectangle, as viewers draw it.
        const double sx = rect->width() / shown.width(), sy = rect->height() / shown.height();
        const std::string content = QStringLiteral("q %1 0 0 %2 %3 %4 cm /Seal Do Q")
                                        .arg(sx, 0, 'f', 6).arg(sy, 0, 'f', 6)
                                        .arg(-shown.left() * sx, 0, 'f', 6).arg(-shown.top() * sy, 0, 'f', 6)
                                        .toStdString();
        QPDFObjectHandle pageObject = QPDFObjectHandle::parse(QStringLiteral("<< /Type /Page /MediaBox [0 0 %1 %2] /Rotate %3 >>")
                                                                  .arg(rect->width(), 0, 'f', 6)
                                                                  .arg(rect->height(), 0, 'f', 6)
                                                                  .arg(frame.rotation)
                                                                  .toStdString());
        QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey("/Seal", copy);
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        pageObject.replaceKey("/Resources", resources);
        pageObject.replaceKey("/Contents", QPDFObjectHandle::newStream(&alone, content));
        QPDFPageDocumentHelper(alone).addPage(QPDFPageObjectHelper(alone.makeIndirectObject(pageObject)), false);
        QPDFWriter writer(alone);
        writer.setOutputMemory();
        writer.write();
        const auto buffer = writer.getBufferSharedPointer();
        const QByteArray bytes(reinterpret_cast<const char *>(buffer->getBuffer()), qsizetype(buffer->getSize()));
        std::unique_ptr<Poppler::Document> poppler = Poppler::Document::loadFromData(bytes);
        if (!poppler)
            return {};
        poppler->setRenderHint(Poppler::Document::Antialiasing);
        poppler->setRenderHint(Poppler::Document::IgnorePaperColor);
        const std::unique_ptr<Poppler::Page> p = poppler->page(0);
        const double dpi = dotsPerInch * frame.userUnit;
        return p ? p->renderToImage(dpi, dpi) : QImage();
    } catch (const std::exception &) {
        // No picture: the view shows the stamp's place without it.
    }
    return {};
}

} // namespace pdfstamp
