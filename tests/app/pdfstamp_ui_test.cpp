#include "app/pdfpageview.h"
#include "app/pdfstampwindow.h"
#include "app/signaturelist.h"
#include "app/trustdialog.h"
#include "mainwindowfixture.h"
#include "../pdf/pdftesting.h"
#include "inprocesscli.h"
#include "onepagepdf.h"
#include "pdf/module.h"
#include "seal/sealbook.h"
#include "../pdf/teststore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QRadioButton>
#include <QLineEdit>
#include <QPointer>
#include <QTreeWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QWheelEvent>

#include <qpdf/QPDF.hh>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

using namespace pdftesting;

namespace {

QByteArray content(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class PdfWindowTest : public MainWindowTest {
protected:
    void SetUp() override {
        if (!checksOnHost() && (tool("qpdf").isEmpty() || tool("pdftoppm").isEmpty()))
            FAIL() << "qpdf and poppler-utils are not installed (the test command installs them)";
    }
    // The PDF the window opens, as another program saves it.
    void putPdf(const QByteArray &pdf) {
        QFile f(pdfPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(pdf), pdf.size());
    }
    void startWithPdf(const QByteArray &pdf, const QString &name = QStringLiteral("doc.pdf")) {
        pdfPath = dir.filePath(name);
        putPdf(pdf);
        MainWindowEnvironment env = environment();
        env.askPdfToStamp = [this](QWidget *, const QString &) -> std::optional<QString> { return pdfPath; };
        env.pdfDialogs.askSavePath = [this](QWidget *, const QString &suggested) -> std::optional<QString> {
            suggestions << suggested;
            return nextAnswer(savePaths);
        };
        env.pdfDialogs.askPassword = [this](QWidget *, const QString &prompt) -> std::optional<QString> {
            prompts << prompt;
            return nextAnswer(passwords);
        };
        // The trusted certificates kept beside the window's own settings.
        env.pdfDialogs.openSettings = [this] { return std::make_unique<platform::IniSettingsStore>(settingsPath()); };
        env.pdfDialogs.trust.askCertificateFile = [this](QWidget *) { return nextAnswer(certificateFiles); };
        // The real dialog, filled in by the test as a user would, then 次へ.
        env.pdfDialogs.askSigningKey = [this](QWidget *parent, const SigningChoice &last) -> std::optional<SigningChoice> {
            signingOffered.push_back(last);
            SigningDialog dialog(last, pdfstamp::functions().storeSigningKeys(), parent);
            if (!fillSigning)
                return std::nullopt;
            fillSigning(dialog);
            auto *next = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
            if (!next->isEnabled())
                return std::nullopt;
            QTest::mouseClick(next, Qt::LeftButton);
            return dialog.result() == QDialog::Accepted ? std::optional(dialog.choice()) : std::nullopt;
        };
        form = std::make_unique<MainWindow>(env);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    // ﾌｧｲﾙ → PDFに押印 with a dated seal, then the first page drawn.
    PdfStampWindow *openPdf(bool dated = true) {
        if (dated)
            QTest::mouseClick(stampDateButton(), Qt::LeftButton);
        action("stampPdfAction")->trigger();
        auto *window = form->findChild<PdfStampWindow *>();
        if (!window)
            return nullptr;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_TRUE(QTest::qWaitFor([window] { return window->pageView()->hasPageImage(0); }, 10000));
        return window;
    }
    // A one-page PDF opened, a seal placed at 60, 70 mm and 署名付きで押印 ticked.
    PdfStampWindow *openWithASealToSign() {
        startWithPdf(makeDocument(1));
        PdfStampWindow *window = openPdf();
        if (!window)
            return nullptr;
        PdfPageView *view = window->pageView();
        QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, view->pageRect(0).topLeft() + (QPointF(60, 70) * view->zoom()).toPoint());
        QTest::mouseClick(window->findChild<QCheckBox *>("signBox"), Qt::LeftButton);
        return window;
    }
    // The pointer over the view with no button held. Qt Test moves the
    // system's cursor, which the offscreen platform gives to the window
    // under the dialog; the event itself goes where the user's would.
    static void hover(QWidget *view, QPoint at) {
        QMouseEvent event(QEvent::MouseMove, QPointF(at), QPointF(view->mapToGlobal(at)), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
        QApplication::sendEvent(view, &event);
    }
    // Red ink of the view around a point: the seal shown there.
    static int redAround(PdfPageView *view, QPoint centre, int radius) {
        const QImage shot = view->grab().toImage();
        int red = 0;
        for (int y = centre.y() - radius; y <= centre.y() + radius; ++y)
            for (int x = centre.x() - radius; x <= centre.x() + radius; ++x)
                if (shot.rect().contains(x, y)) {
                    const QColor c = shot.pixelColor(x, y);
                    red += c.red() > 200 && c.green() < 170 && c.blue() < 170;
                }
        return red;
    }

    QString pdfPath;
    std::deque<std::optional<QString>> savePaths;
    std::deque<std::optional<QString>> passwords;
    std::deque<std::optional<QString>> certificateFiles; // 信頼する証明書's 追加
    std::function<void(SigningDialog &)> fillSigning;
    std::vector<SigningChoice> signingOffered;
    QStringList suggestions, prompts;
};

} // namespace

// The whole flow with mouse and keys: the seal follows the pointer, a click
// places it, a drag moves it, Delete removes it, and every step undoes.
TEST_F(PdfWindowTest, PlaceMoveDeleteAndUndoWithMouseAndKeys) {
    startWithPdf(makeDocument(3));
    PdfStampWindow *window = openPdf();
    ASSERT_NE(window, nullptr);
    PdfPageView *view = window->pageView();
    EXPECT_EQ(window->findChild<QSpinBox *>("pageBox")->maximum(), 3);
    const double zoom = view->zoom();
    const int ring = int(9 * zoom); // the ring's radius in view pixels

    // Hovering shows the seal at the pointer, at its real size, before any click.
    const QRect page = view->pageRect(0);
    const QPoint at = page.topLeft() + QPoint(int(60 * zoom), int(70 * zoom));
    hover(view, at);
    EXPECT_GT(redAround(view, at, ring + 2), 0);
    EXPECT_EQ(redAround(view, at + QPoint(3 * ring, 0), ring / 2), 0);
    EXPECT_TRUE(window->placements().empty());

    QTest::mouseClick(view, Qt::LeftButton, {}, at);
    ASSERT_EQ(window->placements().size(), 1u);
    EXPECT_EQ(window->placements()[0].page, 0);
    EXPECT_NEAR(window->placements()[0].centreMm.x(), 60, 1 / zoom);
    EXPECT_NEAR(window->placements()[0].centreMm.y(), 70, 1 / zoom);

    // A drag moves it by as many millimetres as the pointer went.
    QTest::mousePress(view, Qt::LeftButton, {}, at);
    QTest::mouseMove(view, at + QPoint(40, 10));
    QTest::mouseMove(view, at + QPoint(80, 20));
    QTest::mouseRelease(view, Qt::LeftButton, {}, at + QPoint(80, 20));
    ASSERT_EQ(window->placements().size(), 1u);
    EXPECT_NEAR(window->placements()[0].centreMm.x(), 60 + 80 / zoom, 1 / zoom);
    EXPECT_NEAR(window->placements()[0].centreMm.y(), 70 + 20 / zoom, 1 / zoom);
    EXPECT_GT(redAround(view, at + QPoint(80, 20), ring / 2), 0);

    // A click by the page's corner puts the whole ring on the page.
    QTest::mouseClick(view, Qt::LeftButton, {}, page.topLeft() + QPoint(2, 2));
    ASSERT_EQ(window->placements().size(), 2u);
    EXPECT_NEAR(window->placements()[1].centreMm.x(), 9, 1e-9);
    EXPECT_NEAR(window->placements()[1].centreMm.y(), 9, 1e-9);

    // Delete removes the selected (the last placed); undo and redo walk back and forth.
    QTest::keyClick(view, Qt::Key_Delete);
    EXPECT_EQ(window->placements().size(), 1u);
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(window->placements().size(), 2u);
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(window->placements().size(), 1u);
    EXPECT_NEAR(window->placements()[0].centreMm.x(), 60, 1 / zoom) << "the move undone";
    QTest::keyClick(view, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_NEAR(window->placements()[0].centreMm.x(), 60 + 80 / zoom, 1 / zoom) << "and redone";

    // Paging: the page box follows, and a seal goes onto the page shown.
    window->findChild<QSpinBox *>("pageBox")->setValue(3);
    EXPECT_EQ(window->currentPage(), 2);
    EXPECT_TRUE(QTest::qWaitFor([view] { return view->hasPageImage(2); }, 10000));
    const QPoint onThird = view->pageRect(2).topLeft() + QPoint(int(100 * zoom), int(100 * zoom));
    QTest::mouseClick(view, Qt::LeftButton, {}, onThird);
    ASSERT_EQ(window->placements().size(), 2u);
    EXPECT_EQ(window->placements()[1].page, 2);

    // Saved beside the original under the suggested name: the original's
    // bytes first, a stamp on each page where it was placed.
    const QByteArray original = content(pdfPath);
    const QString out = dir.filePath(QStringLiteral("doc_押印.pdf"));
    savePaths.push_back(out);
    QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(suggestions, QStringList{out});
    EXPECT_TRUE(boxes.errors().isEmpty()) << boxes.errors().join('\n').toStdString();
    EXPECT_TRUE(content(out).startsWith(original));
    EXPECT_EQ(content(pdfPath), original);
    EXPECT_EQ(qpdfCheck(out), QString());
    for (const auto &p : window->placements())
        EXPECT_EQ(ringCheck(out, {.page = p.page, .centreMm = p.centreMm, .diameterMm = 18}), QString());
    // Saved: closing asks nothing.
    window->close();
    EXPECT_TRUE(boxes.questions().isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([this] { return form->findChild<PdfStampWindow *>() == nullptr; }));
}

// Unsaved seals are not dropped silently; writing over the original asks
// first, appends, and shows the seals as the file's own afterwards.
TEST_F(PdfWindowTest, UnsavedSealsAskAndTheOriginalIsAppendedToAfterAsking) {
    startWithPdf(makeDocument(1));
    PdfStampWindow *window = openPdf();
    ASSERT_NE(window, nullptr);
    PdfPageView *view = window->pageView();
    QTest::mouseClick(view, Qt::LeftButton, {}, view->pageRect(0).center());
    ASSERT_EQ(window->placements().size(), 1u);

    QTest::keyClick(view, Qt::Key_Escape); // clears the selection first
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(boxes.questions(), QStringList{"保存していない押印があります。保存せずに閉じますか？"});
    EXPECT_TRUE(window->isVisible()) << "answered no";

    const QByteArray original = content(pdfPath);
    savePaths.push_back(pdfPath);
    boxes.answers = {false};
    EXPECT_FALSE(window->save());
    EXPECT_EQ(content(pdfPath), original) << "not without a yes";
    savePaths.push_back(pdfPath);
    boxes.answers = {true};
    EXPECT_TRUE(window->save());
    EXPECT_TRUE(boxes.questions().last().startsWith(QStringLiteral("元の PDF doc.pdf に押印を書き加えます")));
    const QByteArray appended = content(pdfPath);
    EXPECT_TRUE(appended.startsWith(original));
    EXPECT_GT(appended.size(), original.size());
    EXPECT_TRUE(window->placements().empty()) << "the seal is the file's own now";
    EXPECT_TRUE(QTest::qWaitFor([view] { return view->hasPageImage(0); }, 10000));
    const QPoint centre = view->pageRect(0).center();
    EXPECT_TRUE(QTest::qWaitFor([&] { return redAround(view, centre, int(10 * view->zoom())) > 0; }, 10000))
        << "drawn by Poppler now";
    boxes.boxes.clear();
    window->close();
    EXPECT_TRUE(boxes.questions().isEmpty());
}

// A locked PDF asks for its password until it is right or the user gives up;
// a flattened seal goes into the page's content, not an annotation.
TEST_F(PdfWindowTest, PasswordsAndFlattening) {
    startWithPdf(makeDocument(1), QStringLiteral("plain.pdf"));
    const QString locked = dir.filePath(QStringLiteral("locked.pdf"));
    ASSERT_EQ(qpdfJob({"--encrypt", "user", "owner", "256", "--", pdfPath, locked}), QString());
    pdfPath = locked;

    passwords = {QStringLiteral("guess"), std::nullopt};
    action("stampPdfAction")->trigger();
    EXPECT_EQ(prompts.size(), 2);
    EXPECT_EQ(boxes.errors(), QStringList{"PDF locked.pdf のパスワードが違います."});
    EXPECT_EQ(form->findChild<PdfStampWindow *>(), nullptr) << "given up";

    passwords = {QStringLiteral("user")};
    PdfStampWindow *window = openPdf();
    ASSERT_NE(window, nullptr);
    PdfPageView *view = window->pageView();
    QTest::mouseClick(view, Qt::LeftButton, {}, view->pageRect(0).center());
    window->findChild<QCheckBox *>("flattenBox")->setChecked(true);
    const QString out = dir.filePath(QStringLiteral("flat.pdf"));
    savePaths.push_back(out);
    ASSERT_TRUE(window->save());
    EXPECT_EQ(qpdfCheck(out, QStringLiteral("user")), QString());
    QPDF q;
    q.processFile(qpdfFileName(out).constData(), "user");
    for (QPDFObjectHandle annotation : QPDFPageDocumentHelper(q).getAllPages().at(0).getObjectHandle().getKey("/Annots").aitems())
        EXPECT_FALSE(annotation.getKey("/Subtype").isNameAndEquals("/Stamp"));
    const auto p = window->placements().at(0);
    EXPECT_EQ(ringCheck(out, {.centreMm = p.centreMm, .diameterMm = 18, .password = QStringLiteral("user")}), QString());
}

// The document shown is the document stamped: a file another program saved
// meanwhile is not written to, and opening it again keeps the seals that
// fit its new pages. A damaged file is never written over.
TEST_F(PdfWindowTest, AChangedFileIsReloadedAndADamagedOneNeverOverwritten) {
    startWithPdf(makeDocument(1));
    PdfStampWindow *window = openPdf();
    ASSERT_NE(window, nullptr);
    PdfPageView *view = window->pageView();
    QTest::mouseClick(view, Qt::LeftButton, {}, view->pageRect(0).center());
    ASSERT_EQ(window->placements().size(), 1u);

    // Another program saves two landscape pages under the same name.
    const QByteArray replaced = makeDocument(2, QPageSize(QSizeF(297, 210), QPageSize::Millimeter));
    putPdf(replaced);
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    savePaths.push_back(out);
    boxes.answers = {true};
    EXPECT_FALSE(window->save());
    EXPECT_FALSE(QFile::exists(out));
    ASSERT_FALSE(boxes.questions().isEmpty());
    EXPECT_TRUE(boxes.questions().last().startsWith(QStringLiteral("PDF doc.pdf は開いた後にほかのプログラムで変更されています。")));
    EXPECT_EQ(view->pageCount(), 2) << "opened again";
    EXPECT_GT(view->pageRect(0).width(), view->pageRect(0).height());
    EXPECT_EQ(window->placements().size(), 1u) << "the seal fits the new page too";
    savePaths.push_back(out);
    ASSERT_TRUE(window->save());
    EXPECT_TRUE(content(out).startsWith(replaced));

    // Damaged: said at opening, refused over the original, a copy elsewhere.
    window->close();
    ASSERT_TRUE(QTest::qWaitFor([this] { return form->findChild<PdfStampWindow *>() == nullptr; }));
    QByteArray damaged = makeDocument(1);
    const qsizetype at = damaged.lastIndexOf("startxref");
    damaged.replace(at + 10, damaged.indexOf("%%EOF", at) - at - 11, "999");
    putPdf(damaged);
    boxes.boxes.clear();
    window = openPdf();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(boxes.messages().size(), 1);
    EXPECT_TRUE(boxes.messages().first().contains(QStringLiteral("元のファイルには押印を書き加えられません")));
    view = window->pageView();
    QTest::mouseClick(view, Qt::LeftButton, {}, view->pageRect(0).center());
    savePaths.push_back(pdfPath);
    boxes.answers = {true};
    EXPECT_FALSE(window->save());
    EXPECT_EQ(content(pdfPath), damaged);
    EXPECT_TRUE(boxes.errors().last().contains(QStringLiteral("修復した写しを別の名前で保存してください")));
    savePaths.push_back(out);
    boxes.answers = {true};
    ASSERT_TRUE(window->save());
    EXPECT_EQ(qpdfCheck(out), QString());
}

// Signatures in the window: a certification that forbids changes refuses
// the file at once; one for forms only, or a signed page drawn into, asks.
TEST_F(PdfWindowTest, CertifiedAndSignedDocumentsAsk) {
    auto withSignatures = [](int certification, bool flattenAsk) {
        QByteArray plain = makeDocument(1);
        QPDF q;
        q.processMemoryFile("plain.pdf", plain.constData(), size_t(plain.size()));
        if (certification) {
            QPDFObjectHandle signature = q.makeIndirectObject(QPDFObjectHandle::parse(
                "<< /Type /Sig /Reference [ << /TransformMethod /DocMDP /TransformParams << /P " +
                std::to_string(certification) + " >> >> ] >>"));
            q.getRoot().replaceKey("/Perms", QPDFObjectHandle::parse("<< >>"));
            q.getRoot().getKey("/Perms").replaceKey("/DocMDP", signature);
        }
        if (flattenAsk) {
            QPDFObjectHandle field = q.makeIndirectObject(
                QPDFObjectHandle::parse("<< /FT /Sig /T (S) /V << /Type /Sig >> >>"));
            q.getRoot().replaceKey("/AcroForm", QPDFObjectHandle::parse("<< >>"));
            q.getRoot().getKey("/AcroForm").replaceKey("/Fields", QPDFObjectHandle::newArray({field}));
        }
        QPDFWriter w(q);
        w.setOutputMemory();
        w.write();
        auto buffer = w.getBufferSharedPointer();
        return QByteArray(reinterpret_cast<const char *>(buffer->getBuffer()), qsizetype(buffer->getSize()));
    };
    startWithPdf(withSignatures(1, false), QStringLiteral("locked.pdf"));
    action("stampPdfAction")->trigger();
    EXPECT_EQ(boxes.errors(), QStringList{"PDF locked.pdf は作成者の証明署名によって変更が禁止されています."});
    EXPECT_EQ(form->findChild<PdfStampWindow *>(), nullptr);

    const struct {
        int certification;
        bool signedDocument;
        bool flatten;
        const char *asked;
    } cases[] = {
        {2, false, false, "PDF doc.pdf には証明署名があり、押印すると証明が無効になります。\n押印しますか？"},
        {0, true, true, "PDF doc.pdf には署名があり、ページに描き込むと署名が無効になります。\n押印しますか？"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.asked);
        pdfPath = dir.filePath(QStringLiteral("doc.pdf"));
        putPdf(withSignatures(c.certification, c.signedDocument));
        PdfStampWindow *window = openPdf();
        ASSERT_NE(window, nullptr);
        QTest::mouseClick(window->pageView(), Qt::LeftButton, {}, window->pageView()->pageRect(0).center());
        window->findChild<QCheckBox *>("flattenBox")->setChecked(c.flatten);
        const QString out = dir.filePath(QStringLiteral("out.pdf"));
        QFile::remove(out);
        boxes.boxes.clear();
        savePaths.push_back(out);
        boxes.answers = {false};
        EXPECT_FALSE(window->save());
        EXPECT_EQ(boxes.questions(), QStringList{QString::fromUtf8(c.asked)});
        EXPECT_FALSE(QFile::exists(out));
        savePaths.push_back(out);
        boxes.answers = {true};
        EXPECT_TRUE(window->save());
        EXPECT_TRUE(QFile::exists(out));
        window->close();
        ASSERT_TRUE(QTest::qWaitFor([this] { return form->findChild<PdfStampWindow *>() == nullptr; }));
    }
}

// Ctrl+wheel zooms at the pointer: the point of the page under it stays there.
TEST_F(PdfWindowTest, CtrlWheelZoomsAtThePointer) {
    startWithPdf(makeDocument(3));
    PdfStampWindow *window = openPdf();
    ASSERT_NE(window, nullptr);
    PdfPageView *view = window->pageView();
    auto *area = window->findChild<QScrollArea *>();
    ASSERT_NE(area, nullptr);
    const QPoint inViewport(area->viewport()->width() * 3 / 4, area->viewport()->height() / 3);
    for (const int turn : {120, 120, -120}) {
        const QPoint at = view->mapFrom(area->viewport(), inViewport);
        const int page = view->pageAt(at.y());
        const QPointF mm = QPointF(at - view->pageRect(page).topLeft()) / view->zoom();
        QWheelEvent wheel(QPointF(at), QPointF(view->mapToGlobal(at)), QPoint(), QPoint(0, turn), Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view, &wheel);
        const QPoint now = view->mapTo(area->viewport(), view->pageRect(page).topLeft() + (mm * view->zoom()).toPoint());
        EXPECT_LE((now - inViewport).manhattanLength(), 2) << "turn " << turn << " at zoom " << view->zoom();
    }
}

namespace {

// The stamps a file has, as the PDF part reads them.
std::vector<pdfstamp::ExistingStamp> stampsIn(const QString &file) {
    auto doc = pdfstamp::functions().open(file, {});
    return pdfstamp::functions().listStamps(*doc);
}

// A page with another program's stamp (Acrobat's 承認 at 50, 25 mm, 72 pt
// wide) and, after it as an update, a seal SEALDAY stamped in an earlier
// session at 60, 70 mm.
QByteArray documentWithTwoStamps(TestFolder &folder) {
    folder.write("theirs.pdf", pdfOfObjects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Annots [4 0 R] >>",
                                             "<< /Type /Annot /Subtype /Stamp /Rect [105.7 700.1 177.7 772.1] /T (Acrobat User) "
                                             "/M (D:20261216093000+09'00') /NM (a1b2) /Name /Approved >>"}));
    const InProcessRun run = runInProcess({"--stamp-pdf", folder.path("theirs.pdf"), "--at", "60,70", "--author", "佐藤 一郎",
                                           "-o", folder.path("both.pdf")});
    EXPECT_EQ(run.code, cli::Success) << run.errors.toStdString();
    return folder.content("both.pdf");
}

} // namespace

// An earlier session's seal is listed, selected by a click instead of being
// stamped over, moved and removed, each saved as an update; another
// program's stamp is listed and selected, never changed.
TEST_F(PdfWindowTest, StampsAlreadyThereAreListedAndOursMoveAndGo) {
    TestFolder made;
    startWithPdf(documentWithTwoStamps(made));
    PdfStampWindow *window = openPdf();
    ASSERT_NE(window, nullptr);
    PdfPageView *view = window->pageView();
    auto *list = window->findChild<QTreeWidget *>("stampList");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(0)->text(1), QStringLiteral("Acrobat User"));
    EXPECT_EQ(list->topLevelItem(0)->text(3), QStringLiteral("ほかのソフト"));
    EXPECT_EQ(list->topLevelItem(1)->text(1), QStringLiteral("佐藤 一郎"));
    EXPECT_EQ(list->topLevelItem(1)->text(3), QStringLiteral("SEALDAY"));
    EXPECT_TRUE(window->placements().empty());

