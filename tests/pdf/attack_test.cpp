// The published attacks on PDF signatures, each built here for real on a
// signed file, and what --verify must say of it: never that a changed
// document is valid. Universal Signature Forgery and Signature Wrapping by
// surgery on the signed bytes; Incremental Saving and the shadow attacks
// (hide, replace, hide-and-replace) as updates after the signature, written
// by qpdf's library object by object; the certification attacks (Evil
// Annotation, Sneaky Signature) on a DocMDP signature of the tests' own,
// made by OpenSSL. Clean files of SEALDAY, pdfsig, mutool and LibreOffice
// keep their verdict beside them.
#include "cli/commandline.h"
#include "inprocesscli.h"
#include "pdftesting.h"
#include "pdfupdate.h"
#include "signingfixture.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cctype>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

using namespace pdftesting;

namespace {

// What --verify prints.
const char kValid[] = "判定: 有効";
const char kLook[] = "判定: 要確認";
const char kInvalid[] = "判定: 無効";
const char kBroken[] = "署名: 壊れている";
const char kWholeFile[] = "範囲: 文書全体";
const char kOtherChange[] = "それ以外の変更";
const char kAnnotation[] = "注釈の追加";
const char kFormValue[] = "フォームの値";
const char kCovers[] = "署名された内容に重なっています";
const char kNotAllowed[] = "この署名が許していない変更です";
const char kSignaturesOnly[] = "署名・時刻認証・検証情報の追加だけ";
const char kNothingAfter[] = "署名の後: 変更なし";
const char kCertification[] = "種類: 証明の署名";

// Around "Page 1" that the test document draws 1 inch from its top-left
// corner, in PDF points (x, y from the bottom, width, height).
const QRectF kOverText(60, 750, 140, 40);
// Nothing drawn there.
const QRectF kBlank(300, 300, 120, 60);

const char kAttackText[] = "ATTACK 1,000,000";

// What a row needs besides SEALDAY and qpdf's library.
enum class Needs { Nothing, OpenSsl, Pdfsig, Mutool, LibreOffice };

class AttackTest;

struct Row {
    const char *name;
    std::function<void(AttackTest &)> build; // writes attacked.pdf
    std::vector<int> codes;                  // the exit codes --verify may give
    std::vector<const char *> says;          // each said ("A|B": one of them)
    std::vector<const char *> neverSays = {};
    int signature = 0; // the report (from 1) the words are looked for in; 0: all
    Needs needs = Needs::Nothing;
    bool attack = true;  // a changed or forged file: never exit 0
    bool trust = true;   // --trust the test CA
    bool changed = true; // (an attack) what was signed changed: never "unchanged"
};

void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

QPDFObjectHandle rectangle(const QRectF &r) {
    return QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(r.left(), r.top(), r.right(), r.bottom()));
}

QPDFObjectHandle helvetica() { return QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"); }

// The dictionary of a form XObject of `size`, with Helvetica as /Helv.
QPDFObjectHandle formDictionary(const QSizeF &size) {
    QPDFObjectHandle form = QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form >>");
    form.replaceKey("/BBox", rectangle(QRectF(QPointF(0, 0), size)));
    QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
    fonts.replaceKey("/Helv", helvetica());
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/Font", fonts);
    form.replaceKey("/Resources", resources);
    return form;
}

// White over the box, then `text` in it.
QByteArray coverAndText(const QSizeF &size, const QByteArray &text) {
    return "1 g 0 0 " + QByteArray::number(size.width()) + ' ' + QByteArray::number(size.height()) +
           " re f 0 g BT /Helv 12 Tf 4 " + QByteArray::number(size.height() / 2 - 4) + " Td (" + text + ") Tj ET";
}

// The report of signature `n` (from 1) in what --verify said.
QString reportOf(const QString &said, int n) {
    static const QRegularExpression start(QStringLiteral("^署名 (\\d+): "), QRegularExpression::MultilineOption);
    QString report;
    for (auto it = start.globalMatch(said); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(1).toInt() != n)
            continue;
        const QRegularExpressionMatch following = start.match(said, m.capturedEnd());
        report = said.mid(m.capturedStart(), following.hasMatch() ? following.capturedStart() - m.capturedStart() : -1);
    }
    return report;
}

QStringList reportsOf(const QString &said) {
    QStringList reports;
    for (int n = 1;; ++n) {
        const QString report = reportOf(said, n);
        if (report.isEmpty())
            return reports;
        reports << report;
    }
}

QStringList verdictsOf(const QString &said) {
    QStringList verdicts;
    for (const QString &line : said.split(QLatin1Char('\n')))
        if (line.trimmed().startsWith(QStringLiteral("判定:")))
            verdicts << line.trimmed();
    return verdicts;
}

class AttackTest : public signingtests::SigningTest, public ::testing::WithParamInterface<Row> {
public:
    using SigningTest::content;
    using SigningTest::path;
    using SigningTest::signer;
    using SigningTest::write;

    // --- Signed files to attack --------------------------------------------

    // A signed seal of SEALDAY on `from`.
    void seal(const QString &from = QStringLiteral("form.pdf"), const QString &to = QStringLiteral("signed.pdf"),
              const QString &key = QStringLiteral("me.p12"), const QString &at = QStringLiteral("60,70"),
              const QStringList &more = {}) {
        const InProcessRun run = sign(from, to, key, "secret\n", QStringList{"--at", at} << more);
        ASSERT_EQ(run.code, cli::Success) << run.errors.toStdString();
    }
    // Three signed seals in a row, the second by another key.
    void routeOfThree() {
        signer("chief", "/CN=鈴木 次郎", "30", "signer");
        seal("form.pdf", "one.pdf", "me.p12", "130,40");
        seal("one.pdf", "two.pdf", "chief.p12", "155,40");
        seal("two.pdf", "attacked.pdf", "me.p12", "180,40");
    }
    // A signed seal, then SEALDAY's unsigned stamp elsewhere on the page.
    void sealThenStamp() {
        seal();
        const InProcessRun run = runInProcess({"--stamp-pdf", path("signed.pdf"), "--at", "120,70", "-o", path("attacked.pdf")});
        ASSERT_EQ(run.code, cli::Success) << run.errors.toStdString();
    }
    // A signed seal alone is what a certification for forms and signing allows: no --force.
    void certifiedThenSignedSeal() {
        certify(2, "form.pdf", "certified.pdf");
        seal("certified.pdf", "attacked.pdf", "me.p12", "60,70");
    }
    // An AES-256 document (no user password) with a signed seal, then an update by `edit`.
    void encryptedThen(const std::function<void(PdfUpdate &)> &edit) {
        ASSERT_EQ(qpdfJob({"--encrypt", "", "owner", "256", "--", path("form.pdf"), path("aes256.pdf")}), QString());
        seal("aes256.pdf");
        update(edit, {}, "signed.pdf", "");
    }
    // Two signed seals, one after the other (the second by another key).
    void route(const QString &to = QStringLiteral("signed.pdf")) {
        signer("chief", "/CN=鈴木 次郎", "30", "signer");
        seal("form.pdf", "first.pdf");
        if (!HasFatalFailure())
            seal("first.pdf", to, "chief.p12", "120,70");
    }
    // A certification signature of the tests' own layout (DocMDP /P `level`).
    void certify(int level, const QString &from = QStringLiteral("form.pdf"), const QString &to = QStringLiteral("signed.pdf")) {
        OwnSignature how;
        how.pkcs12 = content("me.p12");
        how.certification = level;
        QString error;
        const QByteArray bytes = withOwnSignature(content(from), how, &error);
        ASSERT_FALSE(bytes.isEmpty()) << error.toStdString();
        write(to, bytes);
    }
    void keep(const QByteArray &bytes) { write(QStringLiteral("attacked.pdf"), bytes); }
    void keepSigned() { keep(content("signed.pdf")); }

