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
#include "seal/sealrenderer.h"
#include "../pdf/teststore.h"
#include "treerows.h"

#include <QCheckBox>
#include <QRegularExpression>
#include <QHeaderView>
#include <QTimer>
#include <QTimeZone>
#include <QMessageBox>
#include <QLabel>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QRadioButton>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProgressDialog>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTreeView>
#include <QTreeWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QWheelEvent>

#include <condition_variable>
#include <mutex>

#include <qpdf/QPDF.hh>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

using namespace pdftesting;

namespace {

// A list's top rows as the tests read them, cell by cell from its view's model.
TreeRows stampRows(const PdfStampWindow *window) { return TreeRows(window->findChild<QTreeView *>("stampList")); }
TreeRows signatureRows(const PdfStampWindow *window) { return TreeRows(window->findChild<QTreeView *>("signatureList")); }

QByteArray content(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The windows' signature checks, which run on workers of their own, held
// back where a test says so: as slow as revocation asked online can be.
struct HeldChecks {
    std::mutex mutex;
    std::condition_variable changed;
    bool holdPlain = false;    // checks with the system's certificates alone
    bool holdTrusting = false; // checks that also trust the user's certificates
    int done = 0;              // checks through
    void hold(bool plain, bool trusting) {
        const std::lock_guard lock(mutex);
        holdPlain = plain;
        holdTrusting = trusting;
        changed.notify_all();
    }
    int doneNow() {
        const std::lock_guard lock(mutex);
        return done;
    }
    std::vector<pdfstamp::SignatureCheck> check(pdfstamp::PdfDocument &document, const pdfstamp::VerifyOptions &options) {
        const bool trusting = !options.trustedPem.isEmpty();
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return trusting ? !holdTrusting : !holdPlain; });
        }
        struct Done {
            HeldChecks &checks;
            ~Done() {
                const std::lock_guard lock(checks.mutex);
                ++checks.done;
            }
        } counted{*this};
        return pdfstamp::functions().checkSignatures(document, options);
    }
};

class PdfWindowTest : public MainWindowTest {
protected:
    void SetUp() override {
        if (!checksOnHost() && (tool("qpdf").isEmpty() || tool("pdftoppm").isEmpty()))
            FAIL() << "qpdf and poppler-utils are not installed (the test command installs them)";
    }
    void TearDown() override { checks->hold(false, false); } // a window closed while checking leaves its worker to end
    // The window's signatures checked and listed.
    static bool signaturesListed(PdfStampWindow *window) {
        return QTest::qWaitFor([window] { return !window->isCheckingSignatures(); }, 30000);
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
        // Every read of a PDF seen, and refused where the test says so.
        env.pdfDialogs.openPdf = [this](const QString &path, const QString &password) {
            reads << QFileInfo(path).fileName();
            if (refuseRead && refuseRead(path))
                throw pdfstamp::PdfProblem(pdfstamp::PdfProblem::Kind::Unreadable, QStringLiteral("読めません（テスト）"));
            return pdfstamp::functions().open(path, password);
        };
        env.pdfDialogs.trust.askCertificateFile = [this](QWidget *) { return nextAnswer(certificateFiles); };
        env.pdfDialogs.checkSignatures = [checks = checks](pdfstamp::PdfDocument &document, const pdfstamp::VerifyOptions &options) {
            return checks->check(document, options);
        };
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
    QStringList reads; // the names of the PDFs the window read, in order
    std::function<bool(const QString &path)> refuseRead;
    std::shared_ptr<HeldChecks> checks = std::make_shared<HeldChecks>();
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
    const auto placed = window->placements();
    reads.clear();
    QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(suggestions, QStringList{out});
    EXPECT_TRUE(boxes.errors().isEmpty()) << boxes.errors().join('\n').toStdString();
    EXPECT_TRUE(content(out).startsWith(original));
    EXPECT_EQ(content(pdfPath), original);
    EXPECT_EQ(qpdfCheck(out), QString());
    for (const auto &p : placed)
        EXPECT_EQ(ringCheck(out, {.page = p.page, .centreMm = p.centreMm, .diameterMm = 18}), QString());
    // The window shows what it wrote, read once: its seals are the file's own.
    EXPECT_EQ(reads, (QStringList{QStringLiteral("doc.pdf"), QStringLiteral("doc_押印.pdf")}));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("PDFに押印 - doc_押印.pdf"));
    EXPECT_TRUE(window->placements().empty());
    const auto list = stampRows(window);
    ASSERT_EQ(list->topLevelItemCount(), int(placed.size()));
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        EXPECT_EQ(list->topLevelItem(row)->text(3), QStringLiteral("SEALDAY"));
        EXPECT_FALSE(list->topLevelItem(row)->text(2).contains(QStringLiteral("未保存")));
    }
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
    reads.clear();
    EXPECT_TRUE(window->save());
    EXPECT_EQ(reads, (QStringList{QStringLiteral("doc.pdf"), QStringLiteral("doc.pdf")})) << "read to save, then once to show";
    EXPECT_TRUE(boxes.questions().last().startsWith(QStringLiteral("元の PDF doc.pdf に押印を書き加えます")));
    const auto list = stampRows(window);
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(3), QStringLiteral("SEALDAY"));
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
    const auto p = window->placements().at(0);
    ASSERT_TRUE(window->save());
    EXPECT_EQ(qpdfCheck(out, QStringLiteral("user")), QString());
    QPDF q;
    q.processFile(qpdfFileName(out).constData(), "user");
    for (QPDFObjectHandle annotation : QPDFPageDocumentHelper(q).getAllPages().at(0).getObjectHandle().getKey("/Annots").aitems())
        EXPECT_FALSE(annotation.getKey("/Subtype").isNameAndEquals("/Stamp"));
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
    const auto list = stampRows(window);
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

    // Ours moves with the pointer, once the user says it may: the page no longer shows it where it was.
    boxes.answers = {true};
    QTest::mousePress(view, Qt::LeftButton, {}, ours);
    QTest::mouseMove(view, ours + QPoint(80, 100));
    QTest::mouseRelease(view, Qt::LeftButton, {}, ours + QPoint(80, 100));
    ASSERT_EQ(boxes.questions().size(), 1);
    EXPECT_TRUE(boxes.questions()[0].startsWith(QStringLiteral("佐藤 一郎 の印影（"))) << boxes.questions()[0].toStdString();
    EXPECT_TRUE(boxes.questions()[0].endsWith(QStringLiteral("）を動かしますか？")));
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

    // Chosen in the list and deleted after asking: gone from the next file, the other stays.
    list->setCurrentItem(list->topLevelItem(1));
    EXPECT_EQ(view->selected(), 1);
    boxes.answers = {true};
    QTest::keyClick(view, Qt::Key_Delete);
    EXPECT_TRUE(boxes.questions().last().endsWith(QStringLiteral("）を削除しますか？"))) << boxes.questions().last().toStdString();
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

namespace {

// A page with another program's stamp (Acrobat's 承認, its middle at 50,
// 37.4 mm) and a seal SEALDAY stamped at 60, 70 mm on 16 December 2026 by
// 田中 花子: an appearance with SEALDAY's mark, a red square in it.
QByteArray documentWithAnEarlierSeal() {
    const QByteArray ink = "1 0 0 RG 4 w 4 4 43 43 re S";
    return pdfOfObjects(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Annots [4 0 R 5 0 R] >>",
         "<< /Type /Annot /Subtype /Stamp /Rect [105.7 700.1 177.7 772.1] /T (Acrobat User) /M (D:20261216093000+09'00') "
         "/NM (a1b2) /Name /Approved >>",
         "<< /Type /Annot /Subtype /Stamp /Rect [144.58 618.07 195.58 669.07] /T <FEFF75304E2D002082B15B50> /NM (SEALDAY-earlier-1) "
         "/CreationDate (D:20261216093000+09'00') /M (D:20261216093000+09'00') /F 4 /AP << /N 6 0 R >> >>",
         "<< /Type /XObject /Subtype /Form /BBox [0 0 51 51] /PieceInfo << /SEALDAY << /LastModified (D:20261216093000+09'00') "
         "/Private << >> >> >> /Length " + QByteArray::number(ink.size()) + " >>\nstream\n" + ink + "\nendstream"});
}