    const double zoom = view->zoom();
    const QPoint ours = view->pageRect(0).topLeft() + (QPointF(60, 70) * zoom).toPoint();
    const QPoint theirs = view->pageRect(0).topLeft() + (QPointF(50, 25) * zoom).toPoint();
    EXPECT_GT(redAround(view, ours, int(9 * zoom)), 0) << "drawn by the view, which can move it";

    // Clicks select; nothing is stamped over them, another program's stamp stays.
    QTest::mouseClick(view, Qt::LeftButton, {}, ours);
    EXPECT_TRUE(window->placements().empty());
    EXPECT_EQ(list->currentItem(), list->topLevelItem(1));
    QTest::mouseClick(view, Qt::LeftButton, {}, theirs);
    EXPECT_TRUE(window->placements().empty());
    EXPECT_EQ(list->currentItem(), list->topLevelItem(0));
    QTest::keyClick(view, Qt::Key_Delete);
    QTest::mousePress(view, Qt::LeftButton, {}, theirs);
    QTest::mouseMove(view, theirs + QPoint(60, 60));
    QTest::mouseRelease(view, Qt::LeftButton, {}, theirs + QPoint(60, 60));
    ASSERT_EQ(window->stampsOnDocument().size(), 2u);
    EXPECT_TRUE(window->stampsOnDocument()[0].second.has_value());
    EXPECT_NEAR(window->stampsOnDocument()[0].second->centreMm.x(), 50, 0.1);
    EXPECT_FALSE(window->findChild<QAction *>("pdfSaveAction")->isEnabled()) << "nothing to save";

