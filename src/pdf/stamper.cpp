/*
 * Puts seals on pages as stamp annotations, moves or removes one already there, and lists the
 * objects an update has to write. The constructor notes the highest object number before anything
 * is added, which later tells new objects from old. Annotating and changing both get a page's
 * annotation array from annotsToChange, which records what was altered in m_changed; new
 * annotations go into m_roots. objectsToWrite starts from these two lists and follows references
 * to new objects, so it must be called after all the edits.
 */
#include "stamper.h"

#include <QUuid>

#include <qpdf/QPDF.hh>

#include <algorithm>
#include <cmath>

namespace pdfstamp {

namespace {

// Every object reachable from `from` that is new (numbered above
// `oldHighest`), not going into objects that were there before.
void collectNew(QPDFObjectHandle from, int oldHighest, std::set<QPDFObjGen> &seen,
                std::vector<QPDFObjectHandle> &found, bool changed = false) {
    // With `oldHighest` at 120, object 121 is recorded and followed, while object 45 ends the
    // walk. That keeps an annotation's /P from pulling in its old page, and `seen` ends cycles
    // among new objects. `changed` lifts the test for the starting object only, since an old
    // object that was altered may hold new ones.
    if (from.isIndirect() && !changed) {
        if (from.getObjectID() <= oldHighest || !seen.insert(from.getObjGen()).second)
            return;
        found.push_back(from);
    }
    if (from.isStream())
        from = from.getDict();
    if (from.isArray()) {
        for (int i = 0, n = from.getArrayNItems(); i < n; ++i)
            collectNew(from.getArrayItem(i), oldHighest, seen, found);
    } else if (from.isDictionary()) {
        for (const std::string &key : from.getKeys())
            collectNew(from.getKey(key), oldHighest, seen, found);
    }
}

// The trailer's /Size is one more than the highest number, so entries up to 118 with a /Size of
// 121 give 120. The larger of the two is taken, so that neither source's numbers count as new.
int highestObject(QPDF &q) {
    int highest = 0;
    for (const auto &[og, entry] : q.getXRefTable())
        highest = std::max(highest, og.getObj());
    QPDFObjectHandle size = q.getTrailer().getKey("/Size");
    if (size.isInteger())
        highest = std::max<int>(highest, size.getIntValueAsInt() - 1);
    return highest;
}

} // namespace

Stamper::Stamper(QpdfDocument &doc, const std::vector<SealStamp> &seals, const std::vector<QPDFPageObjectHelper> &pages,
                 const QString &signerName)
    : m_q(doc.qpdf()), m_oldHighest(highestObject(m_q)), m_signerName(signerName.toStdString()) {
    for (const SealStamp &stamp : seals)
        m_seals.push_back({readSeal(doc.addSource(), stamp), stamp.contents.toStdString(),
                           pdfDate(stamp.created.isValid() ? stamp.created : QDateTime::currentDateTime()),
                           stamp.author.toStdString(), stamp.signing.has_value()});
    // Counts how many of the pages refer to the same annotation array. annotsToChange alters an
    // array in place only at a count of one, so `pages` has to hold all the document's pages.
    for (QPDFPageObjectHelper page : pages) {
        QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
        if (annots.isIndirect())
            ++m_annotsUsers[annots.getObjGen()];
    }
}

void Stamper::annotate(QPDFPageObjectHelper page, const PageFrame &frame, const std::vector<Placement> &onPage) {
    QPDFObjectHandle pageObject = page.getObjectHandle();
    QPDFObjectHandle annots = annotsToChange(pageObject);
    for (const Placement &p : onPage) {
        const Seal &seal = m_seals.at(size_t(p.seal));
        // The side is in points, the rectangle in the page's units: a side of 60 on a page with a
        // user unit of 2 gives a half of 15, so 30 units across.
        const double half = seal.form.side / frame.userUnit / 2;
        const QPointF c = frame.toPageSpace(p.centreMm);
        QPDFObjectHandle annot = QPDFObjectHandle::newDictionary();
        annot.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
        annot.replaceKey("/Subtype", QPDFObjectHandle::newName("/Stamp"));
        annot.replaceKey("/F", QPDFObjectHandle::newInteger(4)); // printed
        annot.replaceKey("/Rect", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(
                                      c.x() - half, c.y() - half, c.x() + half, c.y() + half)));
        QPDFObjectHandle appearance = QPDFObjectHandle::newDictionary();
        appearance.replaceKey("/N", formFor(p.seal, frame.rotation));
        annot.replaceKey("/AP", appearance);
        annot.replaceKey("/P", pageObject);
        annot.replaceKey("/NM", QPDFObjectHandle::newString(
                                    "SEALDAY-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()));
        annot.replaceKey("/CreationDate", QPDFObjectHandle::newString(seal.created));
        annot.replaceKey("/M", QPDFObjectHandle::newString(seal.created));
        annot.replaceKey("/Contents", QPDFObjectHandle::newUnicodeString(seal.contents));
        if (!seal.author.empty())
            annot.replaceKey("/T", QPDFObjectHandle::newUnicodeString(seal.author));
        // makeSignatureField sets m_signature, so only the first signed seal becomes a signature
        // field and later ones stay plain stamps. It also replaces the author in /T with the
        // field's name, and so has to come after the line above.
        if (seal.signed_ && !m_signature.isInitialized())
            makeSignatureField(annot, seal.contents, seal.created, seal.author);
        // Made indirect before it is shared, so that the page's array, the form's fields and
        // m_roots all refer to one object.
        annot = m_q.makeIndirectObject(annot);
        annots.appendItem(annot);
        m_roots.push_back(annot);
        if (annot.getKey("/FT").isNameAndEquals("/Sig"))
            addToForm(annot);
    }
}

// Moves a seal of SEALDAY's already on the document, or takes it out of
// its page's annotations.
void Stamper::change(std::vector<QPDFPageObjectHelper> &pages, const QpdfDocument &doc, const StampEdit &edit) {
    for (size_t index = 0; index < pages.size(); ++index) {
        QPDFObjectHandle pageObject = pages[index].getObjectHandle();
        QPDFObjectHandle annots = pageObject.getKey("/Annots");
        for (int i = 0, n = annots.isArray() ? annots.getArrayNItems() : 0; i < n; ++i) {
            QPDFObjectHandle annot = annots.getArrayItem(i);
            QPDFObjectHandle id = annot.isDictionary() ? annot.getKey("/NM") : QPDFObjectHandle::newNull();
            // A direct annotation has no object number of its own under which the update could
            // write it, so it is passed over even if its name matches.
            if (!annot.isIndirect() || !id.isString() || QString::fromStdString(id.getUTF8Value()) != edit.id)
                continue;
            // Its signature signed it where it is.
            if (annot.getKey("/Subtype").isNameAndEquals("/Widget") && isSignatureField(annot))
                throw PdfProblem(PdfProblem::Kind::BadPlacement, QStringLiteral("署名した印影は移すことも取り除くこともできません"));
            // Without a target the seal is only taken out of the array; with one on the same page
            // the array stays as it is and only the annotation changes. Erasing during the loop is
            // harmless because the method returns right after.
            const bool otherPage = edit.moveTo && size_t(edit.moveTo->page) != index;
            if (!edit.moveTo || otherPage)
                annotsToChange(pageObject).eraseItem(i);
            if (edit.moveTo)
                moveTo(annot, doc.page(int(index)), *edit.moveTo, doc.page(edit.moveTo->page),
                       pages.at(size_t(edit.moveTo->page)), otherPage);
            return;
        }
    }
    throw PdfProblem(PdfProblem::Kind::Changed, QStringLiteral("押印 %1 がもう PDF にありません").arg(edit.id));
}

// The page's annotations as they may be changed: an array of its own is
// changed where it is; else the page gets one (a copy of an array other
// pages share: their seals stay theirs).
QPDFObjectHandle Stamper::annotsToChange(QPDFObjectHandle pageObject) {
    // A reference into the map, so the assignments below also fill the cache. Later calls for the
    // same page get the same array, and m_changed gets one entry for it.
    QPDFObjectHandle &annots = m_annotsOf[pageObject.getObjGen()];
    if (annots.isInitialized())
        return annots;
    annots = pageObject.getKey("/Annots");
    const bool ownObject = annots.isIndirect() && annots.isArray() && m_annotsUsers[annots.getObjGen()] == 1;
    if (!ownObject) {
        annots = annots.isArray() ? annots.shallowCopy() : QPDFObjectHandle::newArray();
        pageObject.replaceKey("/Annots", annots);
    }
    // Whichever object holds the change is written: the array itself when it is the page's own,
    // else the page, whose /Annots now holds a direct array.
    m_changed.push_back(ownObject ? annots : pageObject);
    return annots;
}

void Stamper::moveTo(QPDFObjectHandle annot, const PageFrame &from, const Placement &to, const PageFrame &frame,
                     QPDFPageObjectHelper toPage, bool otherPage) {
    auto rect = annot.getKey("/Rect");
    if (!rect.isRectangle())
        throw PdfProblem(PdfProblem::Kind::Unreadable, QStringLiteral("押印の位置を読めません"));
    // The appearance was made for one page turn and is not remade here, so on a page turned
    // otherwise the seal would not stand upright.
    if (frame.rotation != from.rotation)
        throw PdfProblem(PdfProblem::Kind::BadPlacement, QStringLiteral("押印は向きの違うページには移せません"));
    const auto r = rect.getArrayAsRectangle();
    // The same size on paper on the page it goes to.
    const double halfWidth = std::abs(r.urx - r.llx) * from.userUnit / frame.userUnit / 2;
    // A seal 60 units high going from a user unit of 1 to one of 2 gets 60 × 1 / 2 / 2 = 15 as its
    // half height, so 30 units in all.
    const double halfHeight = std::abs(r.ury - r.lly) * from.userUnit / frame.userUnit / 2;
    const QPointF c = frame.toPageSpace(to.centreMm);
    annot.replaceKey("/Rect", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(
                                  c.x() - halfWidth, c.y() - halfHeight, c.x() + halfWidth, c.y() + halfHeight)));
    annot.replaceKey("/M", QPDFObjectHandle::newString(pdfDate(QDateTime::currentDateTime())));
    // The annotation keeps its object and its /NM on the new page, so the same id still finds it
    // there.
    if (otherPage) {
        annot.replaceKey("/P", toPage.getObjectHandle());
        annotsToChange(toPage.getObjectHandle()).appendItem(annot);
    }
    m_changed.push_back(annot);
}

// A seal as a form, one for each page turn it is seen upright on.
QPDFObjectHandle Stamper::formFor(int sealIndex, int rotation) {
    // Built at first use and then shared, so many stamps of one seal on pages of the same turn add
    // its picture only once.
    QPDFObjectHandle &form = m_forms[{sealIndex, rotation}];
    if (!form.isInitialized())
        form = makeSealForm(m_q, m_seals.at(size_t(sealIndex)).form, rotation);
    return form;
}

std::vector<QPDFObjectHandle> Stamper::objectsToWrite() const {
    // The altered objects are all marked as seen before any is walked, so one that refers to
    // another does not list it twice.
    std::set<QPDFObjGen> seen;
    std::vector<QPDFObjectHandle> objects;
    for (const QPDFObjectHandle &object : m_changed)
        if (seen.insert(object.getObjGen()).second)
            objects.push_back(object);
    for (const QPDFObjectHandle &object : m_changed)
        collectNew(object, m_oldHighest, seen, objects, true);
    // New annotations bring along what they refer to, such as the appearance form and the
    // signature value; what the walks above already found is skipped.
    for (const QPDFObjectHandle &root : m_roots)
        collectNew(root, m_oldHighest, seen, objects);
    return objects;
}

} // namespace pdfstamp