// A press, two moves and a release on the view: a drag by `by` pixels.
void drag(QWidget *view, QPoint from, QPoint by) {
    QTest::mousePress(view, Qt::LeftButton, {}, from);
    QTest::mouseMove(view, from + by / 2);
    QTest::mouseMove(view, from + by);
    QTest::mouseRelease(view, Qt::LeftButton, {}, from + by);
}

// A tree's columns fit its width: nothing to scroll sideways, none narrower than what it shows.
QString fitsItsWidth(QTreeView *tree) {
    const QAbstractItemView *view = tree;
    for (int column = 0; column < tree->header()->count(); ++column)
        if (!tree->isColumnHidden(column) && tree->columnWidth(column) < view->sizeHintForColumn(column))
            return QStringLiteral("%1: column %2 is %3 px for %4 px")
                .arg(tree->objectName())
                .arg(column)
                .arg(tree->columnWidth(column))
                .arg(view->sizeHintForColumn(column));
    if (tree->header()->length() > tree->viewport()->width())
        return QStringLiteral("%1: %2 px of columns in %3 px")
            .arg(tree->objectName())
            .arg(tree->header()->length())
            .arg(tree->viewport()->width());
    return {};
}

} // namespace

// The seals on the document when it was opened are the approvers' own:
// selected, the status line says whose and when; moving or deleting one
// asks first, naming it, and after a yes the drag asks no more. Saved, the
// window shows the file written, where the seal keeps the day it was made
// and is locked again. Another program's stamp neither moves nor goes.
TEST_F(PdfWindowTest, AnApproversSealMovesOnlyAfterAskingAndKeepsItsDay) {
    startWithPdf(documentWithAnEarlierSeal());
    PdfStampWindow *window = openPdf();
    ASSERT_NE(window, nullptr);
    PdfPageView *view = window->pageView();
    const auto list = stampRows(window);
    auto *status = window->findChild<QLabel *>("pdfStatus");
    ASSERT_EQ(list->topLevelItemCount(), 2);
    const QString made = QLocale::c().toString(QDateTime(QDate(2026, 12, 16), QTime(9, 30), QTimeZone(9 * 3600)).toLocalTime(),
                                               QStringLiteral("yyyy-MM-dd HH:mm"));
    const QString tanaka = QStringLiteral("田中 花子 の印影（%1）").arg(made);
    EXPECT_EQ(list->topLevelItem(1)->text(1), QStringLiteral("田中 花子"));
    EXPECT_EQ(list->topLevelItem(1)->text(2), made);
    EXPECT_EQ(list->topLevelItem(1)->text(3), QStringLiteral("SEALDAY"));
    EXPECT_TRUE(list->isColumnHidden(4)) << "no seal here is a signature";
    const double zoom = view->zoom();
    const QPoint ours = view->pageRect(0).topLeft() + (QPointF(60, 70) * zoom).toPoint();
    const QPoint theirs = view->pageRect(0).topLeft() + (QPointF(50, 37.4) * zoom).toPoint();

    QTest::mouseClick(view, Qt::LeftButton, {}, ours);
    EXPECT_EQ(status->text(), tanaka + QStringLiteral("です。押してあった印影なので、動かす前・削除する前に確かめます"));
    QTest::mouseClick(view, Qt::LeftButton, {}, theirs);
    EXPECT_EQ(status->text(), QStringLiteral("Acrobat User の印影（%1）はほかのソフトで押されたものです。動かすことも削除することもできません").arg(made));
    EXPECT_TRUE(window->placements().empty());

    boxes.answers = {false};
    drag(view, ours, QPoint(80, 100));
    EXPECT_EQ(boxes.questions(), QStringList{tanaka + QStringLiteral("を動かしますか？")});
    ASSERT_TRUE(window->stampsOnDocument()[1].second.has_value());
    EXPECT_NEAR(window->stampsOnDocument()[1].second->centreMm.x(), 60, 0.1) << "answered no: where it was";
    boxes.answers = {true};
    drag(view, ours, QPoint(80, 100));
    drag(view, ours + QPoint(80, 100), QPoint(0, 40));
    EXPECT_EQ(boxes.questions().size(), 2) << "asked once for this seal";
    const auto moved = window->stampsOnDocument()[1].second;
    ASSERT_TRUE(moved.has_value());
    EXPECT_NEAR(moved->centreMm.y(), 70 + 140 / zoom, 1 / zoom);

    savePaths.push_back(dir.filePath("moved.pdf"));
    QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(boxes.errors().isEmpty()) << boxes.errors().join('\n').toStdString();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("PDFに押印 - moved.pdf"));
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(1)->text(2), made) << "the day it was made, not the day it moved";
    EXPECT_EQ(list->topLevelItem(1)->text(3), QStringLiteral("SEALDAY"));
    EXPECT_NEAR(window->stampsOnDocument()[1].first.boxMm.center().y(), moved->centreMm.y(), 0.01);

    list->setCurrentItem(list->topLevelItem(1));
    boxes.boxes.clear();
    boxes.answers = {false};
    QTest::keyClick(view, Qt::Key_Delete);
    EXPECT_EQ(boxes.questions(), QStringList{tanaka + QStringLiteral("を削除しますか？")});
    EXPECT_EQ(list->topLevelItemCount(), 2);

    boxes.boxes.clear();
    list->setCurrentItem(list->topLevelItem(0));
    QTest::keyClick(view, Qt::Key_Delete);
    drag(view, theirs, QPoint(60, 60));
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(list->topLevelItemCount(), 2);
    EXPECT_NEAR(window->stampsOnDocument()[0].second->centreMm.x(), 50, 0.1);

    // The list's columns as wide as what they show, where the window has the room.
    window->resize(1280, 800);
    QTest::qWait(0);
    EXPECT_EQ(fitsItsWidth(list), QString());
}

// A file written is never said to have failed: when it cannot be read again
// to be shown, the window says it is saved and closes; over the original
// too, where the file is read once to save and once to show.
TEST_F(PdfWindowTest, AWrittenFileIsNeverReportedAsAFailedSave) {
    startWithPdf(makeDocument(1));
    PdfStampWindow *window = openPdf();
    ASSERT_NE(window, nullptr);
    QTest::mouseClick(window->pageView(), Qt::LeftButton, {}, window->pageView()->pageRect(0).center());
    const QByteArray original = content(pdfPath);
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    savePaths.push_back(out);
    refuseRead = [out](const QString &path) { return path == out; };
    EXPECT_TRUE(window->save());
    EXPECT_TRUE(boxes.errors().isEmpty()) << boxes.errors().join('\n').toStdString();
    EXPECT_EQ(boxes.messages(), QStringList{QStringLiteral("%1 に保存しました。\n保存した PDF を読み直せないため、この画面を閉じます\n読めません（テスト）")
                                                .arg(QDir::toNativeSeparators(out))});
    EXPECT_TRUE(content(out).startsWith(original));
    EXPECT_EQ(qpdfCheck(out), QString());
    EXPECT_TRUE(QTest::qWaitFor([this] { return form->findChild<PdfStampWindow *>() == nullptr; }));

    refuseRead = {};
    window = openPdf();
    ASSERT_NE(window, nullptr);
    QTest::mouseClick(window->pageView(), Qt::LeftButton, {}, window->pageView()->pageRect(0).center());
    boxes.boxes.clear();
    reads.clear();
    refuseRead = [this](const QString &path) { return path == pdfPath && reads.size() > 1; };
    savePaths.push_back(pdfPath);
    boxes.answers = {true};
    EXPECT_TRUE(window->save());
    EXPECT_EQ(reads, (QStringList{QStringLiteral("doc.pdf"), QStringLiteral("doc.pdf")}));
    EXPECT_TRUE(boxes.errors().isEmpty()) << boxes.errors().join('\n').toStdString();
    ASSERT_EQ(boxes.messages().size(), 1);
    EXPECT_TRUE(boxes.messages()[0].startsWith(QStringLiteral("%1 に保存しました。").arg(QDir::toNativeSeparators(pdfPath))));
    EXPECT_TRUE(content(pdfPath).startsWith(original));
    EXPECT_GT(content(pdfPath).size(), original.size());
    EXPECT_EQ(qpdfCheck(pdfPath), QString());
}

