#include "stamping.h"

#include "increment.h"
#include "pageitems.h"
#include "signatures.h"
#include "qpdfdocument.h"

#include "seal/geometry.h"
#include "platform/files.h"
#include "platform/product.h"

#include <QFile>
#include <QFileInfo>
#include <QTransform>
#include <QStringList>
#include <QUuid>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <map>
#include <set>

namespace pdfstamp {

namespace {

std::string pdfDate(const QDateTime &when) {
    const int offset = when.offsetFromUtc() / 60;
    QString text = when.toString(QStringLiteral("'D:'yyyyMMddHHmmss"));
    if (offset == 0)
        text += QLatin1Char('Z');
    else
        text += QStringLiteral("%1%2'%3'")
                    .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                    .arg(std::abs(offset) / 60, 2, 10, QLatin1Char('0'))
                    .arg(std::abs(offset) % 60, 2, 10, QLatin1Char('0'));
    return text.toStdString();
}

QPDFObjectHandle matrixOf(const QTransform &t) {
    QPDFObjectHandle m = QPDFObjectHandle::newArray();
    for (double v : {t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()})
        m.appendItem(QPDFObjectHandle::newReal(v, 6, true));
    return m;
}

// The seen page turned back: a page shown turned clockwise gets a seal
// turned the other way in its own space, so that it is seen upright.
QTransform turnedBack(int rotation) {
    const int c[] = {1, 0, -1, 0}, s[] = {0, 1, 0, -1};
    const int i = rotation / 90;
    return QTransform(c[i], s[i], -s[i], c[i], 0, 0);
}

// The seal's picture as a form drawing the seal in `side` points from (0, 0).
struct SealForm {
    QPDFPageObjectHelper page{QPDFObjectHandle::newNull()};
    double side = 0;
};

// The seal's side in points follows from its ring's diameter alone; the
// picture's page must hold that much (it is that size, or rounded up to
// whole points), or it is not the seal it claims to be.
SealForm readSeal(QPDF &source, const SealStamp &stamp) {
    source.setSuppressWarnings(true);
    source.processMemoryFile("seal.pdf", stamp.sealPdf.constData(), size_t(stamp.sealPdf.size()));
    SealForm form;
    form.page = QPDFPageDocumentHelper(source).getAllPages().at(0);
    form.side = seal::pictureSideMm(stamp.ringDiameterMm) / 25.4 * 72;
    const auto box = form.page.getMediaBox().getArrayAsRectangle();
    const double page = box.urx - box.llx;
    if (page < form.side - 0.01 || page > form.side + 1.01)
        throw PdfProblem(PdfProblem::Kind::Unreadable,
                         QStringLiteral("印影の PDF（%1 pt）が直径 %2 mm の印影の大きさではありません").arg(page).arg(stamp.ringDiameterMm));
    return form;
}

// Every object reachable from `from` that is new (numbered above
// `oldHighest`), not going into objects that were there before.
void collectNew(QPDFObjectHandle from, int oldHighest, std::set<QPDFObjGen> &seen,
                std::vector<QPDFObjectHandle> &found, bool changed = false) {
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

int highestObject(QPDF &q) {
    int highest = 0;
    for (const auto &[og, entry] : q.getXRefTable())
        highest = std::max(highest, og.getObj());
    QPDFObjectHandle size = q.getTrailer().getKey("/Size");
    if (size.isInteger())
        highest = std::max<int>(highest, size.getIntValueAsInt() - 1);
    return highest;
}

QString changedMessage(const PdfDocument &doc) {
    return QStringLiteral("PDF %1 は開いた後にほかのプログラムで変更されています。開き直してから押印してください")
        .arg(QFileInfo(doc.path()).fileName());
}

PdfProblem writeProblem(const QString &path, const platform::WriteFailure &failure) {
    const QString name = QFileInfo(path).fileName();
    const QString what = failure.step == platform::WriteFailure::Step::Create
                             ? QStringLiteral("ファイル %1 を作成できません").arg(name)
                             : QStringLiteral("ストリームへの書き込みエラー");
    return {PdfProblem::Kind::WriteFailed, what + QLatin1Char('\n') + failure.reason};
}

// How a page's drawing saves and restores its graphics state: the restores
// with no save before them, and the saves left open at its end.
struct QBalance {
    int unmatchedRestores = 0;
    int open = 0;
};

class QCounter : public QPDFObjectHandle::ParserCallbacks {
public:
    void handleObject(QPDFObjectHandle object) override {
        if (!object.isOperator())
            return;
        const std::string op = object.getOperatorValue();
        if (op == "q") {
            ++balance.open;
        } else if (op == "Q") {
            if (balance.open > 0)
                --balance.open;
            else
                ++balance.unmatchedRestores;
        }
    }
    void handleEOF() override {}
    QBalance balance;
};

QBalance balanceOf(QPDFPageObjectHelper page) {
    QCounter counter;
    try {
        page.parseContents(&counter);
    } catch (const std::exception &) {
        // Readers stop where the drawing breaks, as the count did.
    }
    return counter.balance;
}

} // namespace

namespace {

// The seals going into one document's objects, page by page; then what the
// update must hold.
class Stamper {
public:
    // `signerName` is the signing key's certificate's common name, when the update signs.
    Stamper(QpdfDocument &doc, const std::vector<SealStamp> &seals, const std::vector<QPDFPageObjectHelper> &pages,
            const QString &signerName)
        : m_q(doc.qpdf()), m_oldHighest(highestObject(m_q)), m_signerName(signerName.toStdString()) {
        for (const SealStamp &stamp : seals)
            m_seals.push_back({readSeal(doc.addSource(), stamp), stamp.contents.toStdString(),
                               pdfDate(stamp.created.isValid() ? stamp.created : QDateTime::currentDateTime()),
                               stamp.author.toStdString(), stamp.signing.has_value()});
        for (QPDFPageObjectHelper page : pages) {
            QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
            if (annots.isIndirect())
                ++m_annotsUsers[annots.getObjGen()];
        }
    }

