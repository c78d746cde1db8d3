// Seals as readers show them and as SEALDAY finds them again: signed seals
// on forms that leave their appearances to the viewer, SEALDAY's own mark
// on its stamps, signed seals among the listed stamps, where each is stored.
#include "cli/commandline.h"
#include "inprocesscli.h"
#include "pdf/pageitems.h"
#include "pdf/pagerenderer.h"
#include "pdf/qpdfdocument.h"
#include "pdf/stamping.h"
#include "pdftesting.h"
#include "signingfixture.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

using namespace pdftesting;
using signingtests::SigningTest;

namespace {

// The approval form as LibreOffice Writer exports it (exportOfficeForm:
// /NeedAppearances true, an appearance for every widget).
// The middle of each field's box, in mm from the page's top-left corner.
const QPointF kClerkBox(131, 33.5), kChiefBox(156, 33.5);

const QString kUnseenWarning = QStringLiteral("NeedAppearances");

// The form's /NeedAppearances, nothing when it has none.
std::optional<bool> needAppearances(const QString &file) {
    QPDF q;
    q.setSuppressWarnings(true);
    q.processFile(qpdfFileName(file).constData());
    QPDFObjectHandle form = q.getRoot().getKey("/AcroForm");
    QPDFObjectHandle flag = form.isDictionary() ? form.getKey("/NeedAppearances") : form;
    return flag.isBool() ? std::optional<bool>(flag.getBoolValue()) : std::nullopt;
}

std::vector<pdfstamp::ExistingStamp> stampsOf(const QString &file) {
    return pdfstamp::listStamps(*pdfstamp::openDocument(file));
}

// The red ink a rendering shows around a box's middle.
QRectF inkAround(const QImage &page, QPointF centreMm, int dpi) { return redInk(around(page, centreMm, 24, dpi), dpi).boxMm; }

class AppearanceTest : public SigningTest {
protected:
    void SetUp() override {
        SigningTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (checksOnHost())
            GTEST_SKIP() << "LibreOffice, pdfsig and the readers run on Linux";
    }

    // office.pdf, the form as LibreOffice exports it, with a profile of its own.
    void makeOfficeForm() {
        ASSERT_EQ(exportOfficeForm(dir.path()), QString());
        ASSERT_EQ(needAppearances(path("office.pdf")), true) << "LibreOffice no longer leaves appearances to viewers";
    }

    // Signed by pdfsig with me.p12's key: an invisible signature whose field
    // is only on the page, not in the form's fields.
    void signWithPdfsig(const QString &from, const QString &to) {
        const QString database = nss();
        const ToolRun imported = runTool(tool("pk12util"), {"-i", path("me.p12"), "-d", database, "-W", "secret"});
        ASSERT_EQ(imported.code, 0) << imported.err.toStdString();
        const ToolRun nicks = runTool(tool("pdfsig"), {"-nssdir", database, "-list-nicks"});
        const QString nick = QString::fromUtf8(nicks.out).split(QLatin1Char('\n')).filter(QStringLiteral("佐藤")).value(0).trimmed();
        ASSERT_FALSE(nick.isEmpty()) << nicks.out.toStdString();
        const ToolRun signedRun = runTool(tool("pdfsig"), {"-nssdir", database, "-add-signature", "-nick", nick,
                                                           "-new-signature-field-name", "Other", path(from), path(to)});
        ASSERT_TRUE(QFile::exists(path(to))) << signedRun.err.toStdString();
    }

    InProcessRun signAt(const QString &from, const QString &to, const QString &field, const QString &author) {
        return sign(from, to, QStringLiteral("me.p12"), "secret\n", {"--at", "field:" + field, "--fit", "--author", author});
    }