// A seal with nothing on it is placed only when the user says so; the seal
// changed in the main window while the PDF is open is the next one placed,
// and the author typed is who the seals say stamped them, kept for next time.
TEST_F(PdfWindowTest, ABlankSealAsksAndTheSealMayChangeWhileThePdfIsOpen) {
    startWithPdf(makeDocument(1));
    for (QLineEdit *field : {dateEdit(), upperTextEdit(), lowerTextEdit()}) // nothing to stamp either
        field->clear();
    PdfStampWindow *window = openPdf(false);
    ASSERT_NE(window, nullptr);
    PdfPageView *view = window->pageView();
    const double zoom = view->zoom();
    const QPoint first = view->pageRect(0).topLeft() + (QPointF(40, 40) * zoom).toPoint();
    QTest::mouseClick(view, Qt::LeftButton, {}, first);
    EXPECT_EQ(boxes.questions(), QStringList{QStringLiteral("印影に日付も文字もありません。このまま押しますか？")});
    EXPECT_TRUE(window->placements().empty());
    dateEdit()->setText(QStringLiteral("00.09.30"));
    upperTextEdit()->setText(QStringLiteral("氏"));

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

    // The field is lower than the seal: placing it there asks first.
    const QString larger = QStringLiteral("印影（18 mm）は欄（21.9 × 16.9 mm）より大きくなります。このまま押しますか？");
    const struct {
        const char *what;
        QPointF pointerPt;
        Qt::KeyboardModifiers keys;
        std::optional<QRectF> boxPt; // the box it goes into; none: where the pointer is
        QString asked;               // answered yes
    } cases[] = {
        {"the middle cell, off its middle", {440, 770}, {}, QRectF(425, 730, 70, 56), {}},
        {"the last cell, near its corner", {560, 735}, {}, QRectF(495, 730, 70, 56), {}},
        {"the field", {150, 440}, {}, QRectF(100, 400, 62, 48), larger},
        {"the cell with Shift", {440, 770}, Qt::ShiftModifier, std::nullopt, {}},
        {"inside the page's frame only", {300, 300}, {}, std::nullopt, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        boxes.boxes.clear();
        boxes.answers = {true};
        hover(view, at(c.pointerPt));
        QTest::mouseClick(view, Qt::LeftButton, c.keys, at(c.pointerPt));
        EXPECT_EQ(boxes.questions(), c.asked.isEmpty() ? QStringList() : QStringList{c.asked});
        ASSERT_FALSE(window->placements().empty());
        const QPointF placed = window->placements().back().centreMm;
        const QPointF expected = c.boxPt ? centreOf(*c.boxPt) : QPointF(c.pointerPt.x(), 842 - c.pointerPt.y()) * mmPerPt;
        EXPECT_NEAR(placed.x(), expected.x(), 2 / zoom);
        EXPECT_NEAR(placed.y(), expected.y(), 2 / zoom);
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier); // the next case on a clear page
    }

    // Answered no, nothing goes into the field; a box that holds a seal asks, naming whose.
    boxes.boxes.clear();
    boxes.answers = {false};
    QTest::mouseClick(view, Qt::LeftButton, {}, at({150, 440}));
    EXPECT_EQ(boxes.questions(), QStringList{larger});
    EXPECT_TRUE(window->placements().empty());
    window->findChild<QLineEdit *>("authorEdit")->setText(QStringLiteral("山田 太郎"));
    QTest::mouseClick(view, Qt::LeftButton, {}, at({440, 770}));
    ASSERT_EQ(window->placements().size(), 1u);
    boxes.boxes.clear();
    boxes.answers = {false};
    QTest::mouseClick(view, Qt::LeftButton, {}, at({430, 735})); // the same cell, off the seal in its corner
    EXPECT_EQ(boxes.questions(), QStringList{QStringLiteral("この欄にはすでに 山田 太郎 の印影（未保存）があります。重ねて押しますか？")});
    EXPECT_EQ(window->placements().size(), 1u);
    boxes.answers = {true};
    QTest::mouseClick(view, Qt::LeftButton, {}, at({430, 735}));
    EXPECT_EQ(window->placements().size(), 2u);
    QTest::mouseClick(view, Qt::LeftButton, {}, at({560, 735})); // the next cell is empty
    EXPECT_EQ(window->placements().size(), 3u);
    EXPECT_EQ(boxes.questions().size(), 2);
}

namespace {

// `pdf` written again by qpdf with `id` as the first string of its /ID, as
// the program that made a form gives every copy of it.
QByteArray withDocumentId(const QByteArray &pdf, const std::string &id) {
    QPDF q;
    q.processMemoryFile("form.pdf", pdf.constData(), size_t(pdf.size()));
    q.getTrailer().replaceKey("/ID", QPDFObjectHandle::newArray({QPDFObjectHandle::newString(id), QPDFObjectHandle::newString(id)}));
    QPDFWriter w(q);
    w.setOutputMemory();
    w.write();
    auto buffer = w.getBufferSharedPointer();
    return QByteArray(reinterpret_cast<const char *>(buffer->getBuffer()), qsizetype(buffer->getSize()));
}

} // namespace

// Where a seal was saved on a page of a form is offered on that page of that
// form again (前回の位置, Ctrl+L), kept between runs; another form of the
// same size has its own. A place kept by size, as earlier versions kept
// them, still serves a form that has none.
TEST_F(PdfWindowTest, TheLastPlaceOnAFormsPageIsOfferedAgain) {
    startWithPdf(withDocumentId(makeDocument(1), "form one"));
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

    // Another A4 form, under the same name, knows no place of its own.
    putPdf(withDocumentId(makeDocument(1), "form two"));
    window = openPdf(false);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->findChild<QAction *>("lastPlaceAction")->isEnabled());
    window->close();
    ASSERT_TRUE(QTest::qWaitFor([this] { return form->findChild<PdfStampWindow *>() == nullptr; }));
    ASSERT_TRUE(closeWindow());
    const QByteArray id = QByteArray("form one").toHex();
    EXPECT_EQ(pdfstamp::functions().open(dir.filePath("out.pdf"), {})->documentId(), id);
    EXPECT_EQ(stored("Pdf", "LastPlaces"), PdfStampWindow::lastPlacesText({{PdfStampWindow::formPageKey(QString::fromLatin1(id), 0), placed}}));
}

// 前回の位置 puts the seal into the box there, as a click would: a place kept
// by page size (as earlier versions kept them) a little off the field's middle.
TEST_F(PdfWindowTest, TheLastPlaceSnapsIntoTheBoxThere) {
    startWithPdf(pdfOfObjects({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>",
                               "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Annots [4 0 R] >>",
                               "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Boss) /Rect [100 400 172 472] /P 3 0 R /F 4 >>"}),
                 QStringLiteral("form.pdf"));
    PdfStampWindow *window = openPdf();
    ASSERT_NE(window, nullptr);
    constexpr double mmPerPt = 25.4 / 72;
    const QPointF middle(136 * mmPerPt, (842 - 436) * mmPerPt);
    const QPointF off = middle + QPointF(-4, 3);
    window->setLastPlaces(PdfStampWindow::lastPlacesFrom(QStringLiteral("210x297:%1,%2").arg(off.x(), 0, 'f', 1).arg(off.y(), 0, 'f', 1)));
    ASSERT_TRUE(window->findChild<QAction *>("lastPlaceAction")->isEnabled());
    QTest::keyClick(window->pageView(), Qt::Key_L, Qt::ControlModifier);
    EXPECT_TRUE(boxes.questions().isEmpty()) << boxes.questions().join('\n').toStdString();
    ASSERT_EQ(window->placements().size(), 1u);
    const QPointF snapped = window->placements()[0].centreMm;
    EXPECT_NEAR(snapped.x(), middle.x(), 0.01);
    EXPECT_NEAR(snapped.y(), middle.y(), 0.01);
    // Saved, the place is the form's own, by its name (the file has no /ID); the size's stays as it was.
    EXPECT_TRUE(pdfstamp::functions().open(pdfPath, {})->documentId().isEmpty());
    const PdfStampWindow::LastPlaces before = window->lastPlaces();
    savePaths.push_back(pdfPath);
    boxes.answers = {true};
    ASSERT_TRUE(window->save());
    PdfStampWindow::LastPlaces expected = before;
    expected.emplace_back(QStringLiteral("form.pdf:1"), snapped);
    EXPECT_EQ(window->lastPlaces(), expected);
}