    // Ours moves with the pointer: the page no longer shows it where it was.
    QTest::mousePress(view, Qt::LeftButton, {}, ours);
    QTest::mouseMove(view, ours + QPoint(80, 100));
    QTest::mouseRelease(view, Qt::LeftButton, {}, ours + QPoint(80, 100));
    const auto moved = window->stampsOnDocument()[1].second;
    ASSERT_TRUE(moved.has_value());
    EXPECT_NEAR(moved->centreMm.x(), 60 + 80 / zoom, 1 / zoom);
    EXPECT_EQ(list->topLevelItem(1)->text(3), QStringLiteral("SEALDAY（移動・未保存）"));
    EXPECT_EQ(redAround(view, ours, int(4 * zoom)), 0);
    EXPECT_GT(redAround(view, ours + QPoint(80, 100), int(4 * zoom)), 0);

    const QByteArray before = content(pdfPath);
    savePaths.push_back(dir.filePath("moved.pdf"));
    QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(boxes.errors().isEmpty()) << boxes.errors().join('\n').toStdString();
    EXPECT_TRUE(content(dir.filePath("moved.pdf")).startsWith(before));
    EXPECT_EQ(qpdfCheck(dir.filePath("moved.pdf")), QString());
    if (!checksOnHost()) {
        const auto after = stampsIn(dir.filePath("moved.pdf"));
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(after[0].author, QStringLiteral("Acrobat User"));
        EXPECT_NEAR(after[0].boxMm.center().x(), 50, 0.05);
        EXPECT_EQ(after[1].id, stampsIn(pdfPath)[1].id) << "the same seal, moved";
        EXPECT_EQ(after[1].author, QStringLiteral("佐藤 一郎"));
        EXPECT_NEAR(after[1].boxMm.center().x(), moved->centreMm.x(), 0.01);
        EXPECT_NEAR(after[1].boxMm.center().y(), moved->centreMm.y(), 0.01);
        EXPECT_EQ(ringCheck(dir.filePath("moved.pdf"), {.centreMm = moved->centreMm, .diameterMm = 18}), QString());
    }