    void annotate(QPDFPageObjectHelper page, const PageFrame &frame, const std::vector<Placement> &onPage) {
        QPDFObjectHandle pageObject = page.getObjectHandle();
        QPDFObjectHandle annots = annotsToChange(pageObject);
        for (const Placement &p : onPage) {
            const Seal &seal = m_seals.at(size_t(p.seal));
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
            if (seal.signed_ && !m_signature.isInitialized())
                makeSignatureField(annot, seal.contents, seal.created, seal.author);
            annot = m_q.makeIndirectObject(annot);
            annots.appendItem(annot);
            m_roots.push_back(annot);
            if (annot.getKey("/FT").isNameAndEquals("/Sig"))
                addToForm(annot);
        }
    }

    // The signature's value, with the places its byte range and its CMS are
    // written into once the update's bytes are known; nothing when the
    // update signs nothing.
    QPDFObjectHandle signature() const { return m_signature; }

    // A form that leaves its fields' appearances to the viewer
    // (/NeedAppearances true, as LibreOffice writes it) has them all made
    // anew by Poppler, which makes none for a signature field: the signed
    // seal would vanish. When every widget brings its own appearance and
    // nothing is signed yet, the update that signs says the appearances are
    // there; else the flag stays and the answer is that the seal will not
    // show in Poppler's viewers. Call after the signature's field is added.
    bool appearancesLeftToViewers(bool signedBefore) {
        QPDFObjectHandle form = m_q.getRoot().getKey("/AcroForm");
        QPDFObjectHandle flag = form.isDictionary() ? form.getKey("/NeedAppearances") : form;
        if (!flag.isBool() || !flag.getBoolValue())
            return false;
        if (signedBefore || !everyWidgetAppears())
            return true;
        // addToForm put the form (or the catalogue holding it) in the update.
        form.replaceKey("/NeedAppearances", QPDFObjectHandle::newBool(false));
        return false;
    }