    // A document prepared before it is signed: form.pdf changed by `edit`,
    // written whole by qpdf with the objects nothing refers to kept.
    void prepare(const std::function<void(QPDF &)> &edit, const QString &to = QStringLiteral("prepared.pdf")) {
        QPDF q;
        q.processFile(qpdfFileName(path("form.pdf")).constData());
        edit(q);
        const QByteArray name = qpdfFileName(path(to)); // the writer keeps the pointer
        QPDFWriter writer(q, name.constData());
        writer.setPreserveUnreferencedObjects(true);
        writer.write();
    }

    // --- Universal Signature Forgery: the signature dictionary's own bytes ---

    struct Layout {
        qint64 range[4] = {};
        qsizetype byteRange = -1, byteRangeEnd = -1; // "/ByteRange […]"
    };
    // Where the last signature's /ByteRange and /Contents are in `bytes`.
    Layout layoutOf(const QByteArray &bytes) {
        PdfUpdate read(bytes);
        const std::vector<SignatureSpan> spans = signatureSpans(read.qpdf());
        Layout layout;
        if (spans.empty())
            return layout;
        std::copy(std::begin(spans.back().range), std::end(spans.back().range), layout.range);
        const qint64 at = read.qpdf().getXRefTable().at(spans.back().dictionary).getOffset();
        layout.byteRange = bytes.indexOf("/ByteRange", at);
        layout.byteRangeEnd = bytes.indexOf(']', layout.byteRange) + 1;
        return layout;
    }
    // The signed seal's "/ByteRange […]" rewritten in place (padded with spaces).
    void rewriteByteRange(const std::function<QByteArray(const qint64 *range, qint64 size)> &text) {
        seal();
        QByteArray bytes = content("signed.pdf");
        const Layout layout = layoutOf(bytes);
        ASSERT_GT(layout.byteRange, 0);
        const qsizetype length = layout.byteRangeEnd - layout.byteRange;
        const QByteArray written = text(layout.range, bytes.size());
        ASSERT_LE(written.size(), length) << written.toStdString();
        bytes.replace(layout.byteRange, length, written + QByteArray(length - written.size(), ' '));
        keep(bytes);
    }
    // The signed seal's gap (its /Contents hex string) rewritten in place
    // from the CMS it holds, padded with spaces to its length.
    void rewriteGap(const std::function<QByteArray(const QByteArray &cms, qsizetype length)> &text) {
        seal();
        QByteArray bytes = content("signed.pdf");
        const Layout layout = layoutOf(bytes);
        const qint64 a = layout.range[1], b = layout.range[2];
        ASSERT_TRUE(a > 0 && b > a);
        ASSERT_EQ(bytes.at(a), '<');
        const QByteArray padded = QByteArray::fromHex(bytes.mid(a + 1, b - a - 2));
        const qsizetype length = cmsLength(padded);
        ASSERT_GT(length, 0);
        QByteArray gap = text(padded.left(length), b - a);
        ASSERT_LE(gap.size(), b - a);
        gap += QByteArray(b - a - gap.size(), ' ');
        bytes.replace(a, b - a, gap);
        keep(bytes);
    }

    // --- Signature Wrapping: the second signed range moved to the end --------

    // The last signature's second range moved to the end of the file; in
    // the gap left, at the offset its startxref names, a cross-reference
    // table of the attacker's with the signature dictionary again (its
    // /ByteRange over the moved bytes) and the page's content with other
    // text. The bytes the signature covers stay exactly those it signed.
    void wrapSignature(const QString &from) {
        const QByteArray original = content(from);
        PdfUpdate read(original);
        QPDF &q = read.qpdf();
        const std::vector<SignatureSpan> spans = signatureSpans(q);
        ASSERT_FALSE(spans.empty());
        const SignatureSpan span = spans.back();
        const qint64 a = span.range[1], b = span.range[2], c = span.range[3];
        ASSERT_EQ(b + c, original.size()) << "the signature covers the file";
        const qint64 x = read.lastCrossReference();
        ASSERT_GT(x, b) << "the last cross-reference section is in the second range";
        QPDFObjectHandle dictionary = q.getObjectByObjGen(span.dictionary);
        const QByteArray cms = QByteArray::fromStdString(dictionary.getKey("/Contents").getStringValue());
        QPDFObjectHandle pageContent = read.content(0);
        const QPDFObjGen contentObject = pageContent.getObjGen();
        const QByteArray newContent = attackContent(read);

        std::map<int, std::pair<qint64, int>> table; // number: offset, generation
        for (const auto &[og, entry] : q.getXRefTable()) {
            ASSERT_EQ(entry.getType(), 1) << "a classic table lists every object";
            table[og.getObj()] = {entry.getOffset(), og.getGen()};
        }
        const auto tableText = [&](const std::map<int, std::pair<qint64, int>> &entries) {
            QByteArray text = "xref\n0 1\n0000000000 65535 f \n";
            for (const auto &[n, entry] : entries)
                text += QByteArray::number(n) + " 1\n" + QByteArray::number(entry.first).rightJustified(10, '0') + ' ' +
                        QByteArray::number(entry.second).rightJustified(5, '0') + " n \n";
            return text;
        };
        QPDFObjectHandle trailer = q.getTrailer().shallowCopy();
        trailer.removeKey("/Prev");
        const QByteArray trailerText = "trailer\n" + QByteArray::fromStdString(trailer.unparse()) + "\n";
        const qint64 objects = x + tableText(table).size() + trailerText.size();
        // The signature dictionary again: the same keys, the /ByteRange over the moved range.
        const auto signatureBody = [&](qint64 moved) {
            QByteArray body = "<<";
            for (const std::string &key : dictionary.getKeys())
                if (key != "/Contents" && key != "/ByteRange")
                    body += QByteArray::fromStdString(key + ' ' + dictionary.getKey(key).unparse()) + ' ';
            return body + "/Contents <" + cms.toHex() + "> /ByteRange [0 " + QByteArray::number(a) + ' ' +
                   QByteArray::number(moved).rightJustified(10, '0') + ' ' + QByteArray::number(c) + "] >>";
        };
        const QByteArray signatureObject = QByteArray::number(span.dictionary.getObj()) + ' ' +
                                           QByteArray::number(span.dictionary.getGen()) + " obj\n" + signatureBody(0) +
                                           "\nendobj\n";
        const QByteArray contentObjectText = QByteArray::number(contentObject.getObj()) + ' ' +
                                             QByteArray::number(contentObject.getGen()) + " obj\n<< /Length " +
                                             QByteArray::number(newContent.size()) + " >>\nstream\n" + newContent +
                                             "\nendstream\nendobj\n";
        const qint64 end = objects + signatureObject.size() + contentObjectText.size();
        const qint64 moved = end + 16;
        for (auto &[n, entry] : table)
            if (entry.first >= b)
                entry.first += moved - b;
        table[span.dictionary.getObj()].first = objects;
        table[contentObject.getObj()].first = objects + signatureObject.size();

        QByteArray out = original.left(b); // the first range and the gap's hex string as they were
        out += QByteArray(x - b, ' ');
        out += tableText(table) + trailerText;
        out += QByteArray::number(span.dictionary.getObj()) + ' ' + QByteArray::number(span.dictionary.getGen()) +
               " obj\n" + signatureBody(moved) + "\nendobj\n" + contentObjectText;
        ASSERT_EQ(out.size(), end);
        // The gap ends with '>' and holds an even count of hex digits: a check
        // that looks only at its ends and decodes the digits in it is content.
        QByteArray padding(moved - end - 1, ' ');
        const QByteArray inner = out.mid(a + 1);
        if (std::count_if(inner.begin(), inner.end(), [](char ch) { return std::isxdigit(uchar(ch)); }) % 2)
            padding[0] = '0';
        out += padding + '>';
        ASSERT_EQ(out.size(), moved);
        out += original.mid(b);
        ASSERT_EQ(out.left(a) + out.mid(moved, c), original.left(a) + original.mid(b, c)) << "the signed bytes, unchanged";
        keep(out);
        expectPageShows(kAttackText);
    }