    // Chosen in the list and deleted: gone from the next file, the other stays.
    list->setCurrentItem(list->topLevelItem(1));
    EXPECT_EQ(view->selected(), 1);
    QTest::keyClick(view, Qt::Key_Delete);
    EXPECT_FALSE(window->stampsOnDocument()[1].second.has_value());
    EXPECT_EQ(list->topLevelItemCount(), 1);
    savePaths.push_back(dir.filePath("removed.pdf"));
    QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(qpdfCheck(dir.filePath("removed.pdf")), QString());
    if (!checksOnHost()) {
        const auto after = stampsIn(dir.filePath("removed.pdf"));
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0].author, QStringLiteral("Acrobat User"));
    }
}

// A seal with nothing on it is placed only when the user says so; the seal
// changed in the main window while the PDF is open is the next one placed,
// and the author typed is who the seals say stamped them, kept for next time.
TEST_F(PdfWindowTest, ABlankSealAsksAndTheSealMayChangeWhileThePdfIsOpen) {
    startWithPdf(makeDocument(1));
    PdfStampWindow *window = openPdf(false);
    ASSERT_NE(window, nullptr);
    PdfPageView *view = window->pageView();
    const double zoom = view->zoom();
    const QPoint first = view->pageRect(0).topLeft() + (QPointF(40, 40) * zoom).toPoint();
    QTest::mouseClick(view, Qt::LeftButton, {}, first);
    EXPECT_EQ(boxes.questions(), QStringList{QStringLiteral("印影に日付も文字もありません。このまま押しますか？")});
    EXPECT_TRUE(window->placements().empty());

    QTest::mouseClick(stampDateButton(), Qt::LeftButton); // the main window is there to be used
    QTest::mouseClick(view, Qt::LeftButton, {}, first);
    ASSERT_EQ(window->placements().size(), 1u);
    QTest::mouseClick(stampUpperButton(), Qt::LeftButton);
    const QPoint second = view->pageRect(0).topLeft() + (QPointF(100, 40) * zoom).toPoint();
    QTest::mouseClick(view, Qt::LeftButton, {}, second);
    ASSERT_EQ(window->placements().size(), 2u);
    EXPECT_NE(window->placements()[0].seal, window->placements()[1].seal) << "the first keeps what it was";

    auto *author = window->findChild<QLineEdit *>("authorEdit");
    ASSERT_NE(author, nullptr);
    author->selectAll();
    // Typed as an input method hands over Japanese: key events with text.
    for (const QChar c : QStringLiteral("山田 太郎")) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(author, &press);
    }
    EXPECT_EQ(author->text(), QStringLiteral("山田 太郎"));
    savePaths.push_back(dir.filePath("out.pdf"));
    QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(boxes.errors(), QStringList());
    if (!checksOnHost()) {
        const auto stamps = stampsIn(dir.filePath("out.pdf"));
        ASSERT_EQ(stamps.size(), 2u);
        EXPECT_EQ(stamps[0].contents, QStringLiteral("日付印 00.09.30"));
        EXPECT_EQ(stamps[1].contents, QStringLiteral("日付印 氏 00.09.30"));
        for (const auto &stamp : stamps)
            EXPECT_EQ(stamp.author, QStringLiteral("山田 太郎"));
    }
    window->close();
    EXPECT_TRUE(QTest::qWaitFor([this] { return form->findChild<PdfStampWindow *>() == nullptr; }));
    ASSERT_TRUE(closeWindow());
    EXPECT_EQ(stored("Pdf", "Author"), QStringLiteral("山田 太郎"));
}

// Near an approval box the seal goes into its middle: a form field's box, or
// a table cell drawn with lines; Shift places it where the pointer is, and
// a box far larger than a seal (the page's frame) never pulls it.
TEST_F(PdfWindowTest, SealsSnapIntoFieldsAndDrawnCells) {
    // A4: a frame round the page, a row of three 70 x 56 pt cells drawn with
    // 1 pt lines at the top right, and a text field 課長 of 62 x 48 pt lower down.
    const QByteArray drawing = "0 0 0 RG 1 w 20 20 555 802 re S 355 730 210 56 re S 425 730 m 425 786 l S 495 730 m 495 786 l S";
    startWithPdf(pdfOfObjects(
        {"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] >> >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Annots [5 0 R] >>",
         "<< /Length " + QByteArray::number(drawing.size()) + " >>\nstream\n" + drawing + "\nendstream",
         "<< /Type /Annot /Subtype /Widget /FT /Tx /T <FEFF8AB29577> /Rect [100 400 162 448] /P 3 0 R /F 4 >>"}));
    PdfStampWindow *window = openPdf();
    ASSERT_NE(window, nullptr);
    PdfPageView *view = window->pageView();
    ASSERT_TRUE(QTest::qWaitFor([view] { return std::abs(view->pageImageZoom(0) - view->zoom()) < 1e-6; }, 10000))
        << "the page at its full resolution";
    const double zoom = view->zoom();
    constexpr double mmPerPt = 25.4 / 72;
    const auto at = [&](QPointF pt) { return view->pageRect(0).topLeft() + (QPointF(pt.x(), 842 - pt.y()) * mmPerPt * zoom).toPoint(); };
    const auto centreOf = [&](QRectF pt) { return QPointF(pt.center().x(), 842 - pt.center().y()) * mmPerPt; };

    const struct {
        const char *what;
        QPointF pointerPt;
        Qt::KeyboardModifiers keys;
        std::optional<QRectF> boxPt; // the box it goes into; none: where the pointer is
    } cases[] = {
        {"the middle cell, off its middle", {440, 770}, {}, QRectF(425, 730, 70, 56)},
        {"the last cell, near its corner", {560, 735}, {}, QRectF(495, 730, 70, 56)},
        {"the field", {150, 440}, {}, QRectF(100, 400, 62, 48)},
        {"the cell with Shift", {440, 770}, Qt::ShiftModifier, std::nullopt},
        {"inside the page's frame only", {300, 300}, {}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        hover(view, at(c.pointerPt));
        QTest::mouseClick(view, Qt::LeftButton, c.keys, at(c.pointerPt));
        ASSERT_FALSE(window->placements().empty());
        const QPointF placed = window->placements().back().centreMm;
        const QPointF expected = c.boxPt ? centreOf(*c.boxPt) : QPointF(c.pointerPt.x(), 842 - c.pointerPt.y()) * mmPerPt;
        EXPECT_NEAR(placed.x(), expected.x(), 2 / zoom);
        EXPECT_NEAR(placed.y(), expected.y(), 2 / zoom);
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier); // the next case on a clear page
    }
}

