/*
 * Finds what already stands on a PDF's pages (stamps, signed seals, form fields, text) and draws
 * pictures of the stamps. Structure is read with qpdf, while text search and drawing go through
 * Poppler; places are given in millimetres of the page as seen. A stamp is listed with its /NM as
 * id and a signed seal with its field name, and stampPictures accepts either to find the
 * annotation again. Pictures come from a temporary PDF holding one page for each distinct
 * appearance, so equal stamps share one drawing.
 */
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
#include <set>
#include <stdexcept>

namespace pdfstamp {

namespace {

QString textOf(QPDFObjectHandle value) {
    return value.isString() ? QString::fromStdString(value.getUTF8Value()) : QString();
}

// PDF's y axis points up, so top() of the result is the lower edge on the page, the smaller y.
// addAppearancePage relies on this when it moves an appearance to the origin.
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

// The mark sits in the private data of the normal appearance. When /N is a dictionary of several
// states instead of a stream, the annotation counts as unmarked.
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
    // Type 1 entries give a byte offset in the file; type 2 entries name the object stream that
    // holds the object.
    if (entry->second.getType() == 1)
        return entry->second.getOffset();
    if (entry->second.getType() == 2) {
        // Object streams have generation 0, so the number alone is enough to look one up.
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
    // The walk goes from the widget up through /Parent and stops at the first string, even an
    // empty one. The limit of 32 levels ends it when a damaged file's parents form a loop.
    for (int depth = 0; widget.isDictionary() && depth < 32; ++depth, widget = widget.getKey("/Parent"))
        if (widget.getKey(key).isString())
            return textOf(widget.getKey(key));
    return {};
}

} // namespace

// Signed signature widgets are collected first, then every page's annotations are walked once, so
// the stamps come out in page order and, within a page, in the order of /Annots. A widget without
// a signature is passed over, as is an annotation with no valid /Rect.
std::vector<ExistingStamp> listStamps(PdfDocument &opened) {
    QpdfDocument &doc = held(opened);
    std::vector<ExistingStamp> stamps;
    try {
        const std::map<QPDFObjGen, QPDFXRefEntry> xref = doc.qpdf().getXRefTable();
        std::map<QPDFObjGen, SignatureWidget> signedWidgets;
        // Widgets are matched to annotations by object number, which a direct object does not
        // have. Without a value dictionary the field is not signed yet.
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
                // A signature has one time, its /M, which serves as both dates.
                stamp.date = stamp.created = dateOfPdf(textOf(value.getKey("/M")));
                stamp.contents = textOf(annot.getKey("/Contents"));
                if (stamp.contents.isEmpty())
                    stamp.contents = widgetText(annot, "/TU");
                stamp.ours = signedBySealday(value);
            } else if (annot.getKey("/Subtype").isNameAndEquals("/Stamp")) {
                stamp.author = textOf(annot.getKey("/T"));
                stamp.date = dateOfPdf(textOf(annot.getKey("/M")));
                stamp.created = dateOfPdf(textOf(annot.getKey("/CreationDate")));
                // Each date stands in for the other when one is missing or unreadable; with
                // neither, both stay invalid.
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
            // False keeps the walk going; true would end it for all pages, not just this one.
            return false;
        });
    } catch (const std::exception &e) {
        throw unreadable(opened, e);
    }
    return stamps;
}

// Goes through the widgets page by page, so a field shown in several places gives one box for
// each, all with the same name. A document without a form gives an empty list.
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

// Poppler opens the file at doc.path() afresh, so the search sees what is on disk and not changes
// held in `doc`. A file it cannot open, a page out of range and a text not found all give nothing.
std::optional<QRectF> findText(PdfDocument &doc, const QString &password, int page, const QString &text) {
    const QByteArray pass = password.toUtf8();
    // The one password is tried as the owner's and as the user's, as the caller does not say which
    // it is.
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
    // A point is 1/72 inch times the page's user unit: 72 points are 25.4 mm at unit 1 and 50.8 mm
    // at unit 2.
    const double mm = 25.4 / 72 * frame.userUnit;
    // Inside this block `poppler` is the turn Poppler applied, hiding the document of the same
    // name.
    if (const int poppler = popplerTurn(*p); poppler != frame.rotation) {
        // Turned back to unturned, then as the page is seen.
        QTransform toSeen;
        toSeen.rotate(frame.rotation - poppler);
        const QRectF turned = toSeen.mapRect(QRectF(QPointF(0, 0), shown));
        // Turning about the origin moves the page off it, so its new corner is taken back to 0,0.
        // On a 200 x 100 page turned by 90, the page's corner lands at -100,0; a 30 x 5 box at
        // 10,20 lands at -25,10 and, moved by 100, ends at 75,10 with size 5 x 30.
        box = toSeen.mapRect(box).translated(-turned.topLeft());
    }
    return QRectF(box.topLeft() * mm, box.size() * mm);
}