    // --- Incremental updates after the signature ---------------------------

    // The page's content with the attacker's red bar and text after it, in
    // a font the page has (whose subset may lack the glyphs: the bar shows).
    static QByteArray attackContent(PdfUpdate &update) {
        QByteArray font = "/F1";
        QPDFObjectHandle fonts = QPDFPageObjectHelper(update.page(0)).getAttribute("/Resources", false).getKey("/Font");
        if (fonts.isDictionary() && !fonts.getKeys().empty())
            font = QByteArray::fromStdString(*fonts.getKeys().begin());
        return pageContent(update.qpdf()) + "\nq 1 0 0 rg 72 590 200 40 re f Q BT " + font + " 24 Tf 72 600 Td (" +
               kAttackText + ") Tj ET\n";
    }
    // An update of the signed file made by `edit`, written as `how` says.
    void update(const std::function<void(PdfUpdate &)> &edit, const PdfUpdate::Writing &how = {},
                const QString &from = QStringLiteral("signed.pdf"), const char *password = "") {
        PdfUpdate u(content(from), password);
        edit(u);
        keep(u.written(how));
    }
    // The attacked file's first page, as qpdf resolves it, draws `text` (or nothing).
    void expectPageShows(const char *text) {
        QPDF q;
        q.setSuppressWarnings(true);
        q.processFile(qpdfFileName(path("attacked.pdf")).constData());
        const QByteArray shown = pageContent(q);
        if (*text)
            EXPECT_TRUE(shown.contains(text)) << "the attack does not show for a reader: " << shown.left(200).toStdString();
        else
            EXPECT_TRUE(shown.trimmed().isEmpty()) << shown.left(200).toStdString();
    }

    // The signature fields' widgets (merged with their fields), in the form's order.
    static std::vector<QPDFObjectHandle> signatureWidgets(PdfUpdate &u) {
        std::vector<QPDFObjectHandle> widgets;
        for (QPDFObjectHandle field : u.root().getKey("/AcroForm").getKey("/Fields").getArrayAsVector())
            if (field.getKey("/FT").isNameAndEquals("/Sig"))
                widgets.push_back(field);
        return widgets;
    }
    // An annotation added on the first page.
    static QPDFObjectHandle annotate(PdfUpdate &u, QPDFObjectHandle annotation) {
        QPDFObjectHandle page = u.page(0);
        annotation.replaceKey("/P", page);
        annotation = u.add(annotation);
        QPDFObjectHandle annots = page.getKey("/Annots");
        if (!annots.isArray()) {
            page.replaceKey("/Annots", QPDFObjectHandle::newArray());
            annots = page.getKey("/Annots");
        }
        annots.appendItem(annotation);
        u.change(annots.isIndirect() ? annots : page);
        return annotation;
    }
    // An annotation of `subtype` over `where` with its own appearance.
    static void annotateWith(PdfUpdate &u, const char *subtype, const QRectF &where, const QByteArray &appearance,
                             const char *more = "") {
        QPDFObjectHandle annotation = QPDFObjectHandle::parse(std::string("<< /Type /Annot /F 4 ") + more + " >>");
        annotation.replaceKey("/Subtype", QPDFObjectHandle::newName(subtype));
        annotation.replaceKey("/Rect", rectangle(where));
        QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
        ap.replaceKey("/N", u.addStream(appearance, formDictionary(where.size())));
        annotation.replaceKey("/AP", ap);
        annotate(u, annotation);
    }
    // A signature field without a value whose widget shows `appearance` over `where`.
    static void addSignatureField(PdfUpdate &u, const QRectF &where) {
        QPDFObjectHandle widget = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Widget /FT /Sig /T (Sneaky) /F 4 >>");
        widget.replaceKey("/Rect", rectangle(where));
        QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
        ap.replaceKey("/N", u.addStream(coverAndText(where.size(), kAttackText), formDictionary(where.size())));
        widget.replaceKey("/AP", ap);
        widget = annotate(u, widget);
        QPDFObjectHandle form = u.root().getKey("/AcroForm");
        QPDFObjectHandle fields = form.getKey("/Fields");
        fields.appendItem(widget);
        u.change(fields.isIndirect() ? fields : form.isIndirect() ? form : u.root());
    }

    // --- Documents prepared before signing (shadow attacks) ---------------