// Where a seal was saved on a page of a size is offered on the next page of
// that size (前回の位置, Ctrl+L), and kept between runs.
TEST_F(PdfWindowTest, TheLastPlaceOnAPageOfTheSameSizeIsOfferedAgain) {
    startWithPdf(makeDocument(1));
    PdfStampWindow *window = openPdf();
    ASSERT_NE(window, nullptr);
    QAction *again = window->findChild<QAction *>("lastPlaceAction");
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->isEnabled()) << "nothing saved yet";
    PdfPageView *view = window->pageView();
    QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, view->pageRect(0).topLeft() + (QPointF(150, 40) * view->zoom()).toPoint());
    const QPointF placed = window->placements().at(0).centreMm;
    savePaths.push_back(dir.filePath("out.pdf"));
    QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier);
    window->close();
    ASSERT_TRUE(QTest::qWaitFor([this] { return form->findChild<PdfStampWindow *>() == nullptr; }));

    window = openPdf(false);
    ASSERT_NE(window, nullptr);
    again = window->findChild<QAction *>("lastPlaceAction");
    EXPECT_TRUE(again->isEnabled());
    QTest::keyClick(window->pageView(), Qt::Key_L, Qt::ControlModifier);
    ASSERT_EQ(window->placements().size(), 1u);
    EXPECT_EQ(window->placements()[0].centreMm, placed);
    boxes.answers = {true}; // closed without saving it
    window->close();
    ASSERT_TRUE(QTest::qWaitFor([this] { return form->findChild<PdfStampWindow *>() == nullptr; }));
    ASSERT_TRUE(closeWindow());
    EXPECT_EQ(stored("Pdf", "LastPlaces"), PdfStampWindow::lastPlacesText({{QStringLiteral("210x297"), placed}}));
}

TEST(LastPlaces, ReadBackAsWrittenAndWhatDoesNotReadIsLeftOut) {
    const PdfStampWindow::LastPlaces places{{QStringLiteral("210x297"), {162.3, 29.6}}, {QStringLiteral("297x210"), {10, 20.5}}};
    EXPECT_EQ(PdfStampWindow::lastPlacesText(places), QStringLiteral("210x297:162.3,29.6;297x210:10.0,20.5"));
    EXPECT_EQ(PdfStampWindow::lastPlacesFrom(PdfStampWindow::lastPlacesText(places)), places);
    EXPECT_EQ(PdfStampWindow::lastPlacesFrom(QStringLiteral("210x297:1,2;junk;x:1,2;1x2:-3,4;;148x210:5.5,6")),
              (PdfStampWindow::LastPlaces{{QStringLiteral("210x297"), {1, 2}}, {QStringLiteral("148x210"), {5.5, 6}}}));
}

// ﾌｧｲﾙ → 印影帳に登録 keeps the seal as the fields and the signature make
// it; the PDF window offers the book's seals, each stamped with today's
// date, beside the main window's.
TEST_F(PdfWindowTest, SealsOfTheSealBookAreRegisteredAndChosen) {
    startWithPdf(makeDocument(1));
    upperTextEdit()->setText(QStringLiteral("課長"));
    lowerTextEdit()->setText(QStringLiteral("佐藤"));
    press({60, 160});
    moveTo({120, 180});
    release({120, 180});
    sealNames = {QStringLiteral("課長")};
    action("addToSealBookAction")->trigger();
    EXPECT_EQ(sealNameSuggestions, QStringList{QStringLiteral("佐藤")});
    const auto book = seal::readSealBook(sealBookPath());
    ASSERT_EQ(book.size(), 1u);
    EXPECT_EQ(book[0].upper, QStringLiteral("課長"));
    EXPECT_EQ(book[0].lower, QStringLiteral("佐藤"));
    ASSERT_EQ(book[0].strokes.size(), 1u);
    // The same name again replaces it after asking.
    lowerTextEdit()->setText(QStringLiteral("鈴木"));
    sealNames = {QStringLiteral("課長")};
    boxes.answers = {true};
    action("addToSealBookAction")->trigger();
    EXPECT_EQ(boxes.questions(), QStringList{QStringLiteral("印影帳には '課長' があります。\n置き換えますか？")});
    EXPECT_EQ(seal::readSealBook(sealBookPath()).at(0).lower, QStringLiteral("鈴木"));

    PdfStampWindow *window = openPdf();
    ASSERT_NE(window, nullptr);
    auto *choice = window->findChild<QComboBox *>("sealChoice");
    ASSERT_NE(choice, nullptr);
    ASSERT_EQ(choice->count(), 2);
    EXPECT_EQ(choice->itemText(1), QStringLiteral("課長"));
    PdfPageView *view = window->pageView();
    const double zoom = view->zoom();
    QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, view->pageRect(0).topLeft() + (QPointF(40, 40) * zoom).toPoint());
    choice->setFocus();
    QTest::keyClick(choice, Qt::Key_Down); // chosen with the keyboard
    EXPECT_EQ(choice->currentIndex(), 1);
    QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, view->pageRect(0).topLeft() + (QPointF(100, 40) * zoom).toPoint());
    savePaths.push_back(dir.filePath("out.pdf"));
    QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier);
    if (!checksOnHost()) {
        const auto stamps = stampsIn(dir.filePath("out.pdf"));
        ASSERT_EQ(stamps.size(), 2u);
        EXPECT_EQ(stamps[0].contents, QStringLiteral("日付印 00.09.30")) << "the main window's seal";
        EXPECT_EQ(stamps[1].contents, QStringLiteral("日付印 課長 00.09.30 鈴木")) << "the book's, dated today";
    }
}