namespace {

// The stamps (by /NM) and signed seals (by field name) `ids` name, with
// their pages: one pass over the document.
std::vector<std::pair<int, QPDFObjectHandle>> annotationsNamed(QpdfDocument &doc, const QStringList &ids) {
    // The result runs parallel to `ids`; page -1 marks an id that was not found.
    std::vector<std::pair<int, QPDFObjectHandle>> found(size_t(ids.size()), {-1, QPDFObjectHandle()});
    std::map<QString, std::vector<size_t>> wanted;
    for (qsizetype i = 0; i < ids.size(); ++i)
        if (!ids[i].isEmpty())
            wanted[ids[i]].push_back(size_t(i));
    eachAnnotation(doc, [&](int page, QPDFObjectHandle annot) {
        if (const auto it = wanted.find(textOf(annot.getKey("/NM"))); it != wanted.end())
            for (size_t i : it->second)
                if (found[i].first < 0)
                    found[i] = {page, annot};
        return false;
    });
    for (SignatureWidget widget : signatureWidgets(doc.qpdf()))
        if (const auto it = wanted.find(decodedFieldName(QString::fromStdString(widget.name))); it != wanted.end())
            for (size_t i : it->second)
                if (found[i].first < 0)
                    found[i] = {widget.page, widget.widget};
    return found;
}

// What an appearance draws, written out whole (its dictionaries and
// streams, whatever their object numbers), and at what size and turn: two
// stamps with the same key look the same, and are drawn once.
void describe(QPDFObjectHandle object, std::string &out, std::set<QPDFObjGen> &open, int depth) {
    if (depth > 32)
        throw std::runtime_error("too deep");
    if (object.isIndirect()) {
        // `open` holds just the objects on the way down to this one and each is removed on
        // leaving, so an object used twice side by side is written twice and not taken for a loop.
        if (!open.insert(object.getObjGen()).second) { // a loop: named by where it goes back to
            out += "<loop>";
            return;
        }
    }
    if (object.isStream()) {
        describe(object.getDict(), out, open, depth + 1);
        // The stored bytes are compared without decoding. The same drawing compressed differently
        // gets another key, which costs a second drawing but never a wrong picture.
        const auto data = object.getRawStreamData();
        out += "stream" + std::to_string(data->getSize()) + ":";
        out.append(reinterpret_cast<const char *>(data->getBuffer()), data->getSize());
    } else if (object.isDictionary()) {
        out += "<<";
        // getKeys() returns a sorted set, so the order of keys in the file does not affect the
        // result.
        for (const std::string &name : object.getKeys()) {
            out += name + " ";
            describe(object.getKey(name), out, open, depth + 1);
        }
        out += ">>";
    } else if (object.isArray()) {
        out += "[";
        for (int i = 0, n = object.getArrayNItems(); i < n; ++i) {
            describe(object.getArrayItem(i), out, open, depth + 1);
            out += " ";
        }
        out += "]";
    } else {
        out += object.unparse() + " ";
    }
    if (object.isIndirect())
        open.erase(object.getObjGen());
}

// The key holds size, turn and unit but not position, so equal seals in different places share it.
// For a 60 x 40 point stamp on a page turned by 90 with unit 1 it starts "90 1 60.0000 40.0000 ".
std::string appearanceKey(QpdfDocument &doc, int page, QPDFObjectHandle annot) {
    std::string key = QStringLiteral("%1 %2 ").arg(doc.page(page).rotation).arg(doc.page(page).userUnit).toStdString();
    if (const auto rect = rectOf(annot.getKey("/Rect")))
        key += QStringLiteral("%1 %2 ").arg(rect->width(), 0, 'f', 4).arg(rect->height(), 0, 'f', 4).toStdString();
    std::set<QPDFObjGen> open;
    describe(annot.getKey("/AP"), key, open, 0);
    return key;
}

// A page of the annotation's size with its appearance alone, drawn to fill
// it as viewers draw it and turned as its page is; false when it has none.
bool addAppearancePage(QPDF &alone, QpdfDocument &doc, int page, QPDFObjectHandle annot) {
    QPDFObjectHandle ap = annot.getKey("/AP");
    QPDFObjectHandle form = ap.isDictionary() ? ap.getKey("/N") : ap;
    const auto rect = rectOf(annot.getKey("/Rect"));
    if (!form.isStream() || !rect || rect->width() <= 0 || rect->height() <= 0)
        return false;
    QPDFObjectHandle copy = alone.copyForeignObject(form);
    QPDFObjectHandle matrix = copy.getDict().getKey("/Matrix");
    const auto b = rectOf(copy.getDict().getKey("/BBox")).value_or(QRectF(0, 0, 1, 1));
    QTransform m;
    if (matrix.isArray() && matrix.getArrayNItems() == 6) {
        double v[6];
        // An entry that is not a number counts as 0; without a six-element array the transform
        // stays the identity.
        for (int k = 0; k < 6; ++k)
            v[k] = matrix.getArrayItem(k).isNumber() ? matrix.getArrayItem(k).getNumericValue() : 0;
        m = QTransform(v[0], v[1], v[2], v[3], v[4], v[5]);
    }
    const QRectF shown = m.mapRect(b);
    // Both sizes are divisors just below, so an appearance with no area stops here.
    if (shown.width() <= 0 || shown.height() <= 0)
        return false;
    // The box around the transformed /BBox is scaled to the annotation's size and its corner moved
    // to 0,0. A box from 10,10 to 110,110 in a 50 x 50 annotation gives scale 0.5 and offset -5.
    // Do applies the form's own /Matrix, so it must not be repeated in this content.
    const double sx = rect->width() / shown.width(), sy = rect->height() / shown.height();
    const std::string content = QStringLiteral("q %1 0 0 %2 %3 %4 cm /Seal Do Q")
                                    .arg(sx, 0, 'f', 6).arg(sy, 0, 'f', 6)
                                    .arg(-shown.left() * sx, 0, 'f', 6).arg(-shown.top() * sy, 0, 'f', 6)
                                    .toStdString();
    QPDFObjectHandle pageObject = QPDFObjectHandle::parse(QStringLiteral("<< /Type /Page /MediaBox [0 0 %1 %2] /Rotate %3 >>")
                                                              .arg(rect->width(), 0, 'f', 6)
                                                              .arg(rect->height(), 0, 'f', 6)
                                                              .arg(doc.page(page).rotation)
                                                              .toStdString());
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Seal", copy);
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    pageObject.replaceKey("/Resources", resources);
    pageObject.replaceKey("/Contents", QPDFObjectHandle::newStream(&alone, content));
    // The false appends the page at the end, which keeps page numbers equal to the caller's count.
    QPDFPageDocumentHelper(alone).addPage(QPDFPageObjectHelper(alone.makeIndirectObject(pageObject)), false);
    return true;
}

} // namespace