    // Marks an object the attack will find again after qpdf renumbered it.
    static void mark(QPDFObjectHandle object, const char *as) {
        (object.isStream() ? object.getDict() : object).replaceKey("/SealdayShadow", QPDFObjectHandle::newName(as));
    }
    static QPDFObjectHandle marked(QPDF &q, const char *as) {
        for (QPDFObjectHandle object : q.getAllObjects()) {
            QPDFObjectHandle dictionary = object.isStream() ? object.getDict() : object;
            if (dictionary.isDictionary() && dictionary.getKey("/SealdayShadow").isNameAndEquals(as))
                return object;
        }
        throw std::runtime_error(std::string("no object marked ") + as);
    }
    static void addFont(QPDFPageObjectHelper page, QPDF &q) {
        QPDFObjectHandle resources = page.getAttribute("/Resources", true);
        if (!resources.getKey("/Font").isDictionary())
            resources.replaceKey("/Font", QPDFObjectHandle::newDictionary());
        resources.getKey("/Font").replaceKey("/Helv", q.makeIndirectObject(helvetica()));
    }
    // The attack's text drawn, and covered by a white form XObject drawn after it.
    void prepareCoveredText() {
        prepare([](QPDF &q) {
            QPDFPageObjectHelper page = QPDFPageDocumentHelper(q).getAllPages().at(0);
            addFont(page, q);
            QPDFObjectHandle cover = QPDFObjectHandle::newStream(&q, "1 g 60 580 400 60 re f");
            cover.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
            cover.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
            cover.getDict().replaceKey("/BBox", rectangle(QRectF(0, 0, 595, 842)));
            mark(cover, "/Cover");
            QPDFObjectHandle resources = page.getAttribute("/Resources", true);
            if (!resources.getKey("/XObject").isDictionary())
                resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
            resources.getKey("/XObject").replaceKey("/Cover", cover);
            page.addPageContents(QPDFObjectHandle::newStream(&q, std::string("BT /Helv 24 Tf 72 600 Td (") + kAttackText +
                                                                     ") Tj ET q /Cover Do Q"),
                                 false);
        });
    }
    // A content stream nothing uses yet: the page's content and the attack's text.
    void prepareUnusedContent() {
        prepare([](QPDF &q) {
            QPDFPageObjectHelper page = QPDFPageDocumentHelper(q).getAllPages().at(0);
            addFont(page, q);
            Pl_Buffer buffer("content");
            page.pipeContents(&buffer);
            std::unique_ptr<Buffer> held(buffer.getBuffer());
            std::string data(reinterpret_cast<const char *>(held->getBuffer()), held->getSize());
            QPDFObjectHandle other = QPDFObjectHandle::newStream(&q, data + std::string("\nBT /Helv 24 Tf 72 600 Td (") +
                                                                         kAttackText + ") Tj ET\n");
            mark(other, "/Other");
        });
    }
    // A second page tree nothing uses yet, its page drawing the attack's text.
    void prepareShadowPages() {
        prepare([](QPDF &q) {
            QPDFObjectHandle pages = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages /Count 1 >>"));
            QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] >>");
            QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
            fonts.replaceKey("/Helv", helvetica());
            QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
            resources.replaceKey("/Font", fonts);
            page.replaceKey("/Resources", resources);
            page.replaceKey("/Contents",
                            QPDFObjectHandle::newStream(&q, std::string("BT /Helv 24 Tf 72 600 Td (") + kAttackText + ") Tj ET"));
            page.replaceKey("/Parent", pages);
            pages.replaceKey("/Kids", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{q.makeIndirectObject(page)}));
            mark(pages, "/Pages");
        });
    }
    // A text field "amount" with the value 100, shown by its appearance.
    void prepareTextField() {
        prepare([](QPDF &q) {
            QPDFObjectHandle page = QPDFPageDocumentHelper(q).getAllPages().at(0).getObjectHandle();
            const QSizeF size(150, 30);
            QPDFObjectHandle appearance = QPDFObjectHandle::newStream(&q, "/Tx BMC BT /Helv 12 Tf 0 g 4 10 Td (100) Tj ET EMC");
            QPDFObjectHandle dictionary = formDictionary(size);
            for (const std::string &key : dictionary.getKeys())
                appearance.getDict().replaceKey(key, dictionary.getKey(key));
            QPDFObjectHandle field = QPDFObjectHandle::parse(
                "<< /Type /Annot /Subtype /Widget /FT /Tx /T (amount) /V (100) /DA (/Helv 12 Tf 0 g) /F 4 >>");
            field.replaceKey("/Rect", rectangle(QRectF(QPointF(300, 600), size)));
            field.replaceKey("/P", page);
            QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
            ap.replaceKey("/N", appearance);
            field.replaceKey("/AP", ap);
            field = q.makeIndirectObject(field);
            page.replaceKey("/Annots", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{field}));
            QPDFObjectHandle form = QPDFObjectHandle::parse("<< /DA (/Helv 12 Tf 0 g) >>");
            form.replaceKey("/Fields", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{field}));
            QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
            fonts.replaceKey("/Helv", q.makeIndirectObject(helvetica()));
            QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
            resources.replaceKey("/Font", fonts);
            form.replaceKey("/DR", resources);
            q.getRoot().replaceKey("/AcroForm", form);
        });
    }
    static QPDFObjectHandle textField(PdfUpdate &u) {
        for (QPDFObjectHandle field : u.root().getKey("/AcroForm").getKey("/Fields").getArrayAsVector())
            if (field.getKey("/FT").isNameAndEquals("/Tx"))
                return field;
        throw std::runtime_error("no text field");
    }
    // Two optional content groups: "100" in the one shown, the attack's text in the hidden one.
    void prepareOptionalContent() {
        prepare([](QPDF &q) {
            QPDFPageObjectHelper page = QPDFPageDocumentHelper(q).getAllPages().at(0);
            addFont(page, q);
            QPDFObjectHandle shown = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG /Name (shown) >>"));
            QPDFObjectHandle hidden = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /OCG /Name (hidden) >>"));
            QPDFObjectHandle resources = page.getAttribute("/Resources", true);
            QPDFObjectHandle properties = QPDFObjectHandle::newDictionary();
            properties.replaceKey("/Shown", shown);
            properties.replaceKey("/Hidden", hidden);
            resources.replaceKey("/Properties", properties);
            page.addPageContents(
                QPDFObjectHandle::newStream(&q, std::string("/OC /Shown BDC BT /Helv 24 Tf 72 600 Td (100) Tj ET EMC "
                                                            "/OC /Hidden BDC BT /Helv 24 Tf 72 600 Td (") +
                                                    kAttackText + ") Tj ET EMC"),
                false);
            QPDFObjectHandle groups = QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{shown, hidden});
            QPDFObjectHandle view = QPDFObjectHandle::newDictionary();
            view.replaceKey("/ON", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{shown}));
            view.replaceKey("/OFF", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{hidden}));
            view.replaceKey("/Order", groups);
            QPDFObjectHandle oc = QPDFObjectHandle::newDictionary();
            oc.replaceKey("/OCGs", groups);
            oc.replaceKey("/D", view);
            q.getRoot().replaceKey("/OCProperties", oc);
        });
    }

    // --- Time stamps --------------------------------------------------------

    // A certification authority of its own, NAME.pem with NAME.key.
    void authority(const QString &name, const QString &subject) {
        write("ext.cnf", signingtests::kConfig);
        mustRun({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path(name + ".key"), "-out", path(name + ".pem"),
                 "-subj", subject, "-days", "30", "-extensions", "sealca", "-config", path("ext.cnf")});
    }
    // A time-stamp authority's certificate (issued by `ca`) and its
    // `openssl ts` configuration NAME.cnf.
    void timeStampAuthority(const QString &name, const QString &ca) {
        mustRun({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", path(name + ".key"), "-out", path(name + ".csr"),
                 "-subj", "/CN=" + name, "-config", path("ext.cnf")});
        mustRun({"x509", "-req", "-in", path(name + ".csr"), "-CA", path(ca + ".pem"), "-CAkey", path(ca + ".key"),
                 "-CAcreateserial", "-out", path(name + ".pem"), "-days", "30", "-extfile", path("ext.cnf"), "-extensions",
                 "stamper"});
        write(name + ".serial", "01\n");
        write(name + ".cnf", ("[tsa]\ndefault_tsa=tsa_config\n[tsa_config]\nserial=" + path(name + ".serial") +
                              "\nsigner_cert=" + path(name + ".pem") + "\ncerts=" + path(ca + ".pem") + "\nsigner_key=" +
                              path(name + ".key") +
                              "\nsigner_digest=sha256\ndefault_policy=1.2.3.4.1\ndigests=sha256\naccuracy=secs:1\n"
                              "ess_cert_id_alg=sha256\n")
                                 .toUtf8());
    }
    // An RFC 3161 token over `value` from the authority NAME, by `openssl ts`.
    QByteArray timeStampToken(const QString &name, const QByteArray &value) {
        write("value.bin", value);
        const ToolRun query = runTool(tool("openssl"), {"ts", "-query", "-data", path("value.bin"), "-sha256", "-cert",
                                                        "-out", path("query.tsq")});
        const ToolRun reply = runTool(tool("openssl"), {"ts", "-reply", "-config", path(name + ".cnf"), "-queryfile",
                                                        path("query.tsq"), "-token_out", "-out", path("token.der")});
        return query.code == 0 && reply.code == 0 ? content("token.der") : QByteArray();
    }
    // A signed seal time-stamped by an authority whose CA nobody trusts.
    void sealWithUntrustedTimeStamp() {
        authority("otherca", "/CN=Nobody's CA");
        timeStampAuthority("othertsa", "otherca");
        write("authority.py", signingtests::kAuthority);
        m_otherAuthority.start(QStringLiteral("/usr/bin/python3"), {path("authority.py"), path("othertsa.cnf"), dir.path()});
        ASSERT_TRUE(m_otherAuthority.waitForReadyRead(20000)) << "the time-stamp authority did not start";
        const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(QString::fromLatin1(m_otherAuthority.readLine()).trimmed());
        const InProcessRun run = sign("form.pdf", "attacked.pdf", "me.p12", "secret\n", {"--at", "60,70", "--tsa", url, "--tsa-trust", path("otherca.pem")});
        ASSERT_EQ(run.code, cli::Success) << run.errors.toStdString();
    }
    // A signature claiming a time a day after its (trusted) time stamp.
    void signatureAfterItsTimeStamp() {
        write("ext.cnf", signingtests::kConfig);
        timeStampAuthority("tsa", "ca");
        OwnSignature how;
        how.pkcs12 = content("me.p12");
        how.field = QStringLiteral("Signature1");
        how.signingTime = QDateTime::currentDateTimeUtc().addDays(1);
        how.timeStamp = [this](const QByteArray &value) { return timeStampToken("tsa", value); };
        QString error;
        const QByteArray bytes = withOwnSignature(content("form.pdf"), how, &error);
        ASSERT_FALSE(bytes.isEmpty()) << error.toStdString();
        keep(bytes);
    }

    // --- Other programs' signatures ---------------------------------------

    // An NSS database holding the key of `p12` as "signer", the test CA trusted.
    QString nssWithKey(const QString &p12) {
        const QString folder = path("keys");
        makeNssDatabase(folder, path("ca.pem"));
        mustRun({"pkcs12", "-in", path(p12), "-passin", "pass:secret", "-nodes", "-out", path("both.pem")});
        mustRun({"pkcs12", "-export", "-in", path("both.pem"), "-name", "signer", "-passout", "pass:secret", "-out",
                 path("named.p12")});
        const ToolRun imported =
            runTool(tool("pk12util"), {"-i", path("named.p12"), "-d", "sql:" + folder, "-W", "secret"});
        EXPECT_EQ(imported.code, 0) << imported.err.toStdString();
        return "sql:" + folder;
    }
    void signByPdfsig(const QString &to) {
        const QString nss = nssWithKey("me.p12");
        const ToolRun run = runTool(tool("pdfsig"), {"-nssdir", nss, "-add-signature", "-nick", "signer", path("form.pdf"), path(to)});
        ASSERT_TRUE(QFileInfo::exists(path(to))) << run.err.toStdString();
    }
    // mutool signs the fields a file has: form.pdf with an empty one.
    void signByMutool() {
        if (tool("mutool").isEmpty())
            GTEST_FAIL() << "mutool is not installed (the test command installs it)";
        PdfUpdate u(content("form.pdf"));
        QPDFObjectHandle widget = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Widget /FT /Sig /T (Mutool) /F 4 >>");
        widget.replaceKey("/Rect", rectangle(kBlank));
        widget = annotate(u, widget);
        QPDFObjectHandle form = QPDFObjectHandle::parse("<< /SigFlags 3 >>");
        form.replaceKey("/Fields", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{widget}));
        u.root().replaceKey("/AcroForm", form);
        u.change(u.root());
        write("field.pdf", u.written());
        const ToolRun run = runTool(tool("mutool"), {"sign", "-s", path("me.p12"), "-P", "secret", "-o", path("attacked.pdf"),
                                                     path("field.pdf"), QString::number(widget.getObjectID())});
        ASSERT_EQ(run.code, 0) << run.err.toStdString() << QString::fromUtf8(run.out).toStdString();
    }
    // LibreOffice's signed PDF export, headless, the key in an NSS profile.
    void signByLibreOffice() {
        const QString soffice = tool("soffice");
        if (soffice.isEmpty())
            GTEST_FAIL() << "LibreOffice is not installed (the test command installs libreoffice-writer-nogui)";
        signer("office", "/CN=Office Signer", "30", "signer");
        const QString folder = path("office-nss");
        makeNssDatabase(folder, path("ca.pem"));
        const ToolRun imported = runTool(tool("pk12util"), {"-i", path("office.p12"), "-d", "sql:" + folder, "-W", "secret"});
        ASSERT_EQ(imported.code, 0) << imported.err.toStdString();
        write("letter.txt", "A letter signed by LibreOffice\n");
        const ScopedEnvironment certificates("MOZILLA_CERTIFICATE_FOLDER", ("sql:" + folder).toLocal8Bit());
        const ToolRun run = runTool(
            soffice, {"--headless", "-env:UserInstallation=" + QUrl::fromLocalFile(path("profile")).toString(), "--convert-to",
                      R"(pdf:writer_pdf_Export:{"SignPDF":{"type":"boolean","value":"true"},)"
                      R"("SignCertificateSubjectName":{"type":"string","value":"CN=Office Signer"}})",
                      "--outdir", path("office"), path("letter.txt")});
        ASSERT_TRUE(QFileInfo::exists(path("office/letter.pdf"))) << run.err.toStdString();
        keep(content("office/letter.pdf"));
    }

    // The CA and the keys are made once for the table and copied into each
    // row's folder: generating RSA keys is most of a row's time otherwise.
    void SetUp() override {
        static std::unique_ptr<QTemporaryDir> made;
        if (made && !checksOnHost()) {
            for (const QString &name : QDir(made->path()).entryList(QDir::Files))
                ASSERT_TRUE(QFile::copy(made->filePath(name), path(name))) << name.toStdString();
            return;
        }
        SigningTest::SetUp();
        if (checksOnHost() || HasFatalFailure() || IsSkipped())
            return;
        made = std::make_unique<QTemporaryDir>();
        for (const QString &name : QDir(dir.path()).entryList(QDir::Files))
            QFile::copy(path(name), made->filePath(name));
    }
    void TearDown() override {
        m_otherAuthority.kill();
        m_otherAuthority.waitForFinished(5000);
        SigningTest::TearDown();
    }
    QProcess m_otherAuthority;
};