#if SEALDAY_PDF_SIGNING
// 署名付きで押印: the key and its password asked for (a wrong one asked
// again), the certificate's subject shown before signing, and the seal
// written as a signature that holds.
TEST_F(PdfWindowTest, ASealSignedFromTheWindow) {
    const QString p12 = dir.filePath("me.p12");
    if (checksOnHost()) { // under Wine, which has no openssl: the key the host made
        ASSERT_FALSE(hostInputs().isEmpty()) << "the host's SigningTest.KeysForTheWindowsRun makes the key (SEALDAY_HOST_INPUTS)";
        ASSERT_TRUE(QFile::copy(hostInputs() + QStringLiteral("/signing/yamada.p12"), p12));
    } else {
        if (tool("openssl").isEmpty() || tool("pdfsig").isEmpty())
            FAIL() << "openssl and poppler-utils are not installed (the test command installs them)";
        const QString key = dir.filePath("me.key"), cert = dir.filePath("me.pem");
        ASSERT_EQ(runTool(tool("openssl"), {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-subj",
                                            "/CN=山田 太郎", "-utf8", "-days", "2", "-addext", "keyUsage=critical,digitalSignature"})
                      .code,
                  0);
        ASSERT_EQ(runTool(tool("openssl"), {"pkcs12", "-export", "-inkey", key, "-in", cert, "-out", p12, "-passout", "pass:secret"}).code,
                  0);
    }
    startWithPdf(makeDocument(1));
    PdfStampWindow *window = openPdf();
    ASSERT_NE(window, nullptr);
    PdfPageView *view = window->pageView();
    QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, view->pageRect(0).topLeft() + (QPointF(60, 70) * view->zoom()).toPoint());
    auto *sign = window->findChild<QCheckBox *>("signBox");
    ASSERT_NE(sign, nullptr);
    QTest::mouseClick(sign, Qt::LeftButton);
    EXPECT_FALSE(window->findChild<QCheckBox *>("flattenBox")->isEnabled());
    // The key file typed, an authority that does not answer, signed without its time stamp as asked.
    fillSigning = [&](SigningDialog &dialog) {
        auto *key = dialog.findChild<QLineEdit *>("keyFileEdit");
        auto *stamp = dialog.findChild<QLineEdit *>("timeStampEdit");
        auto *optional = dialog.findChild<QCheckBox *>("timeStampOptionalBox");
        EXPECT_FALSE(optional->isEnabled()) << "no authority, nothing optional";
        QTest::keyClicks(stamp, "ftp://x");
        QTest::keyClicks(key, p12);
        EXPECT_FALSE(dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->isEnabled()) << "not an http address";
        stamp->clear();
        QTest::keyClicks(stamp, "http://127.0.0.1:1/");
        QTest::mouseClick(optional, Qt::LeftButton);
    };
    passwords = {QStringLiteral("wrong"), QStringLiteral("secret")};
    boxes.answers = {true};
    savePaths.push_back(dir.filePath("signed.pdf"));
    QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(boxes.errors(), QStringList{QStringLiteral("鍵のパスワードが違います.")}) << boxes.errors().join('\n').toStdString();
    ASSERT_EQ(boxes.messages().size(), 1);
    EXPECT_TRUE(boxes.messages()[0].startsWith(QStringLiteral("時刻認証なしで署名しました（時刻認証局 http://127.0.0.1:1/ に届きません")))
        << boxes.messages()[0].toStdString();
    EXPECT_EQ(boxes.questions(), QStringList{QStringLiteral("CN=山田 太郎 として署名します。よろしいですか？")});
    EXPECT_EQ(prompts, (QStringList{QStringLiteral("鍵 me.p12 のパスワード:"), QStringLiteral("鍵 me.p12 のパスワード:")}));
    EXPECT_TRUE(content(dir.filePath("signed.pdf")).startsWith(content(pdfPath)));
    EXPECT_EQ(pdfsigSaysCheck(dir.filePath("signed.pdf"), checksOnHost() ? QStringLiteral("sql:") + hostInputs() + QStringLiteral("/signing/nss") : QString(),
                              {{"Signature is Valid.", 1}}),
              QString());
    auto doc = pdfstamp::functions().open(dir.filePath("signed.pdf"), {});
    const auto checks = pdfstamp::functions().checkSignatures(*doc, {});
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(checks[0].valid);
    EXPECT_TRUE(checks[0].ours);
    EXPECT_EQ(checks[0].page, 0);
    EXPECT_FALSE(checks[0].timeStamp.isValid());

    // The choice is kept, never the password: offered again in the next window, and stored at the close.
    form->findChild<PdfStampWindow *>()->close();
    QTest::qWait(0);
    SigningChoice chosen;
    chosen.keyFile = p12;
    chosen.timeStampUrl = QStringLiteral("http://127.0.0.1:1/");
    chosen.timeStampOptional = true;
    ASSERT_TRUE(form->close());
    EXPECT_EQ(stored("Pdf", "SignKey"), p12);
    EXPECT_EQ(stored("Pdf", "TimeStamp"), QStringLiteral("http://127.0.0.1:1/"));
    EXPECT_EQ(stored("Pdf", "TimeStampOptional"), QStringLiteral("1"));
    EXPECT_FALSE(settingsText().contains(QStringLiteral("secret")));

    // Opened again, the window lists the signature beside its stamp, and offers the key chosen before.
    startWithPdf(content(dir.filePath("signed.pdf")), QStringLiteral("again.pdf"));
    PdfStampWindow *again = openPdf();
    ASSERT_NE(again, nullptr);
    auto *list = again->findChild<QTreeWidget *>("signatureList");
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisibleTo(again));
    ASSERT_EQ(list->topLevelItemCount(), 1);
    const QTreeWidgetItem *row = list->topLevelItem(0);
    EXPECT_EQ(row->text(SignatureList::Signer), QStringLiteral("CN=山田 太郎"));
    EXPECT_TRUE(row->text(SignatureList::State).startsWith(QStringLiteral("正しい"))) << row->text(SignatureList::State).toStdString();
    EXPECT_EQ(row->text(SignatureList::After), QStringLiteral("変更なし"));
    EXPECT_EQ(row->text(SignatureList::Maker), QStringLiteral("SEALDAY"));
    PdfPageView *againView = again->pageView();
    QTest::mouseClick(againView, Qt::LeftButton, Qt::ShiftModifier,
                      againView->pageRect(0).topLeft() + (QPointF(100, 70) * againView->zoom()).toPoint());
    QTest::mouseClick(again->findChild<QCheckBox *>("signBox"), Qt::LeftButton);
    fillSigning = {}; // cancelled: nothing written
    savePaths.push_back(dir.filePath("never.pdf"));
    QTest::keyClick(againView, Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(signingOffered.size(), 2u);
    EXPECT_EQ(signingOffered[1], chosen);
    EXPECT_FALSE(QFile::exists(dir.filePath("never.pdf")));
}

// What the key's refusal is decides whether its password is asked again: a
// wrong one is (an older export's under RC2-40 too); a file that no
// password opens is named, and not asked for again.
TEST_F(PdfWindowTest, OnlyAWrongPasswordIsAskedAgain) {
    const QString legacy = dir.filePath("legacy.p12");
    if (checksOnHost()) {
        ASSERT_FALSE(hostInputs().isEmpty()) << "the host's SigningTest.KeysForTheWindowsRun makes the key (SEALDAY_HOST_INPUTS)";
        ASSERT_TRUE(QFile::copy(hostInputs() + QStringLiteral("/signing/legacy.p12"), legacy));
    } else {
        if (tool("openssl").isEmpty())
            FAIL() << "openssl is not installed (the test command installs it)";
        const QString key = dir.filePath("me.key"), cert = dir.filePath("me.pem");
        ASSERT_EQ(runTool(tool("openssl"), {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-subj",
                                            "/CN=佐藤 一郎/O=テスト", "-utf8", "-days", "2", "-addext",
                                            "keyUsage=critical,digitalSignature"})
                      .code,
                  0);
        ASSERT_EQ(runTool(tool("openssl"),
                          {"pkcs12", "-export", "-legacy", "-inkey", key, "-in", cert, "-out", legacy, "-passout", "pass:secret"})
                      .code,
                  0);
    }
    for (const auto &[name, bytes] : {std::pair{"not.p12", QByteArray("not a key")}, std::pair{"empty.p12", QByteArray()}}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    ASSERT_TRUE(QDir().mkpath(dir.filePath("folder.p12")));
    PdfStampWindow *window = openWithASealToSign();
    ASSERT_NE(window, nullptr);
    PdfPageView *view = window->pageView();
    const struct {
        const char *key;
        std::deque<std::optional<QString>> passwords;
        const char *error; // %1: the file
        int prompts;
    } cases[] = {
        {"not.p12", {QStringLiteral("secret")}, "%1 は PKCS#12 のファイルではありません.", 1},
        {"empty.p12", {}, "鍵のファイル %1 は空です.", 0},
        {"folder.p12", {}, "鍵のファイル %1 はフォルダです。鍵のファイル（.p12, .pfx）を選んでください.", 0},
        {"legacy.p12", {QStringLiteral("wrong"), QStringLiteral("secret")}, "鍵のパスワードが違います.", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        const QString file = dir.filePath(QString::fromLatin1(c.key));
        fillSigning = [&](SigningDialog &dialog) {
            auto *edit = dialog.findChild<QLineEdit *>("keyFileEdit");
            edit->clear();
            QTest::keyClicks(edit, QDir::toNativeSeparators(file));
        };
        passwords = c.passwords;
        prompts.clear();
        boxes.boxes.clear();
        boxes.answers = {false}; // who signs shown, and not signed
        savePaths.push_back(dir.filePath("never.pdf"));
        QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier);
        EXPECT_EQ(boxes.errors(), QStringList{QString::fromUtf8(c.error).arg(QDir::toNativeSeparators(file))});
        EXPECT_EQ(prompts.size(), c.prompts) << prompts.join('\n').toStdString();
        EXPECT_EQ(boxes.questions().size(), c.prompts == 2 ? 1 : 0) << "the subject shown once the password opened it";
        EXPECT_FALSE(QFile::exists(dir.filePath("never.pdf")));
    }
    EXPECT_EQ(boxes.questions(), QStringList{QStringLiteral("O=テスト,CN=佐藤 一郎 として署名します。よろしいですか？")})
        << "the host's legacy.p12 is me.p12 again";
}

namespace {

// A test CA and a key it issued (me.p12, password "secret"), as the signing
// tests make them; under Wine, which has no openssl, the host's.
class SignedPdfWindowTest : public PdfWindowTest {
protected:
    void SetUp() override {
        PdfWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        if (checksOnHost()) {
            ASSERT_FALSE(hostInputs().isEmpty()) << "the host's SigningTest.KeysForTheWindowsRun makes the keys (SEALDAY_HOST_INPUTS)";
            for (const char *name : {"ca.pem", "me.p12"})
                ASSERT_TRUE(QFile::copy(hostInputs() + QStringLiteral("/signing/") + name, dir.filePath(name))) << name;
            return;
        }
        if (tool("openssl").isEmpty())
            FAIL() << "openssl is not installed (the test command installs it)";
        QFile config(dir.filePath("ext.cnf"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write("[req]\ndistinguished_name=dn\n[dn]\n[sealca]\nbasicConstraints=critical,CA:TRUE\n"
                     "keyUsage=critical,keyCertSign,cRLSign\n[signer]\nbasicConstraints=CA:FALSE\n"
                     "keyUsage=critical,digitalSignature,nonRepudiation\n");
        config.close();
        const auto openssl = [](const QStringList &args) {
            const ToolRun r = runTool(tool("openssl"), args);
            EXPECT_EQ(r.code, 0) << args.join(' ').toStdString() << ": " << r.err.toStdString();
        };
        const auto at = [this](const char *name) { return dir.filePath(name); };
        openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", at("ca.key"), "-out", at("ca.pem"), "-subj",
                 "/CN=SEALDAY Test CA", "-days", "30", "-extensions", "sealca", "-config", at("ext.cnf")});
        openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", at("me.key"), "-out", at("me.csr"), "-subj",
                 "/CN=佐藤 一郎", "-utf8", "-config", at("ext.cnf")});
        openssl({"x509", "-req", "-in", at("me.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"), "-CAcreateserial", "-out",
                 at("me.pem"), "-days", "30", "-extfile", at("ext.cnf"), "-extensions", "signer"});
        openssl({"pkcs12", "-export", "-inkey", at("me.key"), "-in", at("me.pem"), "-certfile", at("ca.pem"), "-out", at("me.p12"),
                 "-passout", "pass:secret"});
    }
    // A document of `pages` pages with a seal signed by me.p12, as the command line signs it.
    QByteArray signedDocument(int pages = 1) {
        putFile("unsigned.pdf", makeDocument(pages));
        const StandardInputFrom password("secret\n");
        const InProcessRun run = runInProcess({"--stamp-pdf", dir.filePath("unsigned.pdf"), "--sign", dir.filePath("me.p12"), "-o",
                                               dir.filePath("signed.pdf")});
        EXPECT_EQ(run.code, 0) << run.errors.toStdString();
        return content(dir.filePath("signed.pdf"));
    }
    void putFile(const QString &name, const QByteArray &bytes) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    // The one window of `type` that shows under `parent` (closed ones wait to be deleted).
    template <class T> static T *shown(QObject *parent) {
        for (T *found : parent->findChildren<T *>())
            if (found->isVisible())
                return found;
        return nullptr;
    }
    static QTreeWidgetItem *firstRow(PdfStampWindow *window) {
        auto *list = window->findChild<QTreeWidget *>("signatureList");
        return list && list->topLevelItemCount() ? list->topLevelItem(0) : nullptr;
    }
};