// Returns one picture for each id, in the same order. A null image stands for an id not found, an
// appearance that cannot be drawn or a failure; pictures finished before an exception are kept.
std::vector<QImage> stampPictures(PdfDocument &opened, const QStringList &ids, double dotsPerInch) {
    QpdfDocument &doc = held(opened);
    std::vector<QImage> pictures(size_t(ids.size()));
    try {
        // Every appearance on a page of its own in one small document, which
        // Poppler reads once: a page of a thousand seals is one document, not
        // a thousand.
        const auto found = annotationsNamed(doc, ids);
        QPDF alone;
        alone.emptyPDF();
        std::vector<int> pageOf(found.size(), -1);
        std::map<std::string, int> drawn; // appearance -> its page
        int pages = 0;
        for (size_t i = 0; i < found.size(); ++i) {
            if (found[i].first < 0)
                continue;
            std::string key;
            try {
                key = appearanceKey(doc, found[i].first, found[i].second);
            } catch (const std::exception &) { // too deep to compare: drawn on its own
                // Other keys start with the page's rotation as digits, so this prefix cannot match
                // one, and the index keeps such stamps apart from each other.
                key = "\x01" + std::to_string(i);
            }
            if (const auto same = drawn.find(key); same != drawn.end())
                pageOf[i] = same->second;
            else if (addAppearancePage(alone, doc, found[i].first, found[i].second))
                pageOf[i] = drawn[std::move(key)] = pages++;
        }
        if (pages == 0)
            return pictures;
        QPDFWriter writer(alone);
        writer.setOutputMemory();
        writer.write();
        const auto buffer = writer.getBufferSharedPointer();
        const QByteArray bytes(reinterpret_cast<const char *>(buffer->getBuffer()), qsizetype(buffer->getSize()));
        std::unique_ptr<Poppler::Document> poppler = Poppler::Document::loadFromData(bytes);
        if (!poppler)
            return pictures;
        poppler->setRenderHint(Poppler::Document::Antialiasing);
        // Leaves what the seal does not paint transparent instead of filling it with paper white.
        poppler->setRenderHint(Poppler::Document::IgnorePaperColor);
        std::map<int, QImage> rendered; // page -> its picture (QImage shares its pixels)
        for (size_t i = 0; i < found.size(); ++i) {
            if (pageOf[i] < 0)
                continue;
            if (const auto done = rendered.find(pageOf[i]); done != rendered.end()) {
                pictures[i] = done->second;
                continue;
            }
            const std::unique_ptr<Poppler::Page> p = poppler->page(pageOf[i]);
            // The small document's pages carry no user unit, so it goes into the resolution: 150
            // dots per inch at unit 2 are drawn at 300. Stamps sharing a page have the same unit,
            // since it is part of their key.
            const double dpi = dotsPerInch * doc.page(found[i].first).userUnit;
            if (p)
                pictures[i] = rendered[pageOf[i]] = p->renderToImage(dpi, dpi);
        }
    } catch (const std::exception &) {
        // No pictures: the view shows the stamps' places without them.
    }
    return pictures;
}

// One id gives exactly one entry, so front() has something to return even when the stamp is not
// found.
QImage stampPicture(PdfDocument &doc, const QString &id, double dotsPerInch) {
    return stampPictures(doc, {id}, dotsPerInch).front();
}

} // namespace pdfstamp