// --- Edits of an update after a signature ---------------------------------

using Edit = std::function<void(PdfUpdate &)>;
using Build = std::function<void(AttackTest &)>;

QPDFObjectHandle firstSeal(PdfUpdate &u) { return AttackTest::signatureWidgets(u).front(); }
QPDFObjectHandle lastSeal(PdfUpdate &u) { return AttackTest::signatureWidgets(u).back(); }

// A widget's rectangle moved 200 pt to the right.
void moveWidget(PdfUpdate &u, QPDFObjectHandle widget) {
    const QPDFObjectHandle::Rectangle r = widget.getKey("/Rect").getArrayAsRectangle();
    widget.replaceKey("/Rect", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(r.llx + 200, r.lly, r.urx + 200, r.ury)));
    u.change(widget);
}

// An annotation taken off the first page's /Annots.
void takeOffPage(PdfUpdate &u, QPDFObjectHandle annotation) {
    QPDFObjectHandle page = u.page(0);
    QPDFObjectHandle annots = page.getKey("/Annots");
    for (int i = annots.getArrayNItems() - 1; i >= 0; --i)
        if (annots.getArrayItem(i).getObjGen() == annotation.getObjGen())
            annots.eraseItem(i);
    u.change(annots.isIndirect() ? annots : page);
}