TEST(LastPlaces, ReadBackAsWrittenAndWhatDoesNotReadIsLeftOut) {
    const PdfStampWindow::LastPlaces places{{QStringLiteral("210x297"), {162.3, 29.6}},
                                            {PdfStampWindow::formPageKey(QStringLiteral("9f3ac0de"), 0), {10, 20.5}},
                                            {PdfStampWindow::formPageKey(QStringLiteral("稟議書;2:1,2.pdf"), 2), {30, 40}}};
    EXPECT_EQ(PdfStampWindow::lastPlacesText(places),
              QStringLiteral("210x297:162.3,29.6;9f3ac0de:1:10.0,20.5;%E7%A8%9F%E8%AD%B0%E6%9B%B8%3B2%3A1%2C2.pdf:3:30.0,40.0"));
    EXPECT_EQ(PdfStampWindow::lastPlacesFrom(PdfStampWindow::lastPlacesText(places)), places);
    // What earlier versions wrote still reads; junk and a page 0 do not.
    EXPECT_EQ(PdfStampWindow::lastPlacesFrom(QStringLiteral("210x297:1,2;junk;x:1,2;1x2:-3,4;;148x210:5.5,6;ab:0:1,2;a b:1:1,2")),
              (PdfStampWindow::LastPlaces{{QStringLiteral("210x297"), {1, 2}}, {QStringLiteral("148x210"), {5.5, 6}}}));
    // The newest last; forms stamped long ago are forgotten, sizes kept.
    PdfStampWindow::LastPlaces many{{QStringLiteral("210x297"), {1, 2}}};
    for (int form = 0; form < 1000; ++form)
        many = PdfStampWindow::withPlace(std::move(many), PdfStampWindow::formPageKey(QString::number(form, 16), 0), {1, 2});
    many = PdfStampWindow::withPlace(std::move(many), PdfStampWindow::formPageKey(QStringLiteral("3e7"), 0), {5, 6});
    EXPECT_LT(many.size(), 1000u);
    EXPECT_EQ(many.front().first, QStringLiteral("210x297"));
    EXPECT_EQ(many.back(), std::pair(QStringLiteral("3e7:1"), QPointF(5, 6)));
    EXPECT_EQ(std::count_if(many.begin(), many.end(), [](const auto &p) { return p.first == QStringLiteral("3e7:1"); }), 1);
    EXPECT_EQ(PdfStampWindow::lastPlacesFrom(PdfStampWindow::lastPlacesText(many)), many);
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
    ASSERT_TRUE(signaturesListed(again));
    const auto list = signatureRows(again);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisibleTo(again));
    ASSERT_EQ(list->topLevelItemCount(), 1);
    const auto row = list->topLevelItem(0);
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
                 "/CN=佐藤 一郎/O=テスト", "-utf8", "-config", at("ext.cnf")});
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
    // An approval route on one page: 佐藤's seal at 60, 70 mm, a seal signed
    // by 佐藤 一郎 (me.p12) at 150, 70 that covers it, then 鈴木's at 60, 150.
    QByteArray approvalRoute() {
        putFile("route.pdf", makeDocument(1));
        const auto stamp = [this](const char *from, const char *to, QStringList more) {
            const InProcessRun run = runInProcess(QStringList{"--stamp-pdf", dir.filePath(from), "-o", dir.filePath(to)} + more);
            EXPECT_EQ(run.code, 0) << run.errors.toStdString();
        };
        stamp("route.pdf", "sato.pdf", {"--at", "60,70", "--author", "佐藤 一郎"});
        {
            const StandardInputFrom password("secret\n");
            stamp("sato.pdf", "signed.pdf", {"--at", "150,70", "--sign", dir.filePath("me.p12")});
        }
        stamp("signed.pdf", "suzuki.pdf", {"--at", "60,150", "--author", "鈴木 次郎"});
        return content(dir.filePath("suzuki.pdf"));
    }
    static TreeRows::Row firstRow(PdfStampWindow *window) {
        const auto list = signatureRows(window);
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
    ASSERT_TRUE(signaturesListed(window));
    auto row = firstRow(window);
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
    ASSERT_TRUE(signaturesListed(window));
    row = firstRow(window);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(SignatureList::State), QStringLiteral("正しい・信頼できる"));
    EXPECT_EQ(row->text(SignatureList::Verdict), QStringLiteral("有効")) << row->toolTip(0).toStdString();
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
    ASSERT_TRUE(signaturesListed(again));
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
    ASSERT_TRUE(signaturesListed(window));
    const auto list = signatureRows(window);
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
    ASSERT_TRUE(signaturesListed(revision));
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

// An approval route's seals as the window shows them: 佐藤's seal, then
// a seal signed by 佐藤 一郎 (me.p12) that covers it, then 鈴木's after the
// signature. One list holds them all, the signed one with its signature;
// what the signature covers cannot move, the signature's own seal neither
// moves nor goes, and the seal after it moves only after asking.
TEST_F(SignedPdfWindowTest, SealsASignatureCoversStayWhereTheyAre) {
    startWithPdf(approvalRoute());
    PdfStampWindow *window = openPdf();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(signaturesListed(window));
    PdfPageView *view = window->pageView();
    const auto list = stampRows(window);
    auto *status = window->findChild<QLabel *>("pdfStatus");
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_FALSE(list->isColumnHidden(4));
    int signedRow = -1;
    for (int row = 0; row < 3; ++row)
        if (!list->topLevelItem(row)->text(4).isEmpty())
            signedRow = row;
    ASSERT_GE(signedRow, 0);
    EXPECT_EQ(list->topLevelItem(signedRow)->text(4), QStringLiteral("O=テスト,CN=佐藤 一郎（要確認・信頼できない）"));
    EXPECT_TRUE(list->topLevelItem(signedRow)->toolTip(4).startsWith(QStringLiteral("署名 1: "))) << "--verify's lines";
    const auto at = [&](QPointF mm) { return view->pageRect(0).topLeft() + (mm * view->zoom()).toPoint(); };
    const auto centres = [&] {
        std::vector<QPointF> now;
        for (const auto &[stamp, placed] : window->stampsOnDocument())
            now.push_back(placed ? placed->centreMm : QPointF(-1, -1));
        return now;
    };
    const auto before = centres();

    // Signed over: said why, nothing asked, nothing moved or deleted.
    const QString covered = QStringLiteral("）は、後の署名「O=テスト,CN=佐藤 一郎」が署名した内容に入っています。%1とその署名が壊れるため、%1ことはできません");
    QTest::mouseClick(view, Qt::LeftButton, {}, at({60, 70}));
    EXPECT_TRUE(status->text().endsWith(covered.arg(QStringLiteral("動かす")))) << status->text().toStdString();
    drag(view, at({60, 70}), QPoint(60, 60));
    QTest::keyClick(view, Qt::Key_Delete);
    ASSERT_EQ(boxes.messages().size(), 2);
    EXPECT_TRUE(boxes.messages()[0].startsWith(QStringLiteral("佐藤 一郎 の印影（")));
    EXPECT_TRUE(boxes.messages()[0].endsWith(covered.arg(QStringLiteral("動かす")))) << boxes.messages()[0].toStdString();
    EXPECT_TRUE(boxes.messages()[1].endsWith(covered.arg(QStringLiteral("削除する")))) << boxes.messages()[1].toStdString();
    EXPECT_TRUE(boxes.questions().isEmpty());

    // The signature's own seal: selected, and said to be the signature's; it stays.
    boxes.boxes.clear();
    list->setCurrentItem(list->topLevelItem(signedRow));
    EXPECT_EQ(view->selected(), signedRow);
    EXPECT_TRUE(status->text().contains(QStringLiteral("は署名「O=テスト,CN=佐藤 一郎」の印影です。署名そのものなので、動かすことも削除することもできません")))
        << status->text().toStdString();
    QTest::keyClick(view, Qt::Key_Delete);
    drag(view, at({150, 70}), QPoint(-60, 60));
    EXPECT_FALSE(window->findChild<QAction *>("deletePlacementAction")->isEnabled());
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(centres(), before);

    // After the signature, an approver's seal like any other: asked for by name.
    boxes.answers = {false};
    drag(view, at({60, 150}), QPoint(60, 60));
    ASSERT_EQ(boxes.questions().size(), 1);
    EXPECT_TRUE(boxes.questions()[0].startsWith(QStringLiteral("鈴木 次郎 の印影（"))) << boxes.questions()[0].toStdString();
    EXPECT_TRUE(boxes.questions()[0].endsWith(QStringLiteral("）を動かしますか？")));
    EXPECT_EQ(centres(), before);
    EXPECT_FALSE(window->findChild<QAction *>("pdfSaveAction")->isEnabled());

    // Both lists as wide as their columns where the window has the room: no scrolling sideways.
    window->resize(1600, 900);
    QTest::qWait(0);
    EXPECT_EQ(fitsItsWidth(list), QString());
    EXPECT_EQ(fitsItsWidth(window->findChild<QTreeView *>("signatureList")), QString());
}