// `bytes` with a page added after everything in them, as an editor that keeps
// the signed bytes appends it: a new page object and the page tree written again.
QByteArray withPageAdded(const QByteArray &original) {
    QPDF q; // reads `original` in place, while `bytes` grows
    q.processMemoryFile("signed.pdf", original.constData(), size_t(original.size()));
    QByteArray bytes = original;
    QPDFObjectHandle pages = q.getRoot().getKey("/Pages");
    QPDFObjectHandle first = QPDFPageDocumentHelper(q).getAllPages().at(0).getObjectHandle();
    QPDFObjectHandle added = q.makeIndirectObject(QPDFObjectHandle::newDictionary(
        {{"/Type", QPDFObjectHandle::newName("/Page")}, {"/Parent", pages}, {"/MediaBox", first.getKey("/MediaBox")}}));
    QPDFObjectHandle tree = pages.shallowCopy();
    tree.replaceKey("/Kids", QPDFObjectHandle::newArray({first, added}));
    tree.replaceKey("/Count", QPDFObjectHandle::newInteger(2));
    const auto reference = [](const QPDFObjectHandle &o) { return QByteArray::fromStdString(o.getObjGen().unparse(' ')) + " R"; };
    const long long size = std::max<long long>(q.getTrailer().getKey("/Size").getIntValue(), added.getObjectID() + 1);
    const qsizetype startxref = bytes.lastIndexOf("startxref");
    const QByteArray previous = bytes.mid(startxref + 9).trimmed().split('\n').first().trimmed();
    bytes += '\n';
    const qsizetype treeAt = bytes.size();
    bytes += QByteArray::fromStdString(pages.getObjGen().unparse(' ')) + " obj\n" + QByteArray::fromStdString(tree.unparse()) + "\nendobj\n";
    const qsizetype pageAt = bytes.size();
    bytes += QByteArray::number(added.getObjectID()) + " 0 obj\n" + QByteArray::fromStdString(added.unparseResolved()) + "\nendobj\n";
    const qsizetype xref = bytes.size();
    const auto entry = [](qsizetype at, int generation) {
        return QByteArray::number(at).rightJustified(10, '0') + ' ' + QByteArray::number(generation).rightJustified(5, '0') + " n \n";
    };
    bytes += "xref\n0 1\n0000000000 65535 f \n" + QByteArray::number(pages.getObjectID()) + " 1\n" + entry(treeAt, pages.getGeneration()) +
             QByteArray::number(added.getObjectID()) + " 1\n" + entry(pageAt, 0) + "trailer\n<< /Size " + QByteArray::number(size) +
             " /Root " + reference(q.getRoot()) + " /Prev " + previous + " >>\nstartxref\n" + QByteArray::number(xref) +
             "\n%%EOF\n";
    return bytes;
}

} // namespace