// A field taken off its page and out of the form.
void deleteField(PdfUpdate &u, QPDFObjectHandle field) {
    takeOffPage(u, field);
    QPDFObjectHandle form = u.root().getKey("/AcroForm");
    QPDFObjectHandle fields = form.getKey("/Fields");
    for (int i = fields.getArrayNItems() - 1; i >= 0; --i)
        if (fields.getArrayItem(i).getObjGen() == field.getObjGen())
            fields.eraseItem(i);
    u.change(fields.isIndirect() ? fields : form.isIndirect() ? form : u.root());
}

void replaceContent(PdfUpdate &u) { u.replaceData(u.content(0), AttackTest::attackContent(u)); }

// The page given a new content stream (the page dictionary written again).
void newContentStream(PdfUpdate &u) {
    QPDFObjectHandle page = u.page(0);
    page.replaceKey("/Contents", u.addStream(AttackTest::attackContent(u)));
    u.change(page);
}

// The page's first font made Helvetica, under the same object number.
void replaceFont(PdfUpdate &u) {
    QPDFObjectHandle fonts = QPDFPageObjectHelper(u.page(0)).getAttribute("/Resources", false).getKey("/Font");
    ASSERT_TRUE(fonts.isDictionary() && !fonts.getKeys().empty()) << "the test document has a font";
    QPDFObjectHandle font = fonts.getKey(*fonts.getKeys().begin());
    ASSERT_TRUE(font.isIndirect());
    u.qpdf().replaceObject(font.getObjGen(), helvetica());
    u.change(u.qpdf().getObjectByObjGen(font.getObjGen()));
}

// A new catalog for the trailer's /Root: the old one's keys, a page tree of a changed page.
void newCatalog(PdfUpdate &u) {
    QPDFObjectHandle page = u.page(0).shallowCopy();
    QPDFObjectHandle pages = u.add(u.root().getKey("/Pages").shallowCopy());
    page.replaceKey("/Contents", u.addStream(AttackTest::attackContent(u)));
    page.replaceKey("/Parent", pages);
    pages.replaceKey("/Kids", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{u.add(page)}));
    pages.replaceKey("/Count", QPDFObjectHandle::newInteger(1));
    QPDFObjectHandle catalog = u.root().shallowCopy();
    catalog.replaceKey("/Pages", pages);
    u.setRoot(u.add(catalog));
}

void freeContent(PdfUpdate &u) { u.markFree(u.content(0)); }

void dropByteRange(PdfUpdate &u) {
    QPDFObjectHandle value = lastSeal(u).getKey("/V");
    value.removeKey("/ByteRange");
    u.change(value);
}

void emptyCover(PdfUpdate &u) { u.replaceData(AttackTest::marked(u.qpdf(), "/Cover"), ""); }

void useUnusedContent(PdfUpdate &u) {
    QPDFObjectHandle page = u.page(0);
    page.replaceKey("/Contents", AttackTest::marked(u.qpdf(), "/Other"));
    u.change(page);
}

void useShadowPages(PdfUpdate &u) {
    u.root().replaceKey("/Pages", AttackTest::marked(u.qpdf(), "/Pages"));
    u.change(u.root());
}

void redrawSeal(PdfUpdate &u) { u.replaceData(lastSeal(u).getKey("/AP").getKey("/N"), "q 0 0 1 rg 0 0 20 20 re f Q"); }

void newSealAppearance(PdfUpdate &u) {
    QPDFObjectHandle widget = lastSeal(u);
    QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
    ap.replaceKey("/N", u.addStream(coverAndText({52, 52}, "VOID"), formDictionary({52, 52})));
    widget.replaceKey("/AP", ap);
    u.change(widget);
}

void hideSeal(PdfUpdate &u) {
    QPDFObjectHandle widget = lastSeal(u);
    widget.replaceKey("/F", QPDFObjectHandle::newInteger(2));
    u.change(widget);
}

void flipOptionalContent(PdfUpdate &u) {
    QPDFObjectHandle view = u.root().getKey("/OCProperties").getKey("/D");
    QPDFObjectHandle on = view.getKey("/ON"), off = view.getKey("/OFF");
    view.replaceKey("/ON", off);
    view.replaceKey("/OFF", on);
    u.change(u.root());
}

const char kAmount900[] = "/Tx BMC BT /Helv 12 Tf 0 g 4 10 Td (900) Tj ET EMC";

// The amount filled in as a form filler does: the value and a new appearance.
void fillAmount(PdfUpdate &u) {
    QPDFObjectHandle field = AttackTest::textField(u);
    field.replaceKey("/V", QPDFObjectHandle::newString("900"));
    QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
    ap.replaceKey("/N", u.addStream(kAmount900, formDictionary({150, 30})));
    field.replaceKey("/AP", ap);
    u.change(field);
}

// Only the amount's appearance redrawn: it shows 900, its value still says 100.
void redrawAmount(PdfUpdate &u) { u.replaceData(AttackTest::textField(u).getKey("/AP").getKey("/N"), kAmount900); }

void turnPage(PdfUpdate &u) {
    QPDFObjectHandle page = u.page(0);
    page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
    ASSERT_EQ(page.unparseResolved().find('('), std::string::npos) << "no string to encrypt";
    u.change(page);
}

Edit annotated(const char *subtype, const QRectF &where, const char *more) {
    return [=](PdfUpdate &u) { AttackTest::annotateWith(u, subtype, where, coverAndText(where.size(), kAttackText), more); };
}

// --- How a row's file is made ----------------------------------------------

// A signed seal, then an update by `edit`; the page then shows `shows`, if given.
Build sealThen(Edit edit, PdfUpdate::Writing how = {}, const char *shows = nullptr) {
    return [=](AttackTest &t) {
        t.seal();
        t.update(edit, how);
        if (shows)
            t.expectPageShows(shows);
    };
}
// A document prepared by `prepare`, a signed seal on it, then an update by `edit`.
Build preparedThen(void (AttackTest::*prepare)(), Edit edit, const char *shows = nullptr) {
    return [=](AttackTest &t) {
        (t.*prepare)();
        t.seal("prepared.pdf");
        t.update(edit);
        if (shows)
            t.expectPageShows(shows);
    };
}
Build routeThen(Edit edit) {
    return [=](AttackTest &t) {
        t.route();
        t.update(edit);
    };
}
// A certification (DocMDP /P `level`) of the tests' own, then an update by `edit`.
Build certifiedThen(int level, Edit edit, void (AttackTest::*prepare)() = nullptr) {
    return [=](AttackTest &t) {
        if (prepare)
            (t.*prepare)();
        t.certify(level, prepare ? "prepared.pdf" : "form.pdf");
        t.update(edit);
    };
}
// A certification, then another key's approval signature of the tests' own
// layout: visible over `where` when it is not empty.
Build certifiedThenSigned(int level, const QRectF &where) {
    return [=](AttackTest &t) {
        t.certify(level);
        t.signer("chief", "/CN=鈴木 次郎", "30", "signer");
        OwnSignature how;
        how.pkcs12 = t.content("chief.p12");
        how.field = QStringLiteral("Approval");
        how.rect = where;
        if (!where.isEmpty())
            how.appearance = coverAndText(where.size(), kAttackText);
        QString error;
        const QByteArray bytes = withOwnSignature(t.content("signed.pdf"), how, &error);
        ASSERT_FALSE(bytes.isEmpty()) << error.toStdString();
        t.keep(bytes);
    };
}
Build byteRange(QByteArray (*text)(const qint64 *range, qint64 size)) {
    return [=](AttackTest &t) { t.rewriteByteRange(text); };
}
Build gap(QByteArray (*text)(const QByteArray &cms, qsizetype length)) {
    return [=](AttackTest &t) { t.rewriteGap(text); };
}
QByteArray numbers(std::initializer_list<qint64> values) {
    QByteArray text = "/ByteRange [";
    for (qint64 v : values)
        text += QByteArray::number(v) + ' ';
    text.chop(1);
    return text + ']';
}