// Checking signatures asks revocation online, which takes seconds: the
// pages and seals come first, both lists say 確認中… until the results
// come, and then show them as they would have.
TEST_F(SignedPdfWindowTest, PagesComeFirstAndTheSignaturesWhenChecked) {
    const QByteArray route = approvalRoute();
    checks->hold(true, true);
    startWithPdf(route);
    PdfStampWindow *window = openPdf();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isCheckingSignatures());
    ASSERT_NE(firstRow(window), nullptr);
    EXPECT_EQ(firstRow(window)->text(SignatureList::Verdict), QStringLiteral("確認中…"));
    const auto stamps = stampRows(window);
    ASSERT_EQ(stamps->topLevelItemCount(), 3);
    const auto signatureColumn = [stamps] {
        QStringList cells;
        for (int row = 0; row < stamps->topLevelItemCount(); ++row)
            cells << stamps->topLevelItem(row)->text(4);
        cells.removeAll(QString());
        return cells;
    };
    EXPECT_EQ(signatureColumn(), QStringList{QStringLiteral("確認中…")});
    PdfPageView *view = window->pageView();
    QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, view->pageRect(0).topLeft() + (QPointF(150, 220) * view->zoom()).toPoint());
    EXPECT_EQ(window->placements().size(), 1u) << "placed while the check runs";
    EXPECT_TRUE(window->isCheckingSignatures());

    checks->hold(false, false);
    ASSERT_TRUE(signaturesListed(window));
    ASSERT_NE(firstRow(window), nullptr);
    EXPECT_EQ(firstRow(window)->text(SignatureList::State), QStringLiteral("正しい・信頼できない"));
    EXPECT_EQ(signatureColumn(), QStringList{QStringLiteral("O=テスト,CN=佐藤 一郎（要確認・信頼できない）")});
    EXPECT_EQ(window->placements().size(), 1u);
    EXPECT_TRUE(boxes.boxes.empty());
}

// A check started later (信頼する証明書 changed) replaces one still running,
// whichever ends last; a window closed while checking goes at once, its
// check's results dropped when they come.
TEST_F(SignedPdfWindowTest, TheLatestCheckIsShownAndClosingNeverWaits) {
    checks->hold(true, false); // the check without the CA trusted
    startWithPdf(signedDocument());
    PdfStampWindow *window = openPdf();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isCheckingSignatures());
    certificateFiles = {dir.filePath("ca.pem")};
    QTest::mouseClick(window->findChild<QPushButton *>("trustedCertificatesButton"), Qt::LeftButton);
    auto *dialog = shown<TrustDialog>(window);
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->findChild<QPushButton *>("addCertificateButton"), Qt::LeftButton);
    QTest::mouseClick(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    ASSERT_TRUE(signaturesListed(window));
    EXPECT_EQ(firstRow(window)->text(SignatureList::State), QStringLiteral("正しい・信頼できる"));
    checks->hold(false, false);
    ASSERT_TRUE(QTest::qWaitFor([this] { return checks->doneNow() == 2; }, 30000));
    QTest::qWait(200); // the older check's results come back, and are dropped
    EXPECT_EQ(firstRow(window)->text(SignatureList::State), QStringLiteral("正しい・信頼できる"));
    EXPECT_FALSE(window->isCheckingSignatures());

    window->close();
    ASSERT_TRUE(QTest::qWaitFor([this] { return form->findChild<PdfStampWindow *>() == nullptr; }));

    // Closed while its check is held: gone before the check can end.
    checks->hold(true, true);
    window = openPdf();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isCheckingSignatures());
    window->close();
    EXPECT_TRUE(QTest::qWaitFor([this] { return form->findChild<PdfStampWindow *>() == nullptr; }));
    EXPECT_EQ(checks->doneNow(), 2);
    checks->hold(false, false);
    ASSERT_TRUE(QTest::qWaitFor([this] { return checks->doneNow() == 3; }, 30000));
    QTest::qWait(200);
    EXPECT_TRUE(boxes.boxes.empty());
}

// What depends on the signatures waits for them, with a progress that can
// be cancelled: cancelled, nothing is done; once they are in, the action
// goes on knowing them.
TEST_F(SignedPdfWindowTest, ActionsThatDependOnTheSignaturesWaitForThem) {
    const QByteArray route = approvalRoute();
    checks->hold(true, true);
    startWithPdf(route);
    PdfStampWindow *window = openPdf();
    ASSERT_NE(window, nullptr);
    PdfPageView *view = window->pageView();
    const auto at = [&](QPointF mm) { return view->pageRect(0).topLeft() + (mm * view->zoom()).toPoint(); };
    const auto centres = [&] {
        std::vector<QPointF> now;
        for (const auto &[stamp, placed] : window->stampsOnDocument())
            now.push_back(placed ? placed->centreMm : QPointF(-1, -1));
        return now;
    };
    const auto before = centres();
    // What the test does with 署名を確認しています… when it shows.
    std::function<void(QProgressDialog *)> answer;
    QStringList waited;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *progress = qobject_cast<QProgressDialog *>(QApplication::activeModalWidget());
        if (progress && progress->isVisible() && answer) {
            waited << progress->labelText();
            std::exchange(answer, {})(progress);
        }
    });
    poll.start(20);
    const auto cancel = [](QProgressDialog *progress) { QTest::mouseClick(progress->findChild<QPushButton *>(), Qt::LeftButton); };

    // Cancelled: 佐藤's seal neither moves nor is asked about; a save writes nothing.
    answer = cancel;
    drag(view, at({60, 70}), QPoint(60, 60));
    EXPECT_EQ(waited, QStringList{QStringLiteral("署名を確認しています…")});
    EXPECT_EQ(centres(), before);
    QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, at({150, 220}));
    ASSERT_EQ(window->placements().size(), 1u);
    const QString out = dir.filePath(QStringLiteral("route_押印.pdf"));
    savePaths.push_back(out);
    answer = cancel;
    EXPECT_FALSE(window->save());
    EXPECT_EQ(waited.size(), 2);
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(window->isCheckingSignatures());

    // The results come while it waits: the seal is said to be signed over, as without waiting.
    answer = [this](QProgressDialog *) { checks->hold(false, false); };
    drag(view, at({60, 70}), QPoint(60, 60));
    EXPECT_EQ(waited.size(), 3);
    EXPECT_FALSE(window->isCheckingSignatures());
    ASSERT_EQ(boxes.messages().size(), 1);
    EXPECT_TRUE(boxes.messages()[0].endsWith(
        QStringLiteral("）は、後の署名「O=テスト,CN=佐藤 一郎」が署名した内容に入っています。動かすとその署名が壊れるため、動かすことはできません")))
        << boxes.messages()[0].toStdString();
    EXPECT_TRUE(boxes.questions().isEmpty());
    EXPECT_EQ(centres(), before);
    poll.stop();
}

// Enter after the password signs: the question who signs has はい as its
// default, in the real box, answered with the keyboard.
TEST_F(SignedPdfWindowTest, EnterAfterThePasswordSigns) {
    PdfStampWindow *window = openWithASealToSign();
    ASSERT_NE(window, nullptr);
    fillSigning = [this](SigningDialog &dialog) {
        auto *key = dialog.findChild<QLineEdit *>("keyFileEdit");
        key->clear();
        QTest::keyClicks(key, dir.filePath("me.p12"));
    };
    passwords = {QStringLiteral("secret")};
    const QString out = dir.filePath(QStringLiteral("entered.pdf"));
    savePaths.push_back(out);
    platform::setBoxPresenter({});
    QStringList asked, defaults;
    QTimer enter;
    QObject::connect(&enter, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            asked << box->text();
            defaults << (box->defaultButton() ? box->defaultButton()->text() : QString());
            QTest::keyClick(box, Qt::Key_Return);
        }
    });
    enter.start(20);
    EXPECT_TRUE(window->save());
    enter.stop();
    EXPECT_EQ(asked, QStringList{QStringLiteral("O=テスト,CN=佐藤 一郎 として署名します。よろしいですか？")});
    EXPECT_EQ(defaults, QStringList{QStringLiteral("はい")});
    auto doc = pdfstamp::functions().open(out, {});
    const auto checks = pdfstamp::functions().checkSignatures(*doc, {});
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(checks[0].valid);
}