    // --flatten without --force refuses the file for its signature, and writes nothing.
    ::testing::AssertionResult flattenRefused(const QString &file) {
        QFile::remove(path("flat.pdf"));
        const InProcessRun run = runInProcess({"--stamp-pdf", path(file), "--at", "60,70", "--flatten", "-o", path("flat.pdf")});
        if (run.code == cli::Success || QFile::exists(path("flat.pdf")))
            return ::testing::AssertionFailure() << "flattened";
        if (!run.errors.contains(QStringLiteral("署名があり")))
            return ::testing::AssertionFailure() << run.errors.toStdString();
        return ::testing::AssertionSuccess();
    }

    std::vector<pdfstamp::SignatureCheck> checks(const QString &file) {
        return pdfstamp::checkSignatures(*pdfstamp::openDocument(path(file)), content("ca.pem"));
    }
};

// The page as PageRenderer draws it for the window, at `dpi`.
QImage rendererPicture(const QString &file, double dpi) {
    std::mutex mutex;
    std::condition_variable done;
    QImage picture;
    auto renderer = pdfstamp::makePageRenderer([&](int, double resolution, const QImage &image) {
        if (resolution != dpi) // the first, rougher picture
            return;
        const std::lock_guard lock(mutex);
        picture = image;
        done.notify_all();
    });
    if (const auto problem = renderer->load(file, {}, {0}, {}))
        return {};
    renderer->want({{0, dpi}});
    std::unique_lock lock(mutex);
    done.wait_for(lock, std::chrono::seconds(60), [&] { return !picture.isNull(); });
    QImage result = picture;
    lock.unlock();
    renderer.reset(); // waits for the thread before `picture` goes
    return result;
}

} // namespace

// A form that leaves its appearances to viewers and has nothing signed yet:
// the update that signs says the appearances are there, so every reader
// draws the signed seal, and a second signature keeps the first valid. Each
// field is named after who signed it.
TEST_F(AppearanceTest, SignedSealsOnAnOfficeFormShowInEveryReader) {
    makeOfficeForm();
    if (HasFatalFailure())
        return;
    const InProcessRun first = signAt("office.pdf", "clerk.pdf", "担当", "田中.花子");
    ASSERT_EQ(first.code, cli::Success) << first.errors.toStdString();
    EXPECT_FALSE(first.errors.contains(kUnseenWarning)) << first.errors.toStdString();
    EXPECT_EQ(needAppearances(path("clerk.pdf")), false);
    const InProcessRun second = signAt("clerk.pdf", "chief.pdf", "課長", "田中.花子");
    ASSERT_EQ(second.code, cli::Success) << second.errors.toStdString();
    EXPECT_FALSE(second.errors.contains(kUnseenWarning)) << second.errors.toStdString();
    EXPECT_EQ(qpdfCheck(path("chief.pdf")), QString());

    constexpr int dpi = 100;
    for (Reader reader : {Reader::Poppler, Reader::MuPdf, Reader::Ghostscript}) {
        SCOPED_TRACE(readerName(reader));
        if (readerTool(reader).isEmpty())
            ADD_FAILURE() << "not installed (the test command installs it)";
        QString error;
        const QImage page = renderPage(reader, path("chief.pdf"), 0, dpi, &error);
        ASSERT_FALSE(page.isNull()) << error.toStdString();
        for (const QPointF box : {kClerkBox, kChiefBox}) {
            const QRectF ink = inkAround(page, box, dpi);
            EXPECT_GT(ink.width(), 10) << "no seal at " << box.x();
            EXPECT_NEAR(ink.center().x(), box.x(), 1.5);
            EXPECT_NEAR(ink.center().y(), box.y(), 1.5);
        }
    }

    const auto signatures = checks("chief.pdf");
    ASSERT_EQ(signatures.size(), 2u);
    for (const pdfstamp::SignatureCheck &check : signatures) {
        SCOPED_TRACE(check.field.toStdString());
        EXPECT_TRUE(check.valid) << check.problem.toStdString();
        for (const pdfstamp::SignatureChange &change : check.changes)
            EXPECT_EQ(change.kind, pdfstamp::SignatureChange::Kind::Signature) << change.text.toStdString();
    }
    // The separator of partial names never in a name; one author's two seals apart.
    const QStringList names{signatures[0].field, signatures[1].field};
    EXPECT_TRUE(names.contains(QStringLiteral("田中・花子"))) << names.join(", ").toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("田中・花子 2"))) << names.join(", ").toStdString();
    const InProcessRun verified = runInProcess({"--verify", path("chief.pdf"), "--trust", path("ca.pem")});
    EXPECT_TRUE(verified.said.contains(QStringLiteral("田中・花子 2"))) << verified.said.toStdString();

    // Both signed seals are listed, with their fields, as SEALDAY's.
    const auto stamps = stampsOf(path("chief.pdf"));
    ASSERT_EQ(stamps.size(), 2u);
    for (const pdfstamp::ExistingStamp &stamp : stamps) {
        SCOPED_TRACE(stamp.signatureField.toStdString());
        EXPECT_TRUE(names.contains(stamp.signatureField));
        EXPECT_TRUE(stamp.ours);
        EXPECT_EQ(stamp.author, QStringLiteral("佐藤 一郎")) << "the certificate's name";
        EXPECT_TRUE(stamp.created.isValid());
        EXPECT_EQ(stamp.date, stamp.created);
        EXPECT_TRUE(stamp.contents.startsWith(QStringLiteral("日付印"))) << stamp.contents.toStdString();
        EXPECT_NEAR(stamp.boxMm.center().y(), kClerkBox.y(), 0.2);
        auto doc = pdfstamp::openDocument(path("chief.pdf"));
        EXPECT_FALSE(pdfstamp::stampPicture(*doc, stamp.id, 96).isNull()) << "by its /NM";
        EXPECT_FALSE(pdfstamp::stampPicture(*doc, stamp.signatureField, 96).isNull()) << "by its field";
    }
}