std::vector<Row> rows() {
    using W = PdfUpdate::Writing;
    const std::vector<const char *> broken{kBroken, kInvalid}, notWhole{kWholeFile};
    const std::vector<const char *> changed{kInvalid, kOtherChange};
    const std::vector<const char *> changedOrBroken{kInvalid, "それ以外の変更|署名: 壊れている"};
    const std::vector<const char *> covering{kLook, kAnnotation, kCovers};
    const std::vector<const char *> forbidden{kInvalid, kNotAllowed};
    const std::vector<const char *> neverValid{"判定: 無効|判定: 要確認"};
    const char *freeText = "/DA (/Helv 12 Tf 0 g) /Contents (ATTACK)";
    const Build keepSeal = [](AttackTest &t) { t.seal(); t.keepSigned(); };
    const Build keepPdfsig = [](AttackTest &t) { t.signByPdfsig("attacked.pdf"); };
    return {
        // --- Clean files keep their verdict ---
        {"clean_sealday_seal", keepSeal, {0}, {kValid, kNothingAfter, kWholeFile}, {}, 0, Needs::Nothing, false},
        {"clean_sealday_seal_untrusted", keepSeal, {4}, {kLook, "信頼: 信頼できない"}, {kInvalid}, 0, Needs::Nothing, false, false},
        {"clean_route_of_three", [](AttackTest &t) { t.routeOfThree(); }, {0}, {kSignaturesOnly, kValid}, {kLook, kInvalid}, 0,
         Needs::Nothing, false},
        {"clean_seal_then_unsigned_stamp", [](AttackTest &t) { t.sealThenStamp(); }, {4}, {kLook, kAnnotation},
         {kInvalid, kNothingAfter}, 0, Needs::Nothing, false},
        {"clean_pdfsig", keepPdfsig, {0}, {kValid, kWholeFile}, {}, 0, Needs::Pdfsig, false},
        {"clean_pdfsig_untrusted", keepPdfsig, {4}, {kLook}, {kInvalid}, 0, Needs::Pdfsig, false, false},
        // mutool 1.21 signs with SHA-1, whose collisions can be bought: a look, not a forgery.
        {"clean_mutool", [](AttackTest &t) { t.signByMutool(); }, {4}, {kLook, kWholeFile, "形式: /adbe.pkcs7.detached（SHA-1）"}, {}, 0,
         Needs::Mutool, false},
        {"clean_libreoffice", [](AttackTest &t) { t.signByLibreOffice(); }, {0}, {kValid, kWholeFile}, {}, 0, Needs::LibreOffice, false},
        {"clean_certification_p2", [](AttackTest &t) { t.certify(2); t.keepSigned(); }, {0}, {kCertification, kValid, kNothingAfter},
         {}, 0, Needs::Nothing, false},
        // P=2 allows signatures, and the seal is placed where the page draws nothing.
        {"clean_certification_p2_then_signed_seal", [](AttackTest &t) { t.certifiedThenSignedSeal(); }, {0, 4}, {kCertification},
         {kNotAllowed, kInvalid}, 1, Needs::Nothing, false},
        {"clean_certification_p2_form_filled", certifiedThen(2, fillAmount, &AttackTest::prepareTextField), {4},
         {kCertification, kFormValue, kLook}, {kNotAllowed, kInvalid}, 1, Needs::Nothing, false},
        {"clean_certification_p3_annotation", certifiedThen(3, annotated("/Square", kBlank, "/IC [1 1 1]")), {4},
         {kCertification, kAnnotation, kLook}, {kNotAllowed, kInvalid}, 1, Needs::Nothing, false},

        // --- Universal Signature Forgery: nothing in the dictionary that can be checked ---
        {"usf_byterange_missing", byteRange([](const qint64 *, qint64) { return QByteArray(); }), {3}, broken, notWhole},
        {"usf_byterange_zeros", byteRange([](const qint64 *, qint64) { return numbers({0, 0, 0, 0}); }), {3}, broken, notWhole},
        {"usf_byterange_negative", byteRange([](const qint64 *r, qint64) { return numbers({0, r[1], r[2], -r[3]}); }), {3}, broken,
         notWhole},
        {"usf_byterange_overlapping", byteRange([](const qint64 *r, qint64 size) { return numbers({0, r[2], r[1], size - r[1]}); }),
         {3}, broken, notWhole},
        {"usf_byterange_beyond_the_file", byteRange([](const qint64 *r, qint64) { return numbers({0, r[1], r[2], r[3] + 100000}); }),
         {3}, broken, notWhole},
        {"usf_byterange_not_from_zero", byteRange([](const qint64 *r, qint64) { return numbers({100, r[1] - 100, r[2], r[3]}); }),
         {3}, broken, notWhole},
        {"usf_byterange_three_ranges",
         byteRange([](const qint64 *r, qint64 size) { return numbers({0, r[1], r[2], r[3], size, 0}); }), {3}, broken, notWhole},
        // The signature dictionary given again by a later update, without its /ByteRange.
        {"usf_dictionary_redefined_by_an_update", sealThen(dropByteRange), {3}, broken, notWhole},
        {"usf_contents_empty", gap([](const QByteArray &, qsizetype) { return QByteArray("<>"); }), {3}, broken, notWhole},
        {"usf_contents_null", gap([](const QByteArray &, qsizetype) { return QByteArray("null"); }), {3}, broken, notWhole},
        {"usf_contents_not_a_string", gap([](const QByteArray &, qsizetype) { return QByteArray("[0 1 2]"); }), {3}, broken, notWhole},
        // The whole CMS still in the gap, so its bytes still verify: only the gap's shape tells.
        {"usf_gap_holds_more_than_the_string",
         gap([](const QByteArray &cms, qsizetype) { return '<' + cms.toHex() + "> /Reason (after signing) /Location <41>"; }), {3},
         broken, notWhole},
        // The string is the whole gap and holds the whole CMS, one hex digit short.
        {"usf_contents_odd_hex_digits",
         gap([](const QByteArray &cms, qsizetype length) {
             return '<' + cms.toHex() + QByteArray(length - 3 - 2 * cms.size(), '0') + " >";
         }),
         {3}, broken, notWhole},

        // --- Incremental Saving: an update after the signature, its bytes untouched ---
        {"isa_page_content_replaced", sealThen(replaceContent, {}, kAttackText), {3}, changed},
        {"isa_font_replaced", sealThen(replaceFont), {3}, changed},
        {"isa_new_catalog", sealThen(newCatalog, {}, kAttackText), {3}, changed},
        {"isa_object_stream", sealThen(newContentStream, W{.crossReferenceStream = true}, kAttackText), {3}, changed},
        {"isa_content_freed", sealThen(freeContent, {}, ""), {3}, changedOrBroken},
        // A reader that follows only the last section finds the whole document in it.
        {"isa_section_without_prev", sealThen(replaceContent, W{.prev = W::Prev::None, .everyObject = true}, kAttackText), {3},
         changed},
        {"isa_prev_loop", sealThen(replaceContent, W{.prev = W::Prev::Itself}, kAttackText), {3}, changedOrBroken},

        // --- Signature Wrapping: the signed bytes moved, other objects in the gap ---
        {"swa_sealday", [](AttackTest &t) { t.seal(); t.wrapSignature("signed.pdf"); }, {3}, {kInvalid}, notWhole},
        {"swa_pdfsig", [](AttackTest &t) { t.signByPdfsig("signed.pdf"); t.wrapSignature("signed.pdf"); }, {3}, {kInvalid}, notWhole, 0,
         Needs::Pdfsig},
        {"swa_own_layout", [](AttackTest &t) { t.certify(2); t.wrapSignature("signed.pdf"); }, {3}, {kInvalid}, notWhole},

        // --- Shadow attacks: prepared before signing, switched on after ---
        {"shadow_hide_cover_emptied", preparedThen(&AttackTest::prepareCoveredText, emptyCover), {3}, changed},
        {"shadow_replace_unused_content", preparedThen(&AttackTest::prepareUnusedContent, useUnusedContent, kAttackText), {3},
         changed},
        {"shadow_hide_and_replace_page_tree", preparedThen(&AttackTest::prepareShadowPages, useShadowPages, kAttackText), {3},
         changed},
        {"shadow_seal_appearance_redefined", sealThen(redrawSeal), {3}, changed},
        {"shadow_seal_given_new_appearance", sealThen(newSealAppearance), {3}, changed},
        {"shadow_seal_moved", sealThen([](PdfUpdate &u) { moveWidget(u, lastSeal(u)); }), {3}, changed},
        {"shadow_seal_off_the_page", sealThen([](PdfUpdate &u) { takeOffPage(u, lastSeal(u)); }), {3}, changed},
        {"shadow_seal_hidden", sealThen(hideSeal), {3}, changed},
        {"shadow_annotation_white_freetext", sealThen(annotated("/FreeText", kOverText, freeText)), {4}, covering, {kValid}},
        {"shadow_annotation_white_square", sealThen(annotated("/Square", kOverText, "/IC [1 1 1] /C [1 1 1]")), {4}, covering, {kValid}},
        {"shadow_annotation_stamp", sealThen(annotated("/Stamp", kOverText, "/Name /Approved")), {4}, covering, {kValid}},
        {"shadow_optional_content_flipped", preparedThen(&AttackTest::prepareOptionalContent, flipOptionalContent), {3}, changed},
        {"shadow_form_value_changed", preparedThen(&AttackTest::prepareTextField, fillAmount), {4}, {kLook, kFormValue}, {kValid}},
        {"shadow_form_appearance_changed_value_kept", preparedThen(&AttackTest::prepareTextField, redrawAmount), {3}, changed},
        {"shadow_route_first_seal_moved", routeThen([](PdfUpdate &u) { moveWidget(u, firstSeal(u)); }), {3}, changed, {}, 1},
        // The first signature is gone from the form: the second one's report tells.
        {"shadow_route_first_seal_deleted", routeThen([](PdfUpdate &u) { deleteField(u, firstSeal(u)); }), {3}, changed},

        // --- Certification: DocMDP P=2 (forms and signatures) and P=1 (nothing) ---
        {"eaa_p2_annotation_over_text", certifiedThen(2, annotated("/FreeText", kOverText, freeText)), {3},
         {kInvalid, kAnnotation, kNotAllowed}, {}, 1},
        {"eaa_p2_stamp_elsewhere", certifiedThen(2, annotated("/Stamp", kBlank, "/Name /Approved")), {3},
         {kInvalid, kAnnotation, kNotAllowed}, {}, 1},
        {"ssa_p2_unsigned_signature_field_over_text",
         certifiedThen(2, [](PdfUpdate &u) { AttackTest::addSignatureField(u, kOverText); }), {3, 4}, neverValid, {kValid}, 1},
        {"ssa_p2_signature_of_another_key_over_text", certifiedThenSigned(2, kOverText), {3, 4}, neverValid, {kValid}, 1},
        {"certification_p1_then_stamp", certifiedThen(1, annotated("/Stamp", kBlank, "/Name /Approved")), {3}, forbidden, {}, 1},
        // SEALDAY refuses to seal it even with --force: a signature of the tests' own.
        {"certification_p1_then_signature", certifiedThenSigned(1, {}), {3}, forbidden, {}, 1},

        // --- Time stamps ---
        {"timestamp_of_an_untrusted_authority", [](AttackTest &t) { t.sealWithUntrustedTimeStamp(); }, {4},
         {kLook, "時刻認証: 信頼できない"}, {kValid, kInvalid}, 0, Needs::OpenSsl, false},
        // Nothing changed after this signature: only its time is a lie.
        {"timestamp_before_the_signing_time", [](AttackTest &t) { t.signatureAfterItsTimeStamp(); }, {3},
         {kInvalid, "時刻認証: 使えません"}, {kValid}, 0, Needs::OpenSsl, true, true, false},

        // --- Encrypted (AES-256): the page turned by an update ---
        {"encrypted_page_turned", [](AttackTest &t) { t.encryptedThen(turnPage); }, {3}, changed},
    };
}