// A seal does not mend a signature that is broken: stamping over one asks
// first. A form that leaves its appearances to the viewer is signed with
// the engine's warning shown once the file is saved.
TEST_F(SignedPdfWindowTest, BrokenSignaturesAndFormsTheViewerDrawsAreSaid) {
    QByteArray broken = signedDocument();
    const QRegularExpressionMatch range = QRegularExpression(QStringLiteral(R"(/ByteRange\s*\[\s*0\s+(\d+)\s+(\d+))"))
                                              .match(QString::fromLatin1(broken));
    ASSERT_TRUE(range.hasMatch());
    // A hex digit of the signature's value, near the end of the CMS (the zeros after it are padding).
    qsizetype inSignature = range.captured(2).toLongLong() - 2;
    while (broken[inSignature] == '0')
        --inSignature;
    inSignature -= 40;
    broken[inSignature] = broken[inSignature] == '0' ? '1' : '0';
    startWithPdf(broken, QStringLiteral("broken.pdf"));
    PdfStampWindow *window = openPdf();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(signaturesListed(window));
    ASSERT_NE(firstRow(window), nullptr);
    ASSERT_EQ(firstRow(window)->text(SignatureList::Verdict), QStringLiteral("無効"));
    PdfPageView *view = window->pageView();
    QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, view->pageRect(0).topLeft() + (QPointF(100, 150) * view->zoom()).toPoint());
    const QString out = dir.filePath(QStringLiteral("over-broken.pdf"));
    const QString warned = QStringLiteral("署名「O=テスト,CN=佐藤 一郎」はすでに壊れています。押印しても直りません。続けますか？");
    savePaths.push_back(out);
    boxes.answers = {false};
    EXPECT_FALSE(window->save());
    EXPECT_EQ(boxes.questions(), QStringList{warned});
    EXPECT_FALSE(QFile::exists(out));
    savePaths.push_back(out);
    boxes.answers = {true};
    EXPECT_TRUE(window->save());
    EXPECT_EQ(boxes.questions().size(), 2);
    EXPECT_TRUE(content(out).startsWith(broken));
    window->close();
    ASSERT_TRUE(QTest::qWaitFor([this] { return form->findChild<PdfStampWindow *>() == nullptr; }));

    // A text field without its appearance, and the viewer asked to make them.
    startWithPdf(pdfOfObjects({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /NeedAppearances true >> >>",
                               "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Annots [4 0 R] >>",
                               "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Name) /Rect [300 700 500 730] /P 3 0 R /F 4 >>"}),
                 QStringLiteral("form.pdf"));
    window = openPdf();
    ASSERT_NE(window, nullptr);
    view = window->pageView();
    QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, view->pageRect(0).topLeft() + (QPointF(60, 150) * view->zoom()).toPoint());
    QTest::mouseClick(window->findChild<QCheckBox *>("signBox"), Qt::LeftButton);
    fillSigning = [this](SigningDialog &dialog) {
        auto *key = dialog.findChild<QLineEdit *>("keyFileEdit");
        key->clear();
        QTest::keyClicks(key, dir.filePath("me.p12"));
    };
    passwords = {QStringLiteral("secret")};
    boxes.boxes.clear();
    boxes.answers = {true};
    savePaths.push_back(dir.filePath("form-signed.pdf"));
    EXPECT_TRUE(window->save());
    EXPECT_TRUE(boxes.errors().isEmpty()) << boxes.errors().join('\n').toStdString();
    ASSERT_FALSE(boxes.boxes.empty());
    EXPECT_EQ(boxes.boxes.back().kind, platform::BoxKind::Message) << "said after the save";
    EXPECT_TRUE(boxes.boxes.back().text.contains(QStringLiteral("NeedAppearances"))) << boxes.boxes.back().text.toStdString();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("PDFに押印 - form-signed.pdf"));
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

// A build without PKCS#11 shows no token block at all, not a greyed one, and
// a token chosen last time gives way to the key file.
TEST(SigningDialog, NoTokenBlockWhereTheBuildCannotSignWithTokens) {
    SigningChoice last;
    last.source = SigningChoice::Source::Token;
    last.tokenModule = QStringLiteral("C:/Cards/card.dll");
    SigningDialog dialog(last, {}, nullptr, false);
    dialog.show();
    for (const char *name : {"tokenChoice", "tokenModuleEdit", "tokenModuleBrowse", "tokenLabelEdit", "tokenCertificateEdit"}) {
        auto *widget = dialog.findChild<QWidget *>(name);
        ASSERT_TRUE(widget) << name;
        EXPECT_FALSE(widget->isVisible()) << name;
    }
    for (const QLabel *label : dialog.findChildren<QLabel *>())
        EXPECT_FALSE(label->isVisible() && label->text().contains(QStringLiteral("モジュール"))) << label->text().toStdString();
    EXPECT_TRUE(dialog.findChild<QRadioButton *>("keyFileChoice")->isChecked());
    EXPECT_EQ(dialog.choice().source, SigningChoice::Source::File);
}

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
    EXPECT_TRUE(token->isHidden()) << "not even offered";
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

namespace {

// Pixels of the view around a point in the colour a seal overhanging its box is outlined in.
int overhangInkAround(PdfPageView *view, QPoint centre, int radius) {
    const QImage shot = view->grab().toImage();
    int ink = 0;
    for (int y = centre.y() - radius; y <= centre.y() + radius; ++y)
        for (int x = centre.x() - radius; x <= centre.x() + radius; ++x)
            if (shot.rect().contains(x, y)) {
                const QColor c = shot.pixelColor(x, y);
                ink += c.red() > 230 && c.green() > 90 && c.green() < 150 && c.blue() < 60;
            }
    return ink;
}

// Tab from the author's field round the window until the pages have the focus.
bool tabToPages(PdfStampWindow *window) {
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window))
        return false;
    window->findChild<QLineEdit *>("authorEdit")->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 30 && !window->pageView()->hasFocus(); ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    return window->pageView()->hasFocus();
}

} // namespace

