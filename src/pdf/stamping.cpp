#include "stamping.h"

#include "increment.h"
#include "qpdfdocument.h"

#include "platform/files.h"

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

#include <map>
#include <set>

namespace pdfstamp {

namespace {

constexpr double kPointsPerMm = 72 / 25.4;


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

SealForm readSeal(QPDF &source, const QByteArray &sealPdf) {
    source.setSuppressWarnings(true);
    source.processMemoryFile("seal.pdf", sealPdf.constData(), size_t(sealPdf.size()));
    SealForm form;
    form.page = QPDFPageDocumentHelper(source).getAllPages().at(0);
    const auto box = form.page.getMediaBox().getArrayAsRectangle();
    form.side = box.urx - box.llx;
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

PdfProblem writeProblem(const QString &path, const platform::WriteFailure &failure) {
    const QString name = QFileInfo(path).fileName();
    const QString what = failure.step == platform::WriteFailure::Step::Create
                             ? QStringLiteral("ファイル %1 を作成できません").arg(name)
                             : QStringLiteral("ストリームへの書き込みエラー");
    return {PdfProblem::Kind::WriteFailed, what + QLatin1Char('\n') + failure.reason};
}

} // namespace

namespace {

// The seals going into one document's objects, page by page; then what the
// update must hold.
class Stamper {
public:
    Stamper(QpdfDocument &doc, const SealStamp &stamp)
        : m_q(doc.qpdf()), m_oldHighest(highestObject(m_q)),
          m_seal(readSeal(doc.addSource(), stamp.sealPdf)), m_contents(stamp.contents.toStdString()),
          m_created(pdfDate(stamp.created.isValid() ? stamp.created : QDateTime::currentDateTime())) {}