// Signed by another program first (its field only on the page): the file
// counts as signed, the flag stays (changing the form would offend that
// signature) and the signer is told the seal will not show in Poppler's
// viewers; SEALDAY's own window draws it all the same, the file untouched.
TEST_F(AppearanceTest, AFormSignedByAnotherProgramKeepsItsFlagAndSaysSo) {
    makeOfficeForm();
    if (HasFatalFailure())
        return;
    signWithPdfsig("office.pdf", "other.pdf");
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(pdfstamp::openDocument(path("other.pdf"))->isSigned());
    EXPECT_TRUE(flattenRefused("other.pdf"));

    const InProcessRun run = signAt("other.pdf", "kept.pdf", "担当", "田中 花子");
    ASSERT_EQ(run.code, cli::Success) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.contains(kUnseenWarning)) << run.errors.toStdString();
    EXPECT_EQ(needAppearances(path("kept.pdf")), true);
    EXPECT_EQ(qpdfCheck(path("kept.pdf")), QString());
    for (const pdfstamp::SignatureCheck &check : checks("kept.pdf")) {
        SCOPED_TRACE(check.field.toStdString());
        EXPECT_TRUE(check.valid) << check.problem.toStdString();
    }
    const auto stamps = stampsOf(path("kept.pdf"));
    ASSERT_EQ(stamps.size(), 1u) << "pdfsig's signature shows nothing";
    EXPECT_EQ(stamps[0].signatureField, QStringLiteral("田中 花子"));

    const QByteArray before = content("kept.pdf");
    constexpr int dpi = 100;
    const QImage shown = rendererPicture(path("kept.pdf"), dpi);
    ASSERT_FALSE(shown.isNull());
    const QRectF ink = inkAround(shown, kClerkBox, dpi);
    EXPECT_GT(ink.width(), 10) << "the window shows the signed seal";
    EXPECT_NEAR(ink.center().x(), kClerkBox.x(), 1.5);
    EXPECT_EQ(content("kept.pdf"), before);
}