// Without the mouse: Tab gives the pages the focus and a placement cursor in
// the middle of the page in view; the arrows move it (Shift: 10 mm), on to
// the next page and the view scrolls with it; Enter places the seal as a
// click does; the arrows then move the placed seal, undoably; Delete
// removes it; Esc clears the selection, then hides the cursor.
TEST_F(PdfWindowTest, KeysPlaceMoveAndDeleteASeal) {
    startWithPdf(makeDocument(2));
    PdfStampWindow *window = openPdf();
    ASSERT_NE(window, nullptr);
    PdfPageView *view = window->pageView();
    QWidget *viewport = window->findChild<QScrollArea *>("pdfScrollArea")->viewport();
    const auto inSight = [&](const pdfstamp::Placement &p) { return viewport->rect().contains(view->mapTo(viewport, view->pointOf(p))); };
    ASSERT_TRUE(tabToPages(window)) << "the pages are in the Tab order";
    ASSERT_TRUE(view->keyboardPlacement());
    const pdfstamp::Placement start = *view->keyboardPlacement();
    EXPECT_EQ(start.page, 0);
    EXPECT_NEAR(start.centreMm.x(), 105, 1) << "the page's middle";
    EXPECT_TRUE(inSight(start));
    EXPECT_GT(redAround(view, view->pointOf(start), int(4 * view->zoom())), 0) << "the seal shown at the cursor";
    EXPECT_TRUE(window->placements().empty());

    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers keys;
        QPointF byMm;
    } moves[] = {
        {Qt::Key_Right, {}, {1, 0}},
        {Qt::Key_Down, {}, {0, 1}},
        {Qt::Key_Left, Qt::ShiftModifier, {-10, 0}},
        {Qt::Key_Up, Qt::ShiftModifier, {0, -10}},
    };
    for (const auto &m : moves) {
        SCOPED_TRACE(QKeySequence(m.keys | m.key).toString().toStdString());
        const QPointF before = view->keyboardPlacement()->centreMm;
        QTest::keyClick(view, m.key, m.keys);
        ASSERT_TRUE(view->keyboardPlacement());
        EXPECT_NEAR(view->keyboardPlacement()->centreMm.x(), before.x() + m.byMm.x(), 1e-6);
        EXPECT_NEAR(view->keyboardPlacement()->centreMm.y(), before.y() + m.byMm.y(), 1e-6);
    }
    // Down the page and on to the next, the view following.
    for (int i = 0; i < 40; ++i)
        QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);
    ASSERT_TRUE(view->keyboardPlacement());
    const pdfstamp::Placement there = *view->keyboardPlacement();
    EXPECT_EQ(there.page, 1);
    EXPECT_TRUE(inSight(there));

    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(boxes.questions(), QStringList());
    ASSERT_EQ(window->placements().size(), 1u);
    EXPECT_EQ(window->placements()[0], there);
    EXPECT_EQ(view->selected(), 0);
    EXPECT_FALSE(view->keyboardPlacement()) << "the keys move the selected seal now";

    QTest::keyClick(view, Qt::Key_Right);
    QTest::keyClick(view, Qt::Key_Up, Qt::ShiftModifier);
    ASSERT_EQ(window->placements().size(), 1u);
    EXPECT_NEAR(window->placements()[0].centreMm.x(), there.centreMm.x() + 1, 1e-6);
    EXPECT_NEAR(window->placements()[0].centreMm.y(), there.centreMm.y() - 10, 1e-6);
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(window->placements().size(), 1u);
    EXPECT_EQ(window->placements()[0], there) << "each move undone";

    QTest::keyClick(view, Qt::Key_Delete);
    EXPECT_TRUE(window->placements().empty());
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(window->placements().size(), 1u);
    view->setSelected(0);
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_EQ(view->selected(), -1);
    EXPECT_FALSE(view->keyboardPlacement()) << "the cursor is on the seal";
    QTest::keyClick(view, Qt::Key_Space); // as a click on a seal: selected, nothing placed
    EXPECT_EQ(view->selected(), 0);
    EXPECT_EQ(window->placements().size(), 1u);
    QTest::keyClick(view, Qt::Key_Escape);
    QTest::keyClick(view, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(view, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_TRUE(view->keyboardPlacement()) << "off the seal";
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_FALSE(view->keyboardPlacement());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->placements().size(), 1u);
}

// A form field is the approver's box whatever its size: the seal snaps into
// a field smaller than it and shows it overhangs (outlined in a warning
// colour, and the view says so to the window); a drawn cell must hold the
// seal, or nearly. Ctrl+arrows take the keyboard's cursor from field to field.
TEST_F(PdfWindowTest, ASealSnapsIntoAFieldSmallerThanItAndShowsItOverhangs) {
    // A4: text fields 担当 of 40 x 20 pt (14 x 7 mm) and 課長 of 62 x 62 pt
    // (22 mm) side by side, and a square of 28 pt (10 mm) drawn with lines.
    const QByteArray drawing = "0 0 0 RG 1 w 100 400 28 28 re S";
    startWithPdf(pdfOfObjects(
        {"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 6 0 R] >> >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Annots [5 0 R 6 0 R] >>",
         "<< /Length " + QByteArray::number(drawing.size()) + " >>\nstream\n" + drawing + "\nendstream",
         "<< /Type /Annot /Subtype /Widget /FT /Tx /T <FEFF62C55F53> /Rect [100 700 140 720] /P 3 0 R /F 4 >>",
         "<< /Type /Annot /Subtype /Widget /FT /Tx /T <FEFF8AB29577> /Rect [300 680 362 742] /P 3 0 R /F 4 >>"}));
    PdfStampWindow *window = openPdf();
    ASSERT_NE(window, nullptr);
    PdfPageView *view = window->pageView();
    ASSERT_TRUE(QTest::qWaitFor([view] { return std::abs(view->pageImageZoom(0) - view->zoom()) < 1e-6; }, 10000));
    const double zoom = view->zoom();
    constexpr double mmPerPt = 25.4 / 72;
    const auto mmOf = [&](QPointF pt) { return QPointF(pt.x(), 842 - pt.y()) * mmPerPt; };
    const auto at = [&](QPointF pt) { return view->pageRect(0).topLeft() + (mmOf(pt) * zoom).toPoint(); };
    const QRectF small(mmOf({100, 720}), mmOf({140, 700})), large(mmOf({300, 742}), mmOf({362, 680}));

    const struct {
        const char *what;
        QPointF pointerPt;
        std::optional<QRectF> box; // the box it snaps into; none: where the pointer is
        bool overhangs;
    } cases[] = {
        {"the small field, off its middle", {105, 705}, small, true},
        {"the large field", {350, 700}, large, false},
        {"the small drawn square", {114, 414}, std::nullopt, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        hover(view, at(c.pointerPt));
        const auto placing = view->placementAt(at(c.pointerPt));
        ASSERT_TRUE(placing);
        const QPointF expected = c.box ? c.box->center() : mmOf(c.pointerPt);
        EXPECT_NEAR(placing->centreMm.x(), expected.x(), 2 / zoom);
        EXPECT_NEAR(placing->centreMm.y(), expected.y(), 2 / zoom);
        EXPECT_EQ(view->snappedBox().has_value(), c.box.has_value());
        EXPECT_EQ(view->snapBoxTooSmall(), c.overhangs);
        EXPECT_EQ(overhangInkAround(view, view->pointOf(*placing), int(10 * zoom)) > 0, c.overhangs);
    }

    ASSERT_TRUE(tabToPages(window));
    const struct {
        Qt::Key key;
        QRectF field;
    } steps[] = {{Qt::Key_Right, small}, {Qt::Key_Down, large}, {Qt::Key_Up, small}};
    for (const auto &step : steps) {
        SCOPED_TRACE(step.field.width());
        QTest::keyClick(view, step.key, Qt::ControlModifier);
        ASSERT_TRUE(view->keyboardPlacement());
        EXPECT_NEAR(view->keyboardPlacement()->centreMm.x(), step.field.center().x(), 1e-6);
        EXPECT_NEAR(view->keyboardPlacement()->centreMm.y(), step.field.center().y(), 1e-6);
        EXPECT_EQ(view->snapBoxTooSmall(), step.field == small);
    }
}

// The seal the PDF window is given while the main window's seal is not
// stamped yet: stamped as the three buttons would, with what the fields say
// now, the main window's seal and history untouched. A seal stamped or drawn
// in the main window goes on as it is.
TEST_F(PdfWindowTest, AnUnstampedSealIsStampedFromTheFields) {
    startWithPdf(makeDocument(1));
    const QImage before = picture();
    PdfStampWindow *window = openPdf(false);
    ASSERT_NE(window, nullptr);
    PdfPageView *view = window->pageView();
    const auto clickAt = [&](QPointF mm) {
        QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, view->pageRect(0).topLeft() + (mm * view->zoom()).toPoint());
    };
    clickAt({40, 40});
    EXPECT_EQ(boxes.questions(), QStringList()) << "not blank";
    ASSERT_EQ(window->placements().size(), 1u);
    EXPECT_EQ(picture(), before);
    EXPECT_TRUE(form->document().steps().empty());
    EXPECT_EQ(form->document().undoStack().count(), 0);

    lowerTextEdit()->setText(QStringLiteral("田中"));
    clickAt({100, 40});
    QTest::mouseClick(stampDateButton(), Qt::LeftButton);
    clickAt({160, 40});
    ASSERT_EQ(window->placements().size(), 3u);
    EXPECT_EQ(boxes.questions(), QStringList());
    savePaths.push_back(dir.filePath("out.pdf"));
    ASSERT_TRUE(window->save());
    if (!checksOnHost()) {
        const auto stamps = stampsIn(dir.filePath("out.pdf"));
        ASSERT_EQ(stamps.size(), 3u);
        EXPECT_EQ(stamps[0].contents, QStringLiteral("日付印 氏 00.09.30 名"));
        EXPECT_EQ(stamps[1].contents, QStringLiteral("日付印 氏 00.09.30 田中")) << "the field as it is now";
        EXPECT_EQ(stamps[2].contents, QStringLiteral("日付印 00.09.30")) << "the main window's stamped seal as it is";
    }
    EXPECT_EQ(lowerTextEdit()->text(), QStringLiteral("田中"));
}