    void annotate(QPDFPageObjectHelper page, const PageFrame &frame, const std::vector<Placement> &onPage) {
        QPDFObjectHandle pageObject = page.getObjectHandle();
        QPDFObjectHandle annots = pageObject.getKey("/Annots");
        // An array of its own is changed where it is; else the page gets one.
        const bool ownObject = annots.isIndirect() && annots.isArray();
        if (!ownObject)
            annots = annots.isArray() ? annots.shallowCopy() : QPDFObjectHandle::newArray();
        const double half = m_seal.side / frame.userUnit / 2;
        for (const Placement &p : onPage) {
            const QPointF c = frame.toPageSpace(p.centreMm);
            QPDFObjectHandle annot = QPDFObjectHandle::newDictionary();
            annot.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
            annot.replaceKey("/Subtype", QPDFObjectHandle::newName("/Stamp"));
            annot.replaceKey("/F", QPDFObjectHandle::newInteger(4)); // printed
            annot.replaceKey("/Rect", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(
                                          c.x() - half, c.y() - half, c.x() + half, c.y() + half)));
            QPDFObjectHandle appearance = QPDFObjectHandle::newDictionary();
            appearance.replaceKey("/N", formFor(frame.rotation));
            annot.replaceKey("/AP", appearance);
            annot.replaceKey("/P", pageObject);
            annot.replaceKey("/NM", QPDFObjectHandle::newString(
                                        "SEALDAY-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()));
            annot.replaceKey("/CreationDate", QPDFObjectHandle::newString(m_created));
            annot.replaceKey("/M", QPDFObjectHandle::newString(m_created));
            annot.replaceKey("/Contents", QPDFObjectHandle::newUnicodeString(m_contents));
            annot = m_q.makeIndirectObject(annot);
            annots.appendItem(annot);
            m_roots.push_back(annot);
        }
        if (!ownObject)
            pageObject.replaceKey("/Annots", annots);
        m_changed.push_back(ownObject ? annots : pageObject);
    }

    // Into the content: the page's own drawing kept in its own graphics
    // state, then each seal through the form.
    void flatten(QPDFPageObjectHelper page, const PageFrame &frame, const std::vector<Placement> &onPage) {
        QPDFObjectHandle pageObject = page.getObjectHandle();
        QPDFObjectHandle resources = page.getAttribute("/Resources", false);
        resources = resources.isDictionary() ? resources.shallowCopy() : QPDFObjectHandle::newDictionary();
        QPDFObjectHandle xobjects = resources.getKey("/XObject");
        xobjects = xobjects.isDictionary() ? xobjects.shallowCopy() : QPDFObjectHandle::newDictionary();
        std::string name;
        for (int n = 1; name.empty() || xobjects.hasKey(name); ++n)
            name = "/SealdayStamp" + std::to_string(n);
        xobjects.replaceKey(name, formFor(frame.rotation));
        resources.replaceKey("/XObject", xobjects);
        pageObject.replaceKey("/Resources", resources);
        const double half = m_seal.side / frame.userUnit / 2;
        const QTransform scale = QTransform::fromScale(1 / frame.userUnit, 1 / frame.userUnit);
        const QRectF turned = (turnedBack(frame.rotation) * scale).mapRect(QRectF(0, 0, m_seal.side, m_seal.side));
        std::string drawing = "Q\n";
        for (const Placement &p : onPage) {
            const QPointF c = frame.toPageSpace(p.centreMm);
            const QTransform place =
                scale * QTransform::fromTranslate(c.x() - half - turned.left(), c.y() - half - turned.top());
            std::string matrix = matrixOf(place).unparse(); // "[a b c d e f]"
            drawing += "q " + matrix.substr(1, matrix.size() - 2) + " cm " + name + " Do Q\n";
        }
        page.addPageContents(QPDFObjectHandle::newStream(&m_q, "q\n"), true);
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
    // The seal as a form, one for each page turn it is seen upright on.
    QPDFObjectHandle formFor(int rotation) {
        QPDFObjectHandle &form = m_forms[rotation];
        if (form.isInitialized())
            return form;
        form = m_q.copyForeignObject(m_seal.page.getFormXObjectForPage(false));
        // The page's drawing comes out decoded: compressed, a seal adds a few
        // kilobytes to the file, not tens.
        const auto drawing = form.getStreamData(qpdf_dl_generalized);
        const QByteArray zlib =
            qCompress(reinterpret_cast<const uchar *>(drawing->getBuffer()), qsizetype(drawing->getSize()), 9).mid(4);
        form.replaceStreamData(zlib.toStdString(), QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
        if (rotation)
            form.getDict().replaceKey("/Matrix", matrixOf(turnedBack(rotation)));
        return form;
    }

    QPDF &m_q;
    int m_oldHighest;
    SealForm m_seal;
    std::string m_contents, m_created;
    std::map<int, QPDFObjectHandle> m_forms;
    std::vector<QPDFObjectHandle> m_changed, m_roots;
};

// The original's bytes, then `tail`.
platform::ContentWriter copyThen(QpdfDocument &doc, const QByteArray &tail) {
    return [&doc, tail](QIODevice &out) -> std::optional<QString> {
        QIODevice &original = doc.file();
        if (original.size() != doc.fileSize())
            return QStringLiteral("%1: ファイルは読み込んだ後に変更されています").arg(doc.path());
        if (!original.seek(0))
            return original.errorString();
        QByteArray chunk;
        for (qint64 left = doc.fileSize(); left > 0; left -= chunk.size()) {
            chunk = original.read(std::min<qint64>(left, qint64(1) << 20));
            if (chunk.isEmpty())
                return original.errorString();
            if (out.write(chunk) != chunk.size())
                return out.errorString();
        }
        if (out.write(tail) != tail.size())
            return out.errorString();
        return std::nullopt;
    };
}

} // namespace

void saveStamped(PdfDocument &opened, const std::vector<Placement> &placements, const SealStamp &stamp,
                       StampMode mode, const QString &outPath) {
    QpdfDocument &doc = held(opened);
    for (const Placement &p : placements)
        if (auto problem = checkPlacement(doc, p, stamp.ringDiameterMm))
            throw *problem;
    try {
        QPDF &q = doc.qpdf();
        Stamper stamper(doc, stamp);
        std::map<int, std::vector<Placement>> byPage;
        for (const Placement &p : placements)
            byPage[p.page].push_back(p);
        const std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(q).getAllPages();
        for (const auto &[index, onPage] : byPage) {
            if (mode == StampMode::Annotation)
                stamper.annotate(pages.at(size_t(index)), doc.page(index), onPage);
            else
                stamper.flatten(pages.at(size_t(index)), doc.page(index), onPage);
        }

        std::optional<platform::WriteFailure> failure;
        const std::optional<LastXref> last = doc.repaired() ? std::nullopt : findLastXref(doc.file());
        if (last) {
            const QByteArray increment = buildIncrement(q, stamper.objectsToWrite(), doc.fileSize(), *last);
            const auto target = platform::fileIdentity(outPath);
            failure = target && target == platform::fileIdentity(doc.path())
                          ? platform::appendToFile(outPath, doc.fileSize(), increment)
                          : platform::writeFileSafely(outPath, copyThen(doc, increment));
        } else {
            // Damaged: qpdf's repaired reading, written whole (encrypted as it was).
            QPDFWriter writer(q);
            writer.setOutputMemory();
            writer.write();
            const auto buffer = writer.getBufferSharedPointer();
            failure = platform::writeFileSafely(
                outPath, QByteArray(reinterpret_cast<const char *>(buffer->getBuffer()), qsizetype(buffer->getSize())));
        }
        if (failure)
            throw writeProblem(outPath, *failure);
    } catch (const PdfProblem &) {
        throw;
    } catch (const std::exception &e) {
        throw PdfProblem{PdfProblem::Kind::Unreadable, QStringLiteral("PDF %1 を読めません\n%2")
                                                           .arg(QFileInfo(doc.path()).fileName(), QString::fromStdString(e.what()))};
    }
}

} // namespace pdfstamp