// A signature whose field only a page names counts for the guards too, on a
// document without any form.
TEST_F(AppearanceTest, ASignatureOnlyOnItsPageMakesTheDocumentSigned) {
    signWithPdfsig("form.pdf", "other.pdf");
    if (HasFatalFailure())
        return;
    EXPECT_FALSE(pdfstamp::openDocument(path("form.pdf"))->isSigned());
    EXPECT_TRUE(pdfstamp::openDocument(path("other.pdf"))->isSigned());
    EXPECT_TRUE(flattenRefused("other.pdf"));
}

// A stamp is SEALDAY's by the mark in its appearance, not by its name.
TEST_F(AppearanceTest, OnlyAStampWithSealdaysMarkIsOurs) {
    ASSERT_EQ(runInProcess({"--stamp-pdf", path("form.pdf"), "--at", "60,70", "-o", path("stamped.pdf")}).code, cli::Success);
    const struct {
        const char *name;
        const char *pieceKey; // what the mark's key becomes; null: kept
        bool ours;
    } cases[] = {
        {"SEALDAY's", nullptr, true},
        {"named SEALDAY-… without the mark", "", false},
        {"another program's piece", "/OtherApp", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QPDF q;
        q.processFile(qpdfFileName(path("stamped.pdf")).constData());
        QPDFObjectHandle annot = QPDFPageDocumentHelper(q).getAllPages().at(0).getObjectHandle().getKey("/Annots").getArrayItem(0);
        ASSERT_TRUE(annot.getKey("/NM").getUTF8Value().starts_with("SEALDAY-"));
        QPDFObjectHandle form = annot.getKey("/AP").getKey("/N").getDict();
        ASSERT_TRUE(form.getKey("/PieceInfo").getKey("/SEALDAY").isDictionary());
        if (c.pieceKey) {
            QPDFObjectHandle piece = form.getKey("/PieceInfo").getKey("/SEALDAY");
            form.getKey("/PieceInfo").removeKey("/SEALDAY");
            if (*c.pieceKey)
                form.getKey("/PieceInfo").replaceKey(c.pieceKey, piece);
        }
        const QByteArray written = qpdfFileName(path("case.pdf")); // the writer keeps the name
        QPDFWriter writer(q, written.constData());
        writer.write();
        const auto stamps = stampsOf(path("case.pdf"));
        ASSERT_EQ(stamps.size(), 1u);
        EXPECT_EQ(stamps[0].ours, c.ours);
        EXPECT_TRUE(stamps[0].signatureField.isEmpty());
        EXPECT_TRUE(stamps[0].created.isValid());
    }
}

// Pictures made together are each stamp's own: two stamps of one seal look
// alike (drawn once), another seal looks like itself, an unknown name has none.
TEST_F(AppearanceTest, PicturesMadeTogetherAreEachStampsOwn) {
    ASSERT_EQ(runInProcess({"--stamp-pdf", path("form.pdf"), "--at", "40,70", "--at", "100,70", "--upper", "経理", "-o",
                            path("two.pdf")})
                  .code,
              cli::Success);
    ASSERT_EQ(runInProcess({"--stamp-pdf", path("two.pdf"), "--at", "160,70", "--upper", "課長", "-o", path("three.pdf")}).code,
              cli::Success);
    const auto stamps = stampsOf(path("three.pdf"));
    ASSERT_EQ(stamps.size(), 3u);
    std::map<long, QString> byPlace; // ids by the centre, in whole centimetres
    for (const pdfstamp::ExistingStamp &stamp : stamps)
        byPlace[std::lround(stamp.boxMm.center().x() / 10)] = stamp.id;
    auto doc = pdfstamp::openDocument(path("three.pdf"));
    const std::vector<QImage> pictures =
        pdfstamp::stampPictures(*doc, {byPlace[4], QStringLiteral("no such stamp"), byPlace[10], byPlace[16]}, 96);
    ASSERT_EQ(pictures.size(), 4u);
    EXPECT_FALSE(pictures[0].isNull());
    EXPECT_TRUE(pictures[1].isNull());
    EXPECT_EQ(pictures[0], pictures[2]) << "one seal, stamped twice";
    EXPECT_NE(pictures[0], pictures[3]) << "another seal";
    for (size_t i : {size_t(0), size_t(3)})
        EXPECT_EQ(pictures[i], pdfstamp::stampPicture(*doc, i == 0 ? byPlace[4] : byPlace[16], 96)) << "as drawn alone";
}

// Where each seal is stored tells whether a signature covers it: a stamp
// before the signature is inside what it signed, one after it is not.
TEST_F(AppearanceTest, EachSealSaysWhereItIsStored) {
    ASSERT_EQ(runInProcess({"--stamp-pdf", path("form.pdf"), "--at", "40,70", "-o", path("one.pdf")}).code, cli::Success);
    const InProcessRun signedRun = sign("one.pdf", "two.pdf", "me.p12", "secret\n", {"--at", "100,70"});
    ASSERT_EQ(signedRun.code, cli::Success) << signedRun.errors.toStdString();
    ASSERT_EQ(runInProcess({"--stamp-pdf", path("two.pdf"), "--at", "160,70", "-o", path("three.pdf")}).code, cli::Success);
    const auto signatures = checks("three.pdf");
    ASSERT_EQ(signatures.size(), 1u);
    const qint64 signedLength = signatures[0].signedLength;
    const auto stamps = stampsOf(path("three.pdf"));
    ASSERT_EQ(stamps.size(), 3u);
    std::map<long, pdfstamp::ExistingStamp> byPlace; // by the centre, in whole centimetres
    for (const pdfstamp::ExistingStamp &stamp : stamps)
        byPlace[std::lround(stamp.boxMm.center().x() / 10)] = stamp;
    ASSERT_EQ(byPlace.size(), 3u);
    const qint64 firstEnd = content("one.pdf").size(), secondEnd = content("two.pdf").size();
    EXPECT_GT(byPlace[4].storedAt, 0);
    EXPECT_LT(byPlace[4].storedAt, firstEnd) << "the first stamp, in the first update";
    EXPECT_TRUE(byPlace[4].signatureField.isEmpty());
    EXPECT_GT(byPlace[10].storedAt, firstEnd);
    EXPECT_LT(byPlace[10].storedAt, signedLength) << "the signed seal, in what it signs";
    EXPECT_FALSE(byPlace[10].signatureField.isEmpty());
    EXPECT_EQ(byPlace[10].signatureField, signatures[0].field);
    EXPECT_GT(byPlace[16].storedAt, secondEnd) << "the stamp after the signature";
    EXPECT_GT(byPlace[16].storedAt, signedLength);
}

// Its signature signed the seal where it is: an edit that names it changes nothing.
TEST_F(AppearanceTest, ASignedSealIsNeitherMovedNorRemoved) {
    const InProcessRun signedRun = sign("form.pdf", "signed.pdf", "me.p12", "secret\n", {"--at", "100,70"});
    ASSERT_EQ(signedRun.code, cli::Success) << signedRun.errors.toStdString();
    const auto stamps = stampsOf(path("signed.pdf"));
    ASSERT_EQ(stamps.size(), 1u);
    ASSERT_FALSE(stamps[0].id.isEmpty());
    const std::optional<pdfstamp::Placement> moves[] = {pdfstamp::Placement{0, {60, 70}, 0}, std::nullopt};
    for (const auto &moveTo : moves) {
        SCOPED_TRACE(moveTo ? "moved" : "removed");
        auto doc = pdfstamp::openDocument(path("signed.pdf"));
        try {
            pdfstamp::saveStamped(*doc, {}, {}, pdfstamp::StampMode::Annotation, path("edited.pdf"), {{stamps[0].id, moveTo}});
            ADD_FAILURE() << "edited";
        } catch (const pdfstamp::PdfProblem &problem) {
            EXPECT_EQ(problem.kind, pdfstamp::PdfProblem::Kind::BadPlacement) << problem.message().toStdString();
        }
        EXPECT_FALSE(QFile::exists(path("edited.pdf")));
    }
}