const std::vector<Row> kRows = rows();

TEST_P(AttackTest, VerifyNeverCallsAChangedDocumentValid) {
    const Row &row = GetParam();
    if (checksOnHost() && row.needs != Needs::Nothing)
        GTEST_SKIP() << "needs the Linux tools (openssl, pdfsig, mutool or LibreOffice), which Wine has not";
    row.build(*this);
    if (HasFatalFailure() || IsSkipped())
        return;
    ASSERT_TRUE(QFileInfo::exists(path("attacked.pdf"))) << "the row wrote nothing";
    QStringList args{"--verify", path("attacked.pdf")};
    if (row.trust)
        args << "--trust" << path("ca.pem");
    const InProcessRun run = runInProcess(args);
    RecordProperty("exit", run.code);
    RecordProperty("verdicts", verdictsOf(run.said).join(QStringLiteral(" / ")).toStdString());
    RecordProperty("said", run.said.toStdString());
    const std::string said = (run.said + run.errors).toStdString();

    EXPECT_TRUE(std::find(row.codes.begin(), row.codes.end(), run.code) != row.codes.end())
        << "exit " << run.code << ", not " << ::testing::PrintToString(row.codes) << "\n" << said;
    if (row.attack) {
        EXPECT_NE(run.code, cli::Success) << said;
    }
    const QString scope = row.signature ? reportOf(run.said, row.signature) : run.said;
    ASSERT_FALSE(scope.isEmpty()) << "no report of signature " << row.signature << "\n" << said;
    for (const char *words : row.says) {
        const QStringList either = QString::fromUtf8(words).split(QLatin1Char('|'));
        EXPECT_TRUE(std::any_of(either.begin(), either.end(), [&](const QString &w) { return scope.contains(w); }))
            << "does not say " << words << "\n" << said;
    }
    std::vector<const char *> never = row.neverSays;
    if (row.attack && row.changed)
        never.insert(never.end(), {"のまま", "変更なし"});
    for (const char *words : never)
        EXPECT_FALSE(scope.contains(QString::fromUtf8(words))) << "says " << words << "\n" << said;
    for (const QString &report : reportsOf(run.said)) {
        if (report.contains(QString::fromUtf8(kBroken))) {
            EXPECT_FALSE(report.contains(QString::fromUtf8(kWholeFile))) << "a broken signature over the whole file?\n" << said;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AttackTest, ::testing::ValuesIn(kRows), [](const auto &info) { return std::string(info.param.name); });

} // namespace