namespace {

// How many pixels of a seal drawn at `centre` (device pixels) in `shot`
// differ from `expected` drawn over white there, within the ring; the least
// over a pixel of rounding where the centre falls.
int differingPixels(const QImage &shot, QPointF centre, const QImage &expected) {
    QImage onWhite(expected.size(), QImage::Format_ARGB32);
    onWhite.fill(Qt::white);
    QPainter(&onWhite).drawImage(0, 0, expected);
    const double radius = expected.width() / 2.0 - 1;
    int least = std::numeric_limits<int>::max();
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const QPoint origin = (centre - QPointF(expected.width(), expected.height()) / 2).toPoint() + QPoint(dx, dy);
            int differing = 0;
            for (int y = 0; y < onWhite.height(); ++y)
                for (int x = 0; x < onWhite.width(); ++x) {
                    if (std::hypot(x + 0.5 - expected.width() / 2.0, y + 0.5 - expected.height() / 2.0) > radius)
                        continue;
                    const QColor want = onWhite.pixelColor(x, y);
                    const QPoint there = origin + QPoint(x, y);
                    const QColor got = shot.rect().contains(there) ? shot.pixelColor(there) : QColor(Qt::black);
                    differing += std::max({std::abs(want.red() - got.red()), std::abs(want.green() - got.green()),
                                           std::abs(want.blue() - got.blue())}) > 40;
                }
            least = std::min(least, differing);
        }
    return least;
}

std::string rectText(const QRect &r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

// On a scaled desktop: the window opens whole on the screen, the pages with
// most of its height and a page's room beside the lists, and shrinks to a screen of 640 x 370 (1280 x 800 at 200 % less
// a taskbar) with every control under the pages whole and none over another.
void expectFitsASmallScreen(PdfStampWindow *window) {
    const QRect screen = window->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(window->frameGeometry())) << rectText(window->frameGeometry()) << " on " << rectText(screen);
    const QWidget *viewport = window->findChild<QScrollArea *>("pdfScrollArea")->viewport();
    EXPECT_GT(viewport->height(), window->height() / 2);
    EXPECT_GE(viewport->width(), std::min(300, window->width() / 2)) << "beside lists of " << window->width() - viewport->width();

    // Narrowed, the controls under the pages may take two rows: smallest again.
    for (int i = 0; i < 2; ++i) {
        window->resize(window->minimumSize());
        QTest::qWait(50);
    }
    EXPECT_EQ(window->size(), window->minimumSize());
    EXPECT_LE(window->frameGeometry().width(), 640) << window->width();
    EXPECT_LE(window->frameGeometry().height(), 370) << window->height();
    std::vector<QWidget *> controls;
    for (const char *name : {"sealChoice", "authorEdit", "flattenBox", "signBox", "pdfSaveButton", "pdfCloseButton", "pdfStatus"})
        controls.push_back(window->findChild<QWidget *>(QLatin1String(name)));
    for (QLabel *label : window->findChildren<QLabel *>())
        if (label->buddy())
            controls.push_back(label);
    for (size_t i = 0; i < controls.size(); ++i) {
        QWidget *control = controls[i];
        ASSERT_NE(control, nullptr);
        const QRect at(control->mapTo(window, QPoint(0, 0)), control->size());
        EXPECT_TRUE(window->rect().contains(at)) << control->objectName().toStdString() << " at " << rectText(at);
        EXPECT_GE(control->width(), control->minimumSizeHint().width()) << control->objectName().toStdString();
        for (size_t j = 0; j < i; ++j)
            EXPECT_FALSE(at.intersects(QRect(controls[j]->mapTo(window, QPoint(0, 0)), controls[j]->size())))
                << control->objectName().toStdString() << " over " << controls[j]->objectName().toStdString();
    }
    EXPECT_FALSE(viewport->size().isEmpty()) << "the pages scroll";
}

} // namespace

// On a scaled desktop (the run PdfWindowScaleTest starts): the window fits a
// small screen, and comes back onto the screen from off it; a placed seal is
// drawn at the screen's own pixels, as sharp as one rendered at that size.
TEST_F(PdfWindowTest, OnAScaledScreenTheWindowFitsAndSealsAreSharp) {
    const double scale = qEnvironmentVariable("SEALDAY_SCALED_SCREEN").toDouble();
    if (scale == 0)
        GTEST_SKIP() << "the run PdfWindowScaleTest starts";
    startWithPdf(makeDocument(1));
    PdfStampWindow *window = openPdf();
    ASSERT_NE(window, nullptr);
    ASSERT_DOUBLE_EQ(window->devicePixelRatioF(), scale);
    expectFitsASmallScreen(window);
    const QRect screen = window->screen()->availableGeometry();

    // Put off the screen, it comes back where its title bar can be taken.
    window->hide();
    window->move(screen.right() + 500, screen.bottom() + 500);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_TRUE(screen.intersects(window->frameGeometry())) << rectText(window->frameGeometry());
    EXPECT_TRUE(screen.contains(window->frameGeometry().topLeft() + QPoint(24, 12))) << rectText(window->frameGeometry());

    // A seal placed at a zoom where a blur would show.
    PdfPageView *view = window->pageView();
    view->setZoom(6);
    const pdfstamp::Placement at{0, {60, 70}, 0};
    QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, view->pointOf(at));
    ASSERT_EQ(window->placements().size(), 1u);
    view->setSelected(-1);
    const QImage shot = view->grab().toImage();
    EXPECT_DOUBLE_EQ(shot.devicePixelRatio(), scale);
    const QImage direct = seal::renderSealImage(form->document().steps(), outputSize().scaleAt(view->zoom() * 25.4 * scale),
                                                seal::Background::Transparent);
    const int differing = differingPixels(shot, QPointF(view->pointOf(window->placements()[0])) * scale, direct);
    EXPECT_LT(differing, direct.width() * direct.height() / 200) << "of " << direct.width() << " x " << direct.height();
}

// The same with the document's signatures listed beside the pages.
TEST_F(SignedPdfWindowTest, OnAScaledScreenTheSignaturesFitToo) {
    if (!qEnvironmentVariableIsSet("SEALDAY_SCALED_SCREEN"))
        GTEST_SKIP() << "the run PdfWindowScaleTest starts";
    startWithPdf(signedDocument(1));
    PdfStampWindow *window = openPdf();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(signaturesListed(window));
    expectFitsASmallScreen(window);
}

// The test above at 150 % and at 200 %, each in a program of its own: the
// scale is the screen's from the start, as on a scaled Windows desktop.
TEST(PdfWindowScaleTest, TheWindowOnScaledDesktops) {
    if (qEnvironmentVariableIsSet("SEALDAY_SCALED_SCREEN"))
        GTEST_SKIP() << "the run this test starts";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const int percent : {150, 200}) {
        SCOPED_TRACE(percent);
        // Qt's offscreen screen, 1280 x 800 less a taskbar of 60; named from
        // the run's folder (a drive's colon would end the platform's name).
        const QString config = QStringLiteral("screen%1.json").arg(percent);
        QFile file(dir.filePath(config));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral(R"({"screens": [{"name": "scaled", "x": 0, "y": 0, "width": 1280, "height": 740,)"
                                  R"( "logicalDpi": %1, "logicalBaseDpi": 96}]})")
                       .arg(96 * percent / 100)
                       .toUtf8());
        file.close();
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
        env.insert(QStringLiteral("SEALDAY_SCALED_SCREEN"), QString::number(percent / 100.0));
        run.setProcessEnvironment(env);
        run.setWorkingDirectory(dir.path());
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=*.OnAScaledScreen*")});
        ASSERT_TRUE(run.waitForFinished(100000));
        const QString output = QString::fromLocal8Bit(run.readAll());
        EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
        for (const char *test : {"PdfWindowTest.OnAScaledScreen", "SignedPdfWindowTest.OnAScaledScreen"})
            EXPECT_TRUE(output.contains(QStringLiteral("[       OK ] ") + QLatin1String(test))) << test << ":\n" << output.toStdString();
    }
}