// 信頼する証明書: the CA added from its file makes the signature it issued
// trusted at once; the list is kept in the settings, never a key, and a
// list that cannot be kept leaves the dialog open.
TEST_F(SignedPdfWindowTest, ACertificateTrustedInTheWindowMakesItsSignaturesTrusted) {
    startWithPdf(signedDocument());
    PdfStampWindow *window = openPdf();
    ASSERT_NE(window, nullptr);
    QTreeWidgetItem *row = firstRow(window);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(SignatureList::State), QStringLiteral("正しい・信頼できない"));
    EXPECT_EQ(row->text(SignatureList::Verdict), QStringLiteral("要確認"));
    EXPECT_TRUE(row->toolTip(SignatureList::State).contains(QStringLiteral("  信頼: 信頼できない（"))) << row->toolTip(0).toStdString();

    auto *trust = window->findChild<QPushButton *>("trustedCertificatesButton");
    ASSERT_NE(trust, nullptr);
    ASSERT_TRUE(trust->isVisible());
    QTest::mouseClick(trust, Qt::LeftButton);
    auto *dialog = shown<TrustDialog>(window);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->certificates().empty());
    // A key file is no certificate file; the CA's, under another name, is.
    ASSERT_TRUE(QFile::copy(dir.filePath("ca.pem"), dir.filePath("ca.crt")));
    certificateFiles = {dir.filePath("me.p12"), dir.filePath("ca.crt")};
    auto *add = dialog->findChild<QPushButton *>("addCertificateButton");
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_EQ(boxes.errors(), QStringList{QStringLiteral("%1 には証明書がありません（PEM か DER の証明書を選んでください）.")
                                              .arg(QDir::toNativeSeparators(dir.filePath("me.p12")))});
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_EQ(dialog->certificates().size(), 1u);
    QTest::mouseClick(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    row = firstRow(window);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(SignatureList::State), QStringLiteral("正しい・信頼できる"));
    EXPECT_EQ(row->text(SignatureList::Verdict), QStringLiteral("有効"));
    EXPECT_EQ(stored("Trust", "Count"), QStringLiteral("1"));
    EXPECT_EQ(stored("Trust", "Name1"), QStringLiteral("ca.crt"));
    EXPECT_TRUE(stored("Trust", "Certificate1").startsWith(QStringLiteral("-----BEGIN CERTIFICATE-----\n")));
    EXPECT_FALSE(settingsText().contains(QStringLiteral("PRIVATE KEY")));

    // The next window trusts it too; the main window's own settings are written beside it at the close.
    window->close();
    QTest::qWait(0);
    ASSERT_TRUE(form->close());
    EXPECT_EQ(stored("Trust", "Count"), QStringLiteral("1"));
    EXPECT_EQ(stored("Name", "Up"), QStringLiteral("氏"));
    startWithPdf(content(pdfPath), QStringLiteral("again.pdf"));
    PdfStampWindow *again = openPdf();
    ASSERT_NE(again, nullptr);
    ASSERT_NE(firstRow(again), nullptr);
    EXPECT_EQ(firstRow(again)->text(SignatureList::State), QStringLiteral("正しい・信頼できる"));

    // Settings that cannot be written: the error is said, the dialog stays, nothing changes.
    const QByteArray before = settingsText().toUtf8();
    QTest::mouseClick(again->findChild<QPushButton *>("trustedCertificatesButton"), Qt::LeftButton);
    dialog = shown<TrustDialog>(again);
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(dialog->certificates().size(), 1u);
    auto *list = dialog->findChild<QTreeWidget *>("trustList");
    list->setCurrentItem(list->topLevelItem(0));
    QTest::mouseClick(dialog->findChild<QPushButton *>("removeCertificateButton"), Qt::LeftButton);
    ASSERT_TRUE(QFile::remove(settingsPath()));
    ASSERT_TRUE(QDir().mkdir(settingsPath()));
    QTest::mouseClick(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_EQ(boxes.errors().size(), 2);
    EXPECT_TRUE(boxes.errors().back().contains(QDir::toNativeSeparators(settingsPath()))) << boxes.errors().back().toStdString();
    QTest::mouseClick(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    EXPECT_EQ(firstRow(again)->text(SignatureList::State), QStringLiteral("正しい・信頼できる"));
    ASSERT_TRUE(QDir().rmdir(settingsPath()));
    putFile(QStringLiteral("config/SEALDAY/SEALDAY.ini"), before);
}

// 署名した版を表示: the file's bytes up to the signature's end, shown in a
// window of its own that can neither place nor save; the original is left
// as it was.
TEST_F(SignedPdfWindowTest, TheSignedVersionIsShownReadOnly) {
    const QByteArray grown = withPageAdded(signedDocument(1));
    startWithPdf(grown, QStringLiteral("grown.pdf"));
    PdfStampWindow *window = openPdf();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->pageView()->pageCount(), 2);
    auto *list = window->findChild<QTreeWidget *>("signatureList");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->topLevelItemCount(), 1);
    // The window says what --verify says: its lines are the row's tooltip.
    const InProcessRun verified = runInProcess({"--verify", pdfPath});
    EXPECT_EQ(list->topLevelItem(0)->toolTip(SignatureList::Signer), verified.said.trimmed());
    EXPECT_EQ(list->topLevelItem(0)->childCount(), int(verified.said.count(QStringLiteral("\n    "))));
    auto *button = window->findChild<QPushButton *>("signedVersionButton");
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isEnabled()) << "no signature chosen yet";
    list->setCurrentItem(list->topLevelItem(0));
    ASSERT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(boxes.errors().isEmpty()) << boxes.errors().join('\n').toStdString();
    QPointer<PdfStampWindow> revision = shown<PdfStampWindow>(window);
    ASSERT_FALSE(revision.isNull());
    EXPECT_TRUE(QTest::qWaitForWindowExposed(revision));
    EXPECT_TRUE(revision->isReadOnly());
    EXPECT_TRUE(revision->windowTitle().startsWith(QStringLiteral("署名した版（読み取り専用） - grown.pdf")))
        << revision->windowTitle().toStdString();
    PdfPageView *view = revision->pageView();
    EXPECT_EQ(view->pageCount(), 1) << "the page added after the signature is not in what it signed";
    EXPECT_TRUE(QTest::qWaitFor([view] { return view->hasPageImage(0); }, 10000));
    // As it was signed: the signature covers the whole of it.
    ASSERT_NE(firstRow(revision), nullptr);
    EXPECT_EQ(firstRow(revision)->text(SignatureList::After), QStringLiteral("変更なし"));
    // Nothing placed, nothing saved.
    for (const char *name : {"pdfSaveButton", "signBox", "flattenBox", "authorEdit", "sealChoice"})
        EXPECT_FALSE(revision->findChild<QWidget *>(name)->isVisible()) << name;
    QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, view->pageRect(0).topLeft() + (QPointF(60, 70) * view->zoom()).toPoint());
    EXPECT_TRUE(revision->placements().empty());
    EXPECT_TRUE(boxes.questions().isEmpty()) << "not even the blank seal's question";
    QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(suggestions.isEmpty()) << "no save dialog";
    EXPECT_FALSE(revision->findChild<QAction *>("pdfSaveAction")->isEnabled());
    revision->close();
    QTest::qWait(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(revision.isNull()) << "gone with its copy when closed";
    EXPECT_EQ(content(pdfPath), grown);
    EXPECT_EQ(window->pageView()->pageCount(), 2);
}

#ifdef _WIN32
// On Windows the key may be one of the certificate store's: chosen in the
// list, no password asked here, the subject shown, the seal signed.
TEST_F(PdfWindowTest, ASealSignedWithAKeyOfTheWindowsStore) {
    ASSERT_FALSE(hostInputs().isEmpty()) << "the host's SigningTest.KeysForTheWindowsRun makes the key (SEALDAY_HOST_INPUTS)";
    const TestCertificateStore store(QStringLiteral("SEALDAY-Test-%1").arg(QCoreApplication::applicationPid()),
                                     content(hostInputs() + QStringLiteral("/signing/yamada.p12")), QStringLiteral("secret"));
    ASSERT_EQ(store.added(), 1);
    PdfStampWindow *window = openWithASealToSign();
    ASSERT_NE(window, nullptr);
    PdfPageView *view = window->pageView();
    fillSigning = [](SigningDialog &dialog) {
        auto *choice = dialog.findChild<QRadioButton *>("storeChoice");
        auto *list = dialog.findChild<QComboBox *>("storeKeyList");
        ASSERT_TRUE(choice->isEnabled());
        ASSERT_EQ(list->count(), 1);
        EXPECT_TRUE(list->itemText(0).startsWith(QStringLiteral("CN=山田 太郎（発行者 CN=SEALDAY Test CA"))) << list->itemText(0).toStdString();
        QTest::mouseClick(choice, Qt::LeftButton);
    };
    boxes.answers = {true};
    savePaths.push_back(dir.filePath("store.pdf"));
    QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(prompts.isEmpty()) << prompts.join('\n').toStdString();
    EXPECT_EQ(boxes.questions(), QStringList{QStringLiteral("CN=山田 太郎 として署名します。よろしいですか？")})
        << boxes.errors().join('\n').toStdString();
    EXPECT_EQ(pdfsigSaysCheck(dir.filePath("store.pdf"), QStringLiteral("sql:") + hostInputs() + QStringLiteral("/signing/nss"),
                              {{"Signature is Valid.", 1}, {QStringLiteral("Common Name: 山田 太郎"), 1}}),
              QString());
    ASSERT_EQ(signingOffered.size(), 1u);
    window->close();
    EXPECT_EQ(window->signingChoice().source, SigningChoice::Source::Store);
}
#endif
#endif

// The dialog as a user fills it for a token: the file's field gives way to
// the module's, and what it gives back is what the settings keep.
TEST(SigningDialog, ATokenChosenWithItsModuleAndLabel) {
    SigningChoice last;
    last.keyFile = QStringLiteral("/home/me/me.p12");
    SigningDialog dialog(last, {});
    auto *token = dialog.findChild<QRadioButton *>("tokenChoice");
    auto *next = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
    EXPECT_TRUE(next->isEnabled()) << "the last key file offered again";
#ifdef _WIN32
    EXPECT_FALSE(token->isEnabled()) << "no PKCS#11 in the Windows build";
    EXPECT_FALSE(dialog.findChild<QRadioButton *>("storeChoice")->isEnabled()) << "no certificate in the store";
    return;
#endif
    EXPECT_TRUE(dialog.findChild<QRadioButton *>("storeChoice")->isHidden()) << "Windows' own";
    QTest::mouseClick(token, Qt::LeftButton);
    EXPECT_FALSE(dialog.findChild<QLineEdit *>("keyFileEdit")->isEnabled());
    EXPECT_FALSE(next->isEnabled()) << "no module yet";
    QTest::keyClicks(dialog.findChild<QLineEdit *>("tokenModuleEdit"), "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so");
    QTest::keyClicks(dialog.findChild<QLineEdit *>("tokenLabelEdit"), "JPKI");
    QTest::keyClicks(dialog.findChild<QLineEdit *>("tokenCertificateEdit"), "sign");
    EXPECT_TRUE(next->isEnabled());
    const SigningChoice chosen = dialog.choice();
    EXPECT_EQ(chosen.source, SigningChoice::Source::Token);
    EXPECT_EQ(chosen.keyText(), QStringLiteral("pkcs11:/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so;token=JPKI;cert=sign"));
    EXPECT_FALSE(chosen.timeStampOptional);
    const SigningChoice bare = SigningChoice::fromKeyText(QStringLiteral("pkcs11:m.so"));
    EXPECT_EQ(bare.source, SigningChoice::Source::Token);
    for (const SigningChoice &c : {chosen, last, bare})
        EXPECT_EQ(SigningChoice::fromKeyText(c.keyText()).keyText(), c.keyText());
}
