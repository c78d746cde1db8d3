/*
 * Compares the catalogue, form, pages and annotations of two revisions of a PDF and reports
 * differences in words the reader sees. compareCatalog() goes on to the form, and comparePage() to
 * the annotations, which are matched to their earlier selves or judged as additions. Direct values
 * are settled on the spot; a pair of references goes through same(), which queues it and answers
 * true, so its difference is reported later. Differences go to other(), additions the rules may
 * permit to add(). m_oldAnnots must be filled first, or kept annotations would be taken for new
 * ones.
 */
#include "revisioncomparison.h"
#include "qpdfdocument.h"

#include <QStringList>

#include <qpdf/QPDFPageDocumentHelper.hh>

namespace pdfstamp::revision {

void Comparison::compareCatalog(QPDFObjectHandle a, QPDFObjectHandle b) {
    // Both sides' keys are joined because an entry may exist on one side alone. getKey() gives
    // null for the missing one, so additions and removals show up as a difference in type.
    std::set<std::string> keys = a.getKeys();
    for (const std::string &key : b.getKeys())
        keys.insert(key);
    for (const std::string &key : keys) {
        // The page tree, the form: below. The document's metadata is
        // no part of what it shows, and viewers rewrite it when saving.
        if (key == "/Pages" || key == "/AcroForm" || key == "/Metadata")
            continue;
        const QString name = QString::fromStdString(key);
        if (key == "/DSS") {
            // sameContent() rather than same(): two references would be queued and answered with
            // true, and the entry could not be made here.
            if (!sameContent(a.getKey(key), b.getKey(key), {}, {}, 0) && !m_dssListed) {
                m_dssListed = true;
                add({Kind::Signature, QStringLiteral("検証情報（/DSS）"), -1, {}, false, false});
            }
            continue;
        }
        const QString where = !a.hasKey(key) ? QStringLiteral("文書に %1 が加えられています").arg(name)
                              : !b.hasKey(key) ? QStringLiteral("文書の %1 が消されています").arg(name)
                                               : QStringLiteral("文書の %1 が変わっています").arg(name);
        if (!same(a.getKey(key), b.getKey(key), where))
            other(where);
    }
    compareForm(a.getKey("/AcroForm"), b.getKey("/AcroForm"));
}

void Comparison::compareForm(QPDFObjectHandle a, QPDFObjectHandle b) {
    if (a.isIndirect() && b.isIndirect())
        handled(a, b);
    std::set<std::string> keys = a.isDictionary() ? a.getKeys() : std::set<std::string>{};
    if (b.isDictionary())
        for (const std::string &key : b.getKeys())
            keys.insert(key);
    for (const std::string &key : keys) {
        if (key == "/Fields" || key == "/SigFlags")
            continue; // fields one by one below; the flags say signatures are there
        // A form missing on one side reads as one with null for each key. A new form holding just
        // /Fields and /SigFlags adds nothing here, while a new /DA is reported.
        QPDFObjectHandle x = a.isDictionary() ? a.getKey(key) : QPDFObjectHandle::newNull();
        QPDFObjectHandle y = b.isDictionary() ? b.getKey(key) : QPDFObjectHandle::newNull();
        if (key == "/DR" && x.isDictionary() && y.isDictionary()) {
            compareAddedOnly(x, y, QStringLiteral("フォームの既定のリソース（/DR）が変わっています"));
            continue;
        }
        const QString where = QStringLiteral("フォームの %1 が変わっています").arg(QString::fromStdString(key));
        if (!same(x, y, where))
            other(where);
    }
}

// A dictionary of dictionaries (fonts, colour spaces…) that may gain
// entries but keeps those it had.
void Comparison::compareAddedOnly(QPDFObjectHandle a, QPDFObjectHandle b, const QString &where) {
    handled(a, b);
    // Walks the old keys alone, here and one level down. With /Helv before and /Helv and /F1 now,
    // nothing is said; with /Helv gone, its null differs and is reported.
    for (const std::string &key : a.getKeys()) {
        QPDFObjectHandle x = a.getKey(key), y = b.getKey(key);
        if (x.isDictionary() && y.isDictionary() && !x.isStream()) {
            // A page's resources may refer to this same font dictionary. Marked here, the pair is
            // not queued from there, where an added font would count as a change.
            handled(x, y);
            for (const std::string &name : x.getKeys())
                if (!same(x.getKey(name), y.getKey(name), where))
                    other(where);
        } else if (!same(x, y, where)) {
            other(where);
        }
    }
}

std::vector<QPDFObjectHandle> Comparison::annotsOf(QPDFObjectHandle page) {
    QPDFObjectHandle annots = page.getKey("/Annots");
    return annots.isArray() ? annots.getArrayAsVector() : std::vector<QPDFObjectHandle>{};
}

void Comparison::comparePage(int index, QPDFPageObjectHelper oldPage, QPDFPageObjectHelper newPage) {
    // same() copies m_page into the pairs it queues, so that drain() can report them on this page.
    // It goes back to -1 at the end, the value for no page.
    m_page = index;
    QPDFObjectHandle a = oldPage.getObjectHandle(), b = newPage.getObjectHandle();
    const QString number = QString::number(index + 1);
    const auto whereFor = [&](const std::string &key) {
        if (key == "/Contents")
            return QStringLiteral("ページ %1 の内容が変わっています").arg(number);
        if (key == "/Resources")
            return QStringLiteral("ページ %1 のリソース（フォント・画像など）が変わっています").arg(number);
        if (key == "/MediaBox" || key == "/CropBox" || key == "/Rotate" || key == "/UserUnit")
            return QStringLiteral("ページ %1 の大きさ・向きが変わっています").arg(number);
        return QStringLiteral("ページ %1 の %2 が変わっています").arg(number, QString::fromStdString(key));
    };
    std::set<std::string> keys = a.getKeys();
    for (const std::string &key : b.getKeys())
        keys.insert(key);
    // /Parent leads up into the page tree and through /Kids to the other pages, so it is not
    // followed. What is inherited is read in the next loop: if both pages take /MediaBox from the
    // tree and it goes from 595 to 600 points wide, their own keys are alike and the change shows
    // only there.
    for (const std::string &key : keys)
        if (key != "/Annots" && key != "/Parent" && !same(a.getKey(key), b.getKey(key), whereFor(key)))
            other(whereFor(key), index);
    // What a page takes from the tree above it.
    for (const char *key : {"/Resources", "/MediaBox", "/CropBox", "/Rotate"})
        if (!a.hasKey(key) || !b.hasKey(key))
            if (!same(oldPage.getAttribute(key, false), newPage.getAttribute(key, false), whereFor(key)))
                other(whereFor(key), index);
    compareAnnots(index, annotsOf(a), annotsOf(b));
    m_page = -1;
}

QString Comparison::annotationName(QPDFObjectHandle annot) const {
    if (annot.getKey("/Subtype").isNameAndEquals("/Widget")) {
        // /T is the field's name on a widget but the author on other annotations. A kid widget may
        // have no /T, so the name collected for its field comes first.
        const auto field = m_fieldOfWidget.find(annot.isIndirect() ? annot.getObjGen() : QPDFObjGen());
        const QString name = field != m_fieldOfWidget.end() ? field->second : textOf(annot.getKey("/T"));
        return (fieldIsSignature(annot) ? QStringLiteral("署名欄 %1") : QStringLiteral("フォーム欄 %1")).arg(name);
    }
    const QString author = textOf(annot.getKey("/T"));
    const QString subtype = textOf(annot.getKey("/Subtype"));
    if (subtype == QLatin1String("Stamp") && (hasSealdayMark(annot) || !author.isEmpty()))
        return QStringLiteral("%1 の印影").arg(author.isEmpty() ? QStringLiteral("SEALDAY") : author);
    return author.isEmpty() ? QStringLiteral("注釈（%1）").arg(subtype) : QStringLiteral("注釈（%1、%2）").arg(subtype, author);
}

bool Comparison::fieldIsSignature(QPDFObjectHandle annot) {
    // /FT may be inherited, and the nearest one up the /Parent chain decides: a kid without it
    // under a parent with /FT /Sig is a signature field. The limit of 32 steps ends the walk when
    // the parents form a circle.
    QPDFObjectHandle node = annot;
    for (int depth = 0; node.isDictionary() && depth < 32; ++depth, node = node.getKey("/Parent"))
        if (node.getKey("/FT").isName())
            return node.getKey("/FT").isNameAndEquals("/Sig");
    return false;
}

QRectF Comparison::boxOf(int page, QPDFObjectHandle annot) const {
    QPDFObjectHandle rect = annot.getKey("/Rect");
    if (!rect.isArray() || rect.getArrayNItems() != 4 || page < 0 || page >= int(m_frames.size()))
        return {};
    double v[4];
    for (int i = 0; i < 4; ++i) {
        if (!rect.getArrayItem(i).isNumber())
            return {};
        v[i] = rect.getArrayItem(i).getNumericValue();
    }
    // /Rect may name either pair of opposite corners. [200 100 50 300] first gives a width of
    // -150; normalized, it runs from 50 to 200 across.
    return m_frames[size_t(page)].toSeenMm(QRectF(QPointF(v[0], v[1]), QPointF(v[2], v[3])).normalized());
}

QString Comparison::placeText(int page, const QRectF &box) {
    const auto mm = [](double v) { return QString::number(v, 'f', 1); };
    if (box.isEmpty())
        return QStringLiteral("%1 ページ").arg(page + 1);
    return QStringLiteral("%1 ページ、左から %2–%3 mm・上から %4–%5 mm")
        .arg(page + 1)
        .arg(mm(box.left()), mm(box.right()), mm(box.top()), mm(box.bottom()));
}

void Comparison::compareAnnots(int page, const std::vector<QPDFObjectHandle> &before, const std::vector<QPDFObjectHandle> &now) {
    // Referenced annotations are matched by object number, so others put in or taken out around
    // them don't matter. Direct ones have no number and are matched by their place in the array.
    std::map<QPDFObjGen, size_t> nowAt;
    for (size_t i = 0; i < now.size(); ++i)
        if (now[i].isIndirect())
            nowAt.emplace(now[i].getObjGen(), i);
    size_t last = 0;
    bool reordered = false;
    for (size_t i = 0; i < before.size(); ++i) {
        QPDFObjectHandle annot = before[i];
        if (!annot.isIndirect()) { // kept in the page itself: matched by its place
            if (i >= now.size() || now[i].isIndirect() || !sameContent(annot, now[i], {}, {}, 0))
                other(QStringLiteral("%1 が変わっています（%2）").arg(annotationName(annot), placeText(page, boxOf(page, annot))), page);
            continue;
        }
        const auto found = nowAt.find(annot.getObjGen());
        if (found == nowAt.end()) {
            other(QStringLiteral("%1 が削除されています（%2）").arg(annotationName(annot), placeText(page, boxOf(page, annot))), page);
            continue;
        }
        // Later annotations are drawn over earlier ones, so order counts. Places 0, 2, 3 keep
        // rising and merely show an insertion; 0, 2, 1 fall back at the last step and set the
        // flag.
        reordered = reordered || found->second < last;
        last = found->second;
        compareAnnotation(page, annot, now[found->second]);
    }
    if (reordered)
        other(QStringLiteral("ページ %1 の注釈の重なる順が変わっています").arg(page + 1), page);
    std::set<QPDFObjGen> here;
    for (QPDFObjectHandle annot : before)
        if (annot.isIndirect())
            here.insert(annot.getObjGen());
    for (size_t i = 0; i < now.size(); ++i) {
        QPDFObjectHandle annot = now[i];
        if (!annot.isDictionary())
            continue;
        if (!annot.isIndirect()) {
            if (i >= before.size() || before[i].isIndirect())
                addedAnnotation(page, annot);
        } else if (m_oldAnnots.count(annot.getObjGen())) {
            // Known from the signed revision but not from this page, so it is reported as moved,
            // not as added.
            if (!here.count(annot.getObjGen()))
                other(QStringLiteral("%1 がほかのページから移されています（%2）").arg(annotationName(annot), placeText(page, boxOf(page, annot))), page);
        } else {
            addedAnnotation(page, annot);
        }
    }
}

void Comparison::compareAnnotation(int page, QPDFObjectHandle a, QPDFObjectHandle b) {
    handled(a, b);
    const bool widget = a.getKey("/Subtype").isNameAndEquals("/Widget");
    // A field filled in, or a signature field signed, draws itself anew.
    const bool redrawn = widget && m_redrawn.count(a.getObjGen());
    const QString name = annotationName(a), place = placeText(page, boxOf(page, a));
    std::set<std::string> keys = a.getKeys();
    for (const std::string &key : b.getKeys())
        keys.insert(key);
    for (const std::string &key : keys) {
        // Field keys are passed over for widgets alone: /T changed on a stamp is a changed author
        // and is reported here.
        if (key == "/P" || key == "/Open" || (widget && kFieldKeys.count(key)) || (redrawn && (key == "/AP" || key == "/AS")))
            continue;
        const QString where = key == "/Rect"                  ? QStringLiteral("%1 が動かされています（%2）").arg(name, place)
                              : key == "/AP" || key == "/AS" ? QStringLiteral("%1 の見た目が変わっています（%2）").arg(name, place)
                              : key == "/F"                  ? QStringLiteral("%1 の表示の設定（/F）が変わっています（%2）").arg(name, place)
                                                             : QStringLiteral("%1 の %2 が変わっています（%3）").arg(name, QString::fromStdString(key), place);
        if (!same(a.getKey(key), b.getKey(key), where))
            other(where, page);
    }
}

void Comparison::addedAnnotation(int page, QPDFObjectHandle annot) {
    const QString subtype = textOf(annot.getKey("/Subtype"));
    if (subtype == QLatin1String("Popup") && annot.getKey("/Parent").isDictionary())
        return; // a note's window, shown only when opened
    const QRectF box = boxOf(page, annot);
    const bool hidden = annot.getKey("/F").isInteger() && (annot.getKey("/F").getIntValue() & 2);
    // Reading a page's words costs as much as drawing it: a later
    // signature's widget is looked under only where a certification
    // forbids covering (the widget of an approval route's next seal is
    // no change of what was signed).
    const bool laterSignature = subtype == QLatin1String("Widget") && fieldIsSignature(annot) &&
                                isSignatureDictionary(annot.getKey("/V"));
    // The probe is called last, after the cheap tests, and m_covers is checked before it as it may
    // be empty. For a later signature at level 0, false means not looked at.
    const bool covers = !hidden && !box.isEmpty() && m_covers && (!laterSignature || m_rules.certificationLevel > 0) &&
                        m_covers(page, box);
    // What is forbidden depends on the certification level. Level 1 forbids all three kinds below;
    // level 2 lets signatures through but neither new fields nor other annotations; level 3
    // forbids new fields alone; level 0 forbids nothing here.
    SignatureChange change{Kind::Annotation, {}, page, box, covers, false};
    if (subtype == QLatin1String("Widget")) {
        QPDFObjectHandle field = annot;
        // A widget without /T is a kid that draws a field kept higher up, so the climb ends at the
        // first node with a name. If the signed revision had that field, this is a new place
        // showing it, not a new field.
        while (field.getKey("/Parent").isDictionary() && !field.hasKey("/T"))
            field = field.getKey("/Parent");
        if (field.isIndirect() && m_oldFields.count(field.getObjGen())) {
            other(QStringLiteral("%1 に表示が加えられています（%2）").arg(annotationName(annot), placeText(page, box)), page);
            return;
        }
        QPDFObjectHandle value = field.getKey("/V");
        if (fieldIsSignature(annot) && isSignatureDictionary(value)) {
            change.kind = Kind::Signature;
            change.forbidden = m_rules.certificationLevel == 1;
            change.text = QStringLiteral("%1（%2）").arg(annotationName(annot), placeText(page, box));
            m_listedFields.insert(field.isIndirect() ? field.getObjGen() : QPDFObjGen());
            if (reusesSignature(value, annotationName(annot)))
                return;
        } else {
            change.text = QStringLiteral("%1 の追加（%2）").arg(annotationName(annot), placeText(page, box));
            change.forbidden = m_rules.certificationLevel > 0;
            m_listedFields.insert(field.isIndirect() ? field.getObjGen() : QPDFObjGen());
        }
    } else {
        change.text = QStringLiteral("%1（%2）").arg(annotationName(annot), placeText(page, box));
        change.forbidden = m_rules.certificationLevel == 1 || m_rules.certificationLevel == 2;
    }
    add(change);
}

// A new field whose value is an earlier signature: the signature shown
// where its signer never put it.
bool Comparison::reusesSignature(QPDFObjectHandle value, const QString &name) {
    // Two fields can share a signature dictionary only by referring to the same object, so a
    // direct value is no reuse. On true the caller drops its own entry, as other() has reported
    // the field.
    if (!value.isIndirect())
        return false;
    const auto earlier = m_oldSignatureOwners.find(value.getObjGen());
    if (earlier == m_oldSignatureOwners.end())
        return false;
    other(QStringLiteral("%1 が %2 の署名を指しています").arg(name, earlier->second));
    return true;
}

} // namespace pdfstamp::revision