    // Moves a seal of SEALDAY's already on the document, or takes it out of
    // its page's annotations.
    void change(std::vector<QPDFPageObjectHelper> &pages, const QpdfDocument &doc, const StampEdit &edit) {
        for (size_t index = 0; index < pages.size(); ++index) {
            QPDFObjectHandle pageObject = pages[index].getObjectHandle();
            QPDFObjectHandle annots = pageObject.getKey("/Annots");
            for (int i = 0, n = annots.isArray() ? annots.getArrayNItems() : 0; i < n; ++i) {
                QPDFObjectHandle annot = annots.getArrayItem(i);
                QPDFObjectHandle id = annot.isDictionary() ? annot.getKey("/NM") : QPDFObjectHandle::newNull();
                if (!annot.isIndirect() || !id.isString() || QString::fromStdString(id.getUTF8Value()) != edit.id)
                    continue;
                // Its signature signed it where it is.
                if (annot.getKey("/Subtype").isNameAndEquals("/Widget") && isSignatureField(annot))
                    throw PdfProblem(PdfProblem::Kind::BadPlacement, QStringLiteral("署名した印影は移すことも取り除くこともできません"));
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

    // Into the content: the page's own drawing kept in its own graphics
    // state, then each seal through the form.
    void flatten(QPDFPageObjectHelper page, const PageFrame &frame, const std::vector<Placement> &onPage) {
        QPDFObjectHandle pageObject = page.getObjectHandle();
        QPDFObjectHandle resources = page.getAttribute("/Resources", false);
        resources = resources.isDictionary() ? resources.shallowCopy() : QPDFObjectHandle::newDictionary();
        QPDFObjectHandle xobjects = resources.getKey("/XObject");
        xobjects = xobjects.isDictionary() ? xobjects.shallowCopy() : QPDFObjectHandle::newDictionary();
        // One name a seal on this page.
        std::map<int, std::string> names;
        for (const Placement &p : onPage) {
            std::string &name = names[p.seal];
            if (!name.empty())
                continue;
            for (int n = 1; name.empty() || xobjects.hasKey(name); ++n)
                name = "/SealdayStamp" + std::to_string(n);
            xobjects.replaceKey(name, formFor(p.seal, frame.rotation));
        }
        resources.replaceKey("/XObject", xobjects);
        pageObject.replaceKey("/Resources", resources);
        const QTransform scale = QTransform::fromScale(1 / frame.userUnit, 1 / frame.userUnit);
        // The page's drawing may restore more states than it saves, or leave
        // some saved: enough saves before it and restores after it that the
        // seals are drawn in the page's first state in every reader.
        const QBalance balance = balanceOf(page);
        const int saves = 1 + balance.unmatchedRestores;
        std::string drawing;
        for (int i = 1 + balance.open; i > 0; --i) // the unmatched restores took the rest
            drawing += "Q\n";
        for (const Placement &p : onPage) {
            const double side = m_seals.at(size_t(p.seal)).form.side;
            const double half = side / frame.userUnit / 2;
            const QRectF turned = (turnedBack(frame.rotation) * scale).mapRect(QRectF(0, 0, side, side));
            const std::string &name = names[p.seal];
            const QPointF c = frame.toPageSpace(p.centreMm);
            const QTransform place =
                scale * QTransform::fromTranslate(c.x() - half - turned.left(), c.y() - half - turned.top());
            std::string matrix = matrixOf(place).unparse(); // "[a b c d e f]"
            drawing += "q " + matrix.substr(1, matrix.size() - 2) + " cm " + name + " Do Q\n";
        }
        std::string before;
        for (int i = 0; i < saves; ++i)
            before += "q\n";
        page.addPageContents(QPDFObjectHandle::newStream(&m_q, before), true);
        page.addPageContents(QPDFObjectHandle::newStream(&m_q, drawing), false);
        m_changed.push_back(pageObject);
    }

    // The objects the update holds: those changed, then every new one they reach.
    std::vector<QPDFObjectHandle> objectsToWrite() const {
        std::set<QPDFObjGen> seen;
        std::vector<QPDFObjectHandle> objects;
        for (const QPDFObjectHandle &object : m_changed)
            if (seen.insert(object.getObjGen()).second)
                objects.push_back(object);
        for (const QPDFObjectHandle &object : m_changed)
            collectNew(object, m_oldHighest, seen, objects, true);
        for (const QPDFObjectHandle &root : m_roots)
            collectNew(root, m_oldHighest, seen, objects);
        return objects;
    }

private:
    // The seal's annotation made a signed signature field: the seal is the
    // widget's appearance, the value a PAdES signature (CAdES, detached)
    // with its signer's name as the certificate has it and SEALDAY's mark,
    // by which SEALDAY knows its own signatures.
    void makeSignatureField(QPDFObjectHandle annot, const std::string &contents, const std::string &created,
                            const std::string &author) {
        annot.replaceKey("/Subtype", QPDFObjectHandle::newName("/Widget"));
        annot.replaceKey("/FT", QPDFObjectHandle::newName("/Sig"));
        annot.replaceKey("/F", QPDFObjectHandle::newInteger(4 | 128)); // printed, locked
        annot.replaceKey("/T", QPDFObjectHandle::newUnicodeString(newFieldName(QString::fromStdString(author)).toStdString()));
        annot.replaceKey("/TU", QPDFObjectHandle::newUnicodeString(contents));
        annot.removeKey("/Contents");
        annot.removeKey("/CreationDate");
        QPDFObjectHandle value = QPDFObjectHandle::newDictionary();
        value.replaceKey("/Type", QPDFObjectHandle::newName("/Sig"));
        value.replaceKey("/Filter", QPDFObjectHandle::newName("/Adobe.PPKLite"));
        value.replaceKey("/SubFilter", QPDFObjectHandle::newName("/ETSI.CAdES.detached"));
        value.replaceKey("/ByteRange", QPDFObjectHandle::parse(kByteRangePlaceholder));
        value.replaceKey("/Contents", QPDFObjectHandle::newString(std::string(kSignatureBytes, '\0')));
        value.replaceKey("/M", QPDFObjectHandle::newString(created));
        if (!m_signerName.empty())
            value.replaceKey("/Name", QPDFObjectHandle::newUnicodeString(m_signerName));
        QPDFObjectHandle app = QPDFObjectHandle::newDictionary();
        app.replaceKey("/Name", QPDFObjectHandle::newName("/" + platform::kProductName.toStdString()));
        app.replaceKey("/REx", QPDFObjectHandle::newString(platform::kVersion.toStdString()));
        QPDFObjectHandle build = QPDFObjectHandle::newDictionary();
        build.replaceKey("/App", app);
        value.replaceKey("/Prop_Build", build);
        m_signature = m_q.makeIndirectObject(value);
        annot.replaceKey("/V", m_signature);
    }

    // A name for a new signature field that says whose seal it is ("田中 花子",
    // "田中 花子 2" on a second one), else "印影1", "印影2" …; a partial name,
    // so without the separator '.'.
    QString newFieldName(QString author) {
        if (m_fieldNames.empty())
            for (const std::string &name : fieldNames(m_q)) {
                m_fieldNames.insert(QString::fromStdString(name));
                m_fieldNames.insert(decodedFieldName(QString::fromStdString(name)));
            }
        author = author.trimmed();
        author.replace(QLatin1Char('.'), QStringLiteral("・"));
        QString name = author.isEmpty() ? QStringLiteral("印影1") : author;
        for (int n = 2; m_fieldNames.count(name); ++n)
            name = author.isEmpty() ? QStringLiteral("印影%1").arg(n) : QStringLiteral("%1 %2").arg(author).arg(n);
        m_fieldNames.insert(name);
        return name;
    }

    // Every widget of the form's fields, and every widget on the pages, has
    // its normal appearance.
    bool everyWidgetAppears() {
        const auto appears = [](QPDFObjectHandle widget) {
            QPDFObjectHandle ap = widget.getKey("/AP");
            QPDFObjectHandle normal = ap.isDictionary() ? ap.getKey("/N") : ap;
            if (normal.isStream())
                return true;
            if (!normal.isDictionary() || normal.getKeys().empty()) // a check box's states
                return false;
            for (const std::string &state : normal.getKeys())
                if (!normal.getKey(state).isStream())
                    return false;
            return true;
        };
        std::set<QPDFObjGen> seen;
        std::vector<std::pair<QPDFObjectHandle, int>> nodes;
        QPDFObjectHandle form = m_q.getRoot().getKey("/AcroForm");
        QPDFObjectHandle fields = form.isDictionary() ? form.getKey("/Fields") : form;
        for (int i = 0, n = fields.isArray() ? fields.getArrayNItems() : 0; i < n; ++i)
            nodes.emplace_back(fields.getArrayItem(i), 0);
        for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(m_q).getAllPages()) {
            QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
            for (int i = 0, n = annots.isArray() ? annots.getArrayNItems() : 0; i < n; ++i)
                nodes.emplace_back(annots.getArrayItem(i), 32); // no kids followed
        }
        while (!nodes.empty()) {
            auto [node, depth] = nodes.back();
            nodes.pop_back();
            if (!node.isDictionary() || (node.isIndirect() && !seen.insert(node.getObjGen()).second))
                continue;
            if (node.getKey("/Subtype").isNameAndEquals("/Widget") && !appears(node))
                return false;
            QPDFObjectHandle kids = node.getKey("/Kids");
            for (int i = 0, n = kids.isArray() && depth < 32 ? kids.getArrayNItems() : 0; i < n; ++i)
                nodes.emplace_back(kids.getArrayItem(i), depth + 1);
        }
        return true;
    }

    // A new field in the document's form, which says it holds signatures.
    void addToForm(QPDFObjectHandle field) {
        QPDFObjectHandle root = m_q.getRoot();
        QPDFObjectHandle form = root.getKey("/AcroForm");
        if (!form.isDictionary()) {
            form = QPDFObjectHandle::newDictionary();
            root.replaceKey("/AcroForm", form);
        }
        QPDFObjectHandle fields = form.getKey("/Fields");
        if (!fields.isArray()) {
            fields = QPDFObjectHandle::newArray();
            form.replaceKey("/Fields", fields);
        }
        fields.appendItem(field);
        form.replaceKey("/SigFlags", QPDFObjectHandle::newInteger(3)); // signatures; append only
        m_changed.push_back(form.isIndirect() ? form : root);
        if (fields.isIndirect())
            m_changed.push_back(fields);
    }

    // The page's annotations as they may be changed: an array of its own is
    // changed where it is; else the page gets one (a copy of an array other
    // pages share: their seals stay theirs).
    QPDFObjectHandle annotsToChange(QPDFObjectHandle pageObject) {
        QPDFObjectHandle &annots = m_annotsOf[pageObject.getObjGen()];
        if (annots.isInitialized())
            return annots;
        annots = pageObject.getKey("/Annots");
        const bool ownObject = annots.isIndirect() && annots.isArray() && m_annotsUsers[annots.getObjGen()] == 1;
        if (!ownObject) {
            annots = annots.isArray() ? annots.shallowCopy() : QPDFObjectHandle::newArray();
            pageObject.replaceKey("/Annots", annots);
        }
        m_changed.push_back(ownObject ? annots : pageObject);
        return annots;
    }

    void moveTo(QPDFObjectHandle annot, const PageFrame &from, const Placement &to, const PageFrame &frame,
                QPDFPageObjectHelper toPage, bool otherPage) {
        auto rect = annot.getKey("/Rect");
        if (!rect.isRectangle())
            throw PdfProblem(PdfProblem::Kind::Unreadable, QStringLiteral("押印の位置を読めません"));
        if (frame.rotation != from.rotation)
            throw PdfProblem(PdfProblem::Kind::BadPlacement, QStringLiteral("押印は向きの違うページには移せません"));
        const auto r = rect.getArrayAsRectangle();
        // The same size on paper on the page it goes to.
        const double halfWidth = std::abs(r.urx - r.llx) * from.userUnit / frame.userUnit / 2;
        const double halfHeight = std::abs(r.ury - r.lly) * from.userUnit / frame.userUnit / 2;
        const QPointF c = frame.toPageSpace(to.centreMm);
        annot.replaceKey("/Rect", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(
                                      c.x() - halfWidth, c.y() - halfHeight, c.x() + halfWidth, c.y() + halfHeight)));
        annot.replaceKey("/M", QPDFObjectHandle::newString(pdfDate(QDateTime::currentDateTime())));
        if (otherPage) {
            annot.replaceKey("/P", toPage.getObjectHandle());
            annotsToChange(toPage.getObjectHandle()).appendItem(annot);
        }
        m_changed.push_back(annot);
    }

    // A seal as a form, one for each page turn it is seen upright on.
    QPDFObjectHandle formFor(int sealIndex, int rotation) {
        QPDFObjectHandle &form = m_forms[{sealIndex, rotation}];
        if (form.isInitialized())
            return form;
        SealForm &seal = m_seals.at(size_t(sealIndex)).form;
        form = m_q.copyForeignObject(seal.page.getFormXObjectForPage(false));
        QPDFObjectHandle box = QPDFObjectHandle::newArray();
        for (double v : {0.0, 0.0, seal.side, seal.side})
            box.appendItem(QPDFObjectHandle::newReal(v, 6, true));
        form.getDict().replaceKey("/BBox", box);
        // The page's drawing comes out decoded: compressed, a seal adds a few
        // kilobytes to the file, not tens.
        const auto drawing = form.getStreamData(qpdf_dl_generalized);
        const QByteArray zlib =
            qCompress(reinterpret_cast<const uchar *>(drawing->getBuffer()), qsizetype(drawing->getSize()), 9).mid(4);
        form.replaceStreamData(zlib.toStdString(), QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
        if (rotation)
            form.getDict().replaceKey("/Matrix", matrixOf(turnedBack(rotation)));
        // SEALDAY's own mark, in the page-piece dictionary that is there for
        // the data of the program that made the form: how SEALDAY knows its
        // stamps (any program can name a stamp "SEALDAY-…").
        const std::string now = pdfDate(QDateTime::currentDateTime());
        QPDFObjectHandle privateData = QPDFObjectHandle::newDictionary();
        privateData.replaceKey("/Version", QPDFObjectHandle::newString(platform::kVersion.toStdString()));
        QPDFObjectHandle ours = QPDFObjectHandle::newDictionary();
        ours.replaceKey("/LastModified", QPDFObjectHandle::newString(now));
        ours.replaceKey("/Private", privateData);
        QPDFObjectHandle pieces = QPDFObjectHandle::newDictionary();
        pieces.replaceKey("/" + platform::kProductName.toStdString(), ours);
        form.getDict().replaceKey("/PieceInfo", pieces);
        form.getDict().replaceKey("/LastModified", QPDFObjectHandle::newString(now));
        return form;
    }

    struct Seal {
        SealForm form;
        std::string contents, created, author;
        bool signed_ = false;
    };

    QPDF &m_q;
    int m_oldHighest;
    std::string m_signerName;
    std::vector<Seal> m_seals;
    std::map<std::pair<int, int>, QPDFObjectHandle> m_forms; // (seal, page turn)
    std::vector<QPDFObjectHandle> m_changed, m_roots;
    std::map<QPDFObjGen, int> m_annotsUsers;
    std::map<QPDFObjGen, QPDFObjectHandle> m_annotsOf; // each changed page's array
    QPDFObjectHandle m_signature;
    std::set<QString> m_fieldNames; // as the file spells them and decoded
};

// The original's bytes, then `tail`; `changed` tells when the original no
// longer holds what was read.
platform::ContentWriter copyThen(QpdfDocument &doc, const QByteArray &tail, bool &changed) {
    return [&doc, tail, &changed](QIODevice &out) -> std::optional<QString> {
        QIODevice &original = doc.file();
        changed = original.size() != doc.fileSize();
        if (changed)
            return platform::changedSinceReadReason();
        platform::clearSystemError();
        if (!original.seek(0))
            return platform::fileFailure(original);
        platform::ContentHash hash;
        QByteArray chunk;
        for (qint64 left = doc.fileSize(); left > 0; left -= chunk.size()) {
            platform::clearSystemError();
            chunk = original.read(std::min<qint64>(left, qint64(1) << 20));
            if (chunk.isEmpty())
                return platform::fileFailure(original);
            hash.add(chunk);
            platform::clearSystemError();
            if (out.write(chunk) != chunk.size())
                return platform::fileFailure(out);
        }
        changed = hash.result() != doc.contentHash();
        if (changed)
            return platform::changedSinceReadReason();
        platform::clearSystemError();
        if (out.write(tail) != tail.size())
            return platform::fileFailure(out);
        return std::nullopt;
    };
}

} // namespace

#if !SEALDAY_PDF_SIGNING
std::shared_ptr<signing::Signer> openSigningKey(const SealSigning &) {
    throw PdfProblem(PdfProblem::Kind::KeyRefused, QStringLiteral("この SEALDAY は PDF に署名できません（署名の部分なしで作られています）"));
}
QString signerCommonName(const signing::Signer &) { return {}; }
QString signIncrement(QpdfDocument &, QByteArray &, const SealSigning &signing, const signing::Signer &) {
    openSigningKey(signing);
    return {};
}
QString openSigner(SealSigning &signing) {
    openSigningKey(signing);
    return {};
}
std::vector<StoreSigningKey> storeSigningKeys() { return {}; }
std::vector<SignatureCheck> checkSignatures(PdfDocument &, const VerifyOptions &) {
    throw PdfProblem(PdfProblem::Kind::NotAllowed, QStringLiteral("この SEALDAY は署名を確かめられません（署名の部分なしで作られています）"));
}
std::optional<CertificateSummary> certificateSummary(const QByteArray &) { return std::nullopt; }
#endif

const SealSigning *signingOf(const std::vector<SealStamp> &seals) {
    for (const SealStamp &seal : seals)
        if (seal.signing)
            return &*seal.signing;
    return nullptr;
}

// A signature covers the file as it is, and one update at a time; the key
// is opened first, and once: a wrong password or an expired certificate
// writes nothing. None when the update signs nothing.
std::shared_ptr<signing::Signer> refuseUnsignable(QpdfDocument &doc, const std::vector<SealStamp> &seals, StampMode mode) {
    const SealSigning *signing = signingOf(seals);
    if (!signing)
        return nullptr;
    const QString name = QFileInfo(doc.path()).fileName();
    if (std::count_if(seals.begin(), seals.end(), [](const SealStamp &s) { return s.signing.has_value(); }) > 1)
        throw PdfProblem(PdfProblem::Kind::BadPlacement, QStringLiteral("一度に署名できる印影は一つです"));
    if (doc.repaired())
        throw PdfProblem(PdfProblem::Kind::Damaged, QStringLiteral("PDF %1 は壊れているため、署名できません").arg(name));
    if (mode == StampMode::Flatten)
        throw PdfProblem(PdfProblem::Kind::BadPlacement, QStringLiteral("署名付きの印影は本文に埋め込めません"));
    return openSigningKey(*signing);
}

QString saveStamped(PdfDocument &opened, const std::vector<Placement> &placements, const std::vector<SealStamp> &seals,
                 StampMode mode, const QString &outPath, const std::vector<StampEdit> &edits) {
    QpdfDocument &doc = held(opened);
    for (const StampEdit &edit : edits)
        if (edit.moveTo)
            if (auto problem = checkPlacement(doc, *edit.moveTo, 0))
                throw *problem;
    const std::shared_ptr<signing::Signer> key = refuseUnsignable(doc, seals, mode);
    for (const Placement &p : placements) {
        if (p.seal < 0 || size_t(p.seal) >= seals.size())
            throw PdfProblem(PdfProblem::Kind::BadPlacement, QStringLiteral("押す印影がありません"));
        if (auto problem = checkPlacement(doc, p, seals[size_t(p.seal)].ringDiameterMm))
            throw *problem;
    }
    try {
        QPDF &q = doc.qpdf();
        const auto target = platform::fileIdentity(outPath);
        const bool inPlace = target && target == platform::fileIdentity(doc.path());
        if (doc.repaired() && inPlace)
            throw PdfProblem{PdfProblem::Kind::Damaged,
                             QStringLiteral("PDF %1 は壊れているため、元のファイルには押印を書き加えられません。"
                                            "修復した写しを別の名前で保存してください")
                                 .arg(QFileInfo(doc.path()).fileName())};
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(q).getAllPages();
        Stamper stamper(doc, seals, pages, key ? signerCommonName(*key) : QString());
        for (const StampEdit &edit : edits)
            stamper.change(pages, doc, edit);
        std::map<int, std::vector<Placement>> byPage;
        for (const Placement &p : placements)
            byPage[p.page].push_back(p);
        for (const auto &[index, onPage] : byPage) {
            if (mode == StampMode::Annotation)
                stamper.annotate(pages.at(size_t(index)), doc.page(index), onPage);
            else
                stamper.flatten(pages.at(size_t(index)), doc.page(index), onPage);
        }
        const bool unseenInPoppler = stamper.signature().isInitialized() && stamper.appearancesLeftToViewers(doc.isSigned());

        std::optional<platform::WriteFailure> failure;
        bool changed = false;
        QString note;
        if (!doc.repaired()) {
            const std::optional<LastXref> last = findLastXref(doc.file());
            if (!last) // found at opening: the file changed since
                throw PdfProblem{PdfProblem::Kind::Changed, changedMessage(doc)};
            QByteArray increment = buildIncrement(q, stamper.objectsToWrite(), doc.fileSize(), *last);
            if (stamper.signature().isInitialized())
                note = signIncrement(doc, increment, *signingOf(seals), *key);
            failure = inPlace ? platform::appendToFile(outPath, doc.fileSize(), doc.contentHash(), doc.readStamp(), increment)
                              : platform::writeFileSafely(outPath, copyThen(doc, increment, changed));
        } else {
            // Damaged: qpdf's repaired reading, written whole (encrypted as it
            // was) to a new file, from the bytes that were read.
            QPDFWriter writer(q);
            writer.setOutputMemory();
            writer.write();
            if (platform::contentHashOf(doc.file()) != doc.contentHash())
                throw PdfProblem{PdfProblem::Kind::Changed, changedMessage(doc)};
            const auto buffer = writer.getBufferSharedPointer();
            failure = platform::writeFileSafely(
                outPath, QByteArray(reinterpret_cast<const char *>(buffer->getBuffer()), qsizetype(buffer->getSize())));
        }
        if (changed || (failure && failure->step == platform::WriteFailure::Step::Changed))
            throw PdfProblem{PdfProblem::Kind::Changed, changedMessage(doc)};
        if (failure)
            throw writeProblem(outPath, *failure);
        if (unseenInPoppler) {
            if (!note.isEmpty())
                note += QLatin1Char('\n');
            note += QStringLiteral("この PDF はフォームの表示を閲覧ソフトに任せる設定（NeedAppearances）のまま署名されているため、"
                                   "Poppler を使う閲覧ソフトでは署名した印影が表示されません");
        }
        return note;
    } catch (const PdfProblem &) {
        throw;
    } catch (const std::exception &e) {
        throw PdfProblem{PdfProblem::Kind::Unreadable, QStringLiteral("PDF %1 を読めません\n%2")
                                                           .arg(QFileInfo(doc.path()).fileName(), QString::fromStdString(e.what()))};
    }
}

} // namespace pdfstamp
