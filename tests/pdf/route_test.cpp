// Approval routes: several people's seals on one document, in their form
// fields or on a word, in one batch or one run after another, each update
// after the last, and the stamps already there listed with who and when.
#include "cli/commandline.h"
#include "cli/csvstream.h"
#include "cli/pdfrequest.h"
#include "inprocesscli.h"
#include "onepagepdf.h"
#include "pdf/pageitems.h"
#include "pdftesting.h"
#include "seal/sealbook.h"
#include "testsupport.h"
#ifdef SEALDAY_PDF_SIGNING
#include "signingfixture.h"
#endif

#include <QFontDatabase>

#include <gtest/gtest.h>

using namespace pdftesting;

namespace {

// ReportLab drawing the route's table: three boxes with 担当, 課長 and 部長
// over them (the loop's body goes on in what follows).
const QByteArray kTableOfBoxes = "import sys\n"
                                 "from reportlab.pdfgen import canvas\n"
                                 "from reportlab.lib.pagesizes import A4\n"
                                 "from reportlab.pdfbase import pdfmetrics\n"
                                 "from reportlab.pdfbase.cidfonts import UnicodeCIDFont\n"
                                 "pdfmetrics.registerFont(UnicodeCIDFont('HeiseiMin-W3'))\n"
                                 "c = canvas.Canvas(sys.argv[1], pagesize=A4)\n"
                                 "c.setFont('HeiseiMin-W3', 10)\n"
                                 "for i, role in enumerate(['担当', '課長', '部長']):\n"
                                 "    x = 355 + i * 70\n"
                                 "    c.rect(x, 786, 70, 14); c.rect(x, 730, 70, 56)\n"
                                 "    c.drawCentredString(x + 35, 789, role)\n";

// An approval form as ReportLab writes it: a table of three boxes, 担当, 課長
// and 部長, each with a text field of that name inside (24 x 19 mm: an 18 mm
// seal fits), and a line of text that says 承認, in a Japanese font it names
// and does not embed.
const QByteArray kForm = kTableOfBoxes +
                         "    c.acroForm.textfield(name=role, x=x + 1, y=731, width=68, height=54, borderWidth=0)\n"
                         "c.drawString(72, 600, '上記の件、承認をお願いします。')\n"
                         "c.showPage(); c.save()\n";

constexpr double kMmPerPoint = 25.4 / 72;
// The middle of each field's box, in mm from the page's top-left corner.
QPointF fieldCentre(int box) { return QPointF(390 + 70 * box, 842 - 758) * kMmPerPoint; }

const QStringList kRoles{"担当", "課長", "部長"};
const QStringList kNames{"田中 花子", "佐藤 一郎", "鈴木 次郎"};

class RouteTest : public ::testing::Test, protected TestFolder {
protected:
    void SetUp() override {
        if (!QFontDatabase::hasFamily(QStringLiteral("IPAPGothic")))
            GTEST_SKIP() << "fonts-ipafont-gothic is not installed";
        if (checksOnHost()) {
            if (hostInputs().isEmpty())
                GTEST_SKIP() << "the form is made by ReportLab on Linux (SEALDAY_HOST_INPUTS)";
            for (const char *name : {"form.pdf", "office.pdf"})
                ASSERT_TRUE(QFile::copy(hostInputs() + QStringLiteral("/route/") + QLatin1String(name), path(QLatin1String(name))));
            return;
        }
        write("form.py", kForm);
        const ToolRun made = runTool(QStringLiteral("/usr/bin/python3"), {path("form.py"), path("form.pdf")});
        ASSERT_EQ(made.code, 0) << "python3-reportlab: " << made.err.toStdString();
        if (!hostInputs().isEmpty()) { // for the Windows run
            makeOfficeForm();
            QDir().mkpath(hostInputs() + QStringLiteral("/route"));
            for (const char *name : {"form.pdf", "office.pdf"}) {
                QFile::remove(hostInputs() + QStringLiteral("/route/") + QLatin1String(name));
                ASSERT_TRUE(QFile::copy(path(QLatin1String(name)), hostInputs() + QStringLiteral("/route/") + QLatin1String(name)));
            }
            GTEST_SKIP() << "made the forms for the Windows run";
        }
    }

    // office.pdf, the form as LibreOffice exports it (only the test that
    // needs it waits for LibreOffice).
    void makeOfficeForm() {
        if (!QFile::exists(path("office.pdf"))) {
            ASSERT_EQ(exportOfficeForm(dir.path()), QString());
        }
    }

    // --list-stamps as rows of cells, without the header.
    std::vector<QStringList> listed(const QString &file) {
        const InProcessRun run = runInProcess({"--list-stamps", path(file)});
        EXPECT_EQ(run.code, cli::Success) << run.errors.toStdString();
        std::vector<QStringList> rows;
        const QStringList lines = run.said.trimmed().split(QLatin1Char('\n'));
        EXPECT_EQ(lines.value(0), QStringLiteral("page\tx\ty\twidth\theight\tauthor\tdate\tsealday\tsignature\tcontents"));
        for (qsizetype i = 1; i < lines.size(); ++i)
            rows.push_back(lines[i].split(QLatin1Char('\t')));
        return rows;
    }
    // The rows say the route's first `count` approvers, at their boxes.
    void expectRoute(const std::vector<QStringList> &rows, int count) {
        ASSERT_EQ(int(rows.size()), count);
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(kRoles[i].toStdString());
            const QStringList &row = rows[size_t(i)];
            ASSERT_EQ(row.size(), 10);
            EXPECT_EQ(row[0], QStringLiteral("1"));
            EXPECT_NEAR(row[1].toDouble(), fieldCentre(i).x(), 0.06);
            EXPECT_NEAR(row[2].toDouble(), fieldCentre(i).y(), 0.06);
            EXPECT_NEAR(row[3].toDouble(), 18, 0.5); // the stamp's box, a hair round the ring
            EXPECT_EQ(row[4], row[3]);
            EXPECT_EQ(row[5], kNames[i]);
            EXPECT_TRUE(QDateTime::fromString(row[6], Qt::ISODate).isValid()) << row[6].toStdString();
            EXPECT_EQ(row[7], QStringLiteral("yes"));
            EXPECT_EQ(row[8], QString()) << "no signature";
            EXPECT_EQ(row[9], QStringLiteral("日付印 %1 26.12.16 %2").arg(kRoles[i], kNames[i].section(' ', 0, 0)));
        }
    }
};

} // namespace

TEST_F(RouteTest, ThreeApproversInOneBatchAreOneUpdateInRowOrder) {
    QByteArray csv = "pdf,field,upper,lower,author\n";
    for (int i = 0; i < 3; ++i)
        csv += (path("form.pdf") + ',' + kRoles[i] + ',' + kRoles[i] + ',' + kNames[i].section(' ', 0, 0) + ',' + kNames[i] + '\n').toUtf8();
    write("route.csv", csv);
    QDir().mkpath(path("out"));
    const InProcessRun run = runInProcess({"--batch", path("route.csv"), "--output-dir", path("out")});
    ASSERT_EQ(run.code, cli::Success) << run.errors.toStdString();
    const QString out = path("out/form_押印.pdf");
    const QByteArray stamped = content("out/form_押印.pdf");
    EXPECT_TRUE(stamped.startsWith(content("form.pdf")));
    EXPECT_EQ(stamped.count("startxref"), content("form.pdf").count("startxref") + 1) << "one update";
    EXPECT_EQ(qpdfCheck(out), QString());
    expectRoute(listed("out/form_押印.pdf"), 3);
    if (checksOnHost())
        return; // no renderer under Wine
    // Each ring whole in its own box (the boxes stand closer than the
    // single-ring check looks around a ring).
    constexpr int kDpi = 150;
    QString error;
    const QImage page = renderPage(Reader::Poppler, out, 0, kDpi, &error);
    ASSERT_FALSE(page.isNull()) << error.toStdString();
    for (int i = 0; i < 3; ++i) {
        const QRectF ink = redInk(around(page, fieldCentre(i), 23, kDpi), kDpi).boxMm;
        EXPECT_NEAR(ink.center().x(), fieldCentre(i).x(), 0.6) << kRoles[i].toStdString();
        EXPECT_NEAR(ink.center().y(), fieldCentre(i).y(), 0.6) << kRoles[i].toStdString();
        EXPECT_NEAR(ink.width(), 18, 0.6) << kRoles[i].toStdString();
    }
}

// A batch makes each distinct seal once and reuses it: rows with the same
// seal show the same picture, a row with another seal its own.
TEST_F(RouteTest, RowsOfOneSealShareItsPictureAndOthersKeepTheirs) {
    QByteArray csv = "pdf,x,y,upper,lower\n";
    const QStringList lowers{"佐藤", "鈴木", "佐藤"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(QFile::copy(path("form.pdf"), path(QStringLiteral("row%1.pdf").arg(i))));
        csv += (path(QStringLiteral("row%1.pdf").arg(i)) + ",60,70,課長," + lowers[i] + '\n').toUtf8();
    }
    write("rows.csv", csv);
    QDir().mkpath(path("out"));
    const InProcessRun run = runInProcess({"--batch", path("rows.csv"), "--output-dir", path("out")});
    ASSERT_EQ(run.code, cli::Success) << run.errors.toStdString();
    if (checksOnHost())
        return; // no renderer under Wine
    std::vector<QImage> seals;
    for (int i = 0; i < 3; ++i)
        seals.push_back(renderAround(path(QStringLiteral("out/row%1_押印.pdf").arg(i)), 0, QPointF(60, 70), 20, 150));
    ASSERT_FALSE(seals[0].isNull());
    EXPECT_EQ(seals[0], seals[2]) << "the same seal";
    EXPECT_NE(seals[0], seals[1]) << "鈴木's seal is its own";
}

// Each approver in a run of their own, on the file the one before wrote:
// every output begins with the last one's bytes and lists the seals so far.
TEST_F(RouteTest, ThreeApproversInThreeRunsEachAfterTheLast) {
    QString previous = QStringLiteral("form.pdf");
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(kRoles[i].toStdString());
        const QString next = QStringLiteral("step%1.pdf").arg(i + 1);
        const InProcessRun run = runInProcess({"--stamp-pdf", path(previous), "--at", "field:" + kRoles[i], "--upper",
                                               kRoles[i], "--lower", kNames[i].section(' ', 0, 0), "--author", kNames[i],
                                               "-o", path(next)});
        ASSERT_EQ(run.code, cli::Success) << run.errors.toStdString();
        EXPECT_TRUE(content(next).startsWith(content(previous)));
        EXPECT_EQ(qpdfCheck(path(next)), QString());
        const auto rows = listed(next);
        expectRoute(rows, i + 1);
        if (i > 0) { // the earlier seals as they were
            EXPECT_EQ(std::vector(rows.begin(), rows.end() - 1), listed(previous));
        }
        previous = next;
    }
}

// Several places in one run, on the pages named by a list with ranges.
TEST_F(RouteTest, PagesByListAndRangeAndPlacesByTextAndMore) {
    write("five.pdf", makeDocument(5));
    const struct {
        QString pages;
        std::vector<int> stamps;
    } lists[] = {
        {"1,3-4,last", {1, 0, 1, 1, 1}},
        {"2-last", {0, 1, 1, 1, 1}},
        {"last,1,1", {1, 0, 0, 0, 1}},
        {"all", {1, 1, 1, 1, 1}},
    };
    for (const auto &l : lists) {
        SCOPED_TRACE(l.pages.toStdString());
        const InProcessRun run = runInProcess({"--stamp-pdf", path("five.pdf"), "--page", l.pages, "-o", path("out.pdf")});
        ASSERT_EQ(run.code, cli::Success) << run.errors.toStdString();
        EXPECT_EQ(stampsPerPage(path("out.pdf")), l.stamps);
    }
    for (const char *bad : {"0", "4-2", "1,,2", "last-2", "6", "2-9"}) {
        const InProcessRun run = runInProcess({"--stamp-pdf", path("five.pdf"), "--page", bad, "-o", path("bad.pdf")});
        EXPECT_EQ(run.code, cli::UsageError) << bad;
        EXPECT_TRUE(run.errors.startsWith(QStringLiteral("--page: '%1' は").arg(QLatin1String(bad)))) << run.errors.toStdString();
        EXPECT_FALSE(QFile::exists(path("bad.pdf")));
    }

    // On the word, and at two more places, in one update.
    const InProcessRun run = runInProcess({"--stamp-pdf", path("form.pdf"), "--at", "text:承認", "--at", "field:部長",
                                           "--at", "bottom-left", "-o", path("word.pdf")});
    ASSERT_EQ(run.code, cli::Success) << run.errors.toStdString();
    const auto rows = listed("word.pdf");
    ASSERT_EQ(rows.size(), 3u);
    // 承認 is the 6th and 7th characters of a 10 pt line at x 72, y 600.
    EXPECT_NEAR(rows[0][1].toDouble(), (72 + 60) * kMmPerPoint, 0.5);
    EXPECT_NEAR(rows[0][2].toDouble(), (842 - 600 - 3.5) * kMmPerPoint, 1.5);
    EXPECT_NEAR(rows[1][1].toDouble(), fieldCentre(2).x(), 0.06);
    EXPECT_NEAR(rows[2][1].toDouble(), 10 + 9, 0.06);
    EXPECT_EQ(content("word.pdf").count("startxref"), content("form.pdf").count("startxref") + 1);
}

// Every refusal says what was not found, and writes nothing.
TEST_F(RouteTest, RefusalsNameWhatWasNotFoundAndWriteNothing) {
    const struct {
        QStringList args;
        QString said;
    } cases[] = {
        {{"--at", "field:係長"}, "--at: form.pdf にフォームの欄 '係長' がありません（ある欄: 担当, 課長, 部長）"},
        {{"--at", "text:却下"}, "--at: form.pdf の 1 ページに文字 '却下' がありません"},
        {{"--at", "field:"}, "--at: 'field:' は "},
        {{"--no-date", "--no-upper", "--no-lower"}, "--stamp-pdf: 印影に日付も文字もありません（何もない印影を押すには --allow-empty）"},
        {{"--upper", "", "--lower", "", "--date-text", ""}, "--stamp-pdf: 印影に日付も文字もありません"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QStringList args{"--stamp-pdf", path("form.pdf"), "-o", path("never.pdf")};
        const InProcessRun run = runInProcess(args << c.args);
        EXPECT_EQ(run.code, cli::UsageError);
        // The messages name the file as it was given.
        EXPECT_TRUE(run.errors.startsWith(QString(c.said).replace(QStringLiteral(" form.pdf "), QLatin1Char(' ') + path("form.pdf") + QLatin1Char(' '))))
            << run.errors.toStdString();
        EXPECT_FALSE(QFile::exists(path("never.pdf")));
    }
    const InProcessRun empty = runInProcess({"--stamp-pdf", path("form.pdf"), "--no-date", "--no-upper", "--no-lower",
                                             "--allow-empty", "-o", path("empty.pdf")});
    EXPECT_EQ(empty.code, cli::Success) << empty.errors.toStdString();

    // A route of one batch fails whole: no seal of it goes in without the others.
    write("route.csv", ("pdf,field,lower\n" + path("form.pdf") + ",担当,田中\n" + path("form.pdf") + ",係長,佐藤\n" +
                        path("form.pdf") + ",部長,鈴木\n").toUtf8());
    QDir().mkpath(path("out"));
    const InProcessRun batch = runInProcess({"--batch", path("route.csv"), "--output-dir", path("out")});
    EXPECT_EQ(batch.code, cli::WriteFailed);
    EXPECT_EQ(batch.errors, QStringLiteral("line 2: pdf: 同じ PDF の line 3 を押印できないため、押印していません\n"
                                           "line 3: x, y, field, cell: %1 にフォームの欄 '係長' がありません（ある欄: 担当, 課長, 部長）\n"
                                           "line 4: pdf: 同じ PDF の line 3 を押印できないため、押印していません\n")
                                .arg(path("form.pdf")));
    EXPECT_TRUE(QDir(path("out")).isEmpty());
}

// A row of a route that cannot be read fails its whole route, as a refused
// row does. When even its PDF cannot be read (that cell, or a row too large
// to keep), any route could miss it: no PDF of the batch is stamped, while a
// seal that names no PDF is still written.
TEST_F(RouteTest, AnUnreadableRowFailsItsRoute) {
    const QByteArray form = path("form.pdf").toUtf8();
    const QByteArray same = "同じ PDF の line 3 を押印できないため、押印していません";
    const QByteArray unknown = "line 3 が読めず、どの PDF の行かわからないため、押印していません";
    const struct {
        const char *what;
        QByteArray middle, said, waiting;
    } cases[] = {
        {"a cell that is no UTF-8", form + ",係長,\xff\xfe,", "line 3: lower: utf-8 の文字として読めません", same},
        {"an output that is no UTF-8", form + ",係長,佐藤,\xff.pdf", "line 3: output: utf-8 の文字として読めません", same},
        {"a PDF that is no UTF-8", "\xff" + form + ",係長,佐藤,", "line 3: pdf: utf-8 の文字として読めません", unknown},
        {"a row too large", form + ",係長," + QByteArray(cli::CsvStream::kMaxRecordBytes + 1, 'x') + ",", "line 3: この行は印影に使える大きさを超えています",
         unknown},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(path("out")).removeRecursively();
        QDir().mkpath(path("out"));
        write("route.csv", "pdf,field,lower,output\n" + form + ",担当,田中,\n" + c.middle + "\n" + form + ",部長,鈴木,\n,,山田,alone.png\n");
        const InProcessRun batch = runInProcess({"--batch", path("route.csv"), "--encoding", "utf-8", "--output-dir", path("out")});
        EXPECT_EQ(batch.code, cli::WriteFailed);
        for (const QByteArray &said : {c.said, "line 2: pdf: " + c.waiting, "line 4: pdf: " + c.waiting})
            EXPECT_TRUE(batch.errors.contains(QString::fromUtf8(said))) << batch.errors.toStdString();
        EXPECT_EQ(QDir(path("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"alone.png"});
    }
}

// Another program's stamp is listed as not SEALDAY's, with what it says:
// a stamp that is not square with its height, and texts with tabs, line
// breaks and control characters as escapes, so that a line stays a row.
TEST_F(RouteTest, ListsOtherProgramsStampsAsTheirs) {
    write("other.pdf", pdfOfObjects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
                                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Annots [4 0 R] >>",
                                     "<< /Type /Annot /Subtype /Stamp /Rect [100 700 172 772] /T (Acrobat User) "
                                     "/M (D:20261216093000+09'00') /NM (a1b2) /Contents <FEFF627F8A8D> /Name /Approved >>",
                                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Annots [6 0 R] >>",
                                     "<< /Type /Annot /Subtype /Stamp /Rect [100 700 244 736] /T (Tab\\there\\nand\\\\back) "
                                     "/NM (c3d4) /Contents (one\\r\\ntwo\\000three\\001\\020) >>"}));
    const auto rows = listed("other.pdf");
    ASSERT_EQ(rows.size(), 2u);
    const QString inch = QString::number(72 * kMmPerPoint, 'f', 1);
    EXPECT_EQ(rows[0], (QStringList{"1", QString::number(136 * kMmPerPoint, 'f', 1), QString::number(106 * kMmPerPoint, 'f', 1),
                                    inch, inch, "Acrobat User", "2026-12-16T09:30:00+09:00", "no", "", "承認"}));
    EXPECT_EQ(rows[1], (QStringList{"2", QString::number(172 * kMmPerPoint, 'f', 1), QString::number(124 * kMmPerPoint, 'f', 1),
                                    QString::number(144 * kMmPerPoint, 'f', 1), QString::number(36 * kMmPerPoint, 'f', 1),
                                    "Tab\\there\\nand\\\\back", "", "no", "", "one\\r\\ntwo\\0three\\x01\\x10"}));
}

TEST(PrintableCells, ControlCharactersAsEscapes) {
    const struct {
        QString text, printed;
    } cases[] = {
        {"田中 花子", "田中 花子"},
        {"a\tb", "a\\tb"},
        {QStringLiteral("a\\b"), QStringLiteral("a\\\\b")},
        {"1\n2\r3", "1\\n2\\r3"},
        {QString(QChar(0)) + "x", "\\0x"},
        {QString(QChar(0x1b)) + "[31m", "\\x1b[31m"},
        {QString(QChar(0x85)), "\\x85"},
        {QString(QChar(0x2028)), "\\u2028"},
        {"承認\u3000済", "承認\u3000済"}, // an ideographic space is text
    };
    for (const auto &c : cases)
        EXPECT_EQ(cli::printableCell(c.text), c.printed) << c.text.toStdString();
}

TEST(PdfDates, AsWritersWriteThem) {
    const struct {
        const char *text;
        QDateTime when;
    } cases[] = {
        {"D:20261216093000+09'00'", QDateTime({2026, 12, 16}, {9, 30}, Qt::OffsetFromUTC, 9 * 3600)},
        {"D:20261216093000+09'00", QDateTime({2026, 12, 16}, {9, 30}, Qt::OffsetFromUTC, 9 * 3600)},
        {"D:20261216003000Z", QDateTime({2026, 12, 16}, {0, 30}, Qt::UTC)},
        {"D:20261216003000Z'", QDateTime({2026, 12, 16}, {0, 30}, Qt::UTC)},    // LibreOffice
        {"D:20261216003000Z00'00'", QDateTime({2026, 12, 16}, {0, 30}, Qt::UTC)},
        {"D:20261216003000-05'30'", QDateTime({2026, 12, 16}, {0, 30}, Qt::OffsetFromUTC, -(5 * 3600 + 1800))},
        {"D:2026", QDateTime({2026, 1, 1}, {0, 0})},
        {"20261216", QDateTime({2026, 12, 16}, {0, 0})},
        {"D:20261332", QDateTime()},
        {"yesterday", QDateTime()},
        {"", QDateTime()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pdfstamp::dateOfPdf(QString::fromLatin1(c.text)), c.when) << c.text;
}

// The seal book's seals by name: each place of one run with its own seal,
// a batch's rows by their seal column, and a seal alone as a file.
TEST_F(RouteTest, SealsOfTheSealBookByName) {
    std::vector<seal::BookSeal> book;
    for (int i = 0; i < 3; ++i)
        book.push_back({kRoles[i], kRoles[i], kNames[i].section(' ', 0, 0), 0, false, i == 2 ? 20.0 : 18.0, {}});
    book[1].strokes.push_back({QColor(255, 0, 0), 4, {QPoint(40, 60), QPoint(200, 180)}, QPoint(200, 180)});
    seal::writeSealBook(path("seals.json"), book);

    // 部長's seal (20 mm) is larger than its box (19 mm): stamped as it is.
    QStringList args{"--stamp-pdf", path("form.pdf"), "--seal-book", path("seals.json"), "--force", "-o", path("places.pdf")};
    for (const QString &role : kRoles)
        args << "--place" << QStringLiteral("1:field:%1:%1").arg(role);
    const InProcessRun run = runInProcess(args);
    ASSERT_EQ(run.code, cli::Success) << run.errors.toStdString();
    const auto rows = listed("places.pdf");
    ASSERT_EQ(rows.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(rows[size_t(i)][1].toDouble(), fieldCentre(i).x(), 0.06);
        EXPECT_EQ(rows[size_t(i)][9], QStringLiteral("日付印 %1 26.12.16 %2").arg(kRoles[i], kNames[i].section(' ', 0, 0)));
    }
    EXPECT_GT(rows[2][3].toDouble(), rows[0][3].toDouble()) << "部長's seal is its own size";
    EXPECT_GT(rows[2][4].toDouble(), rows[0][4].toDouble());
    EXPECT_EQ(content("places.pdf").count("startxref"), content("form.pdf").count("startxref") + 1);

    // The batch's seal column, and --seal as the same options would make it.
    write("route.csv", ("pdf,field,seal\n" + path("form.pdf") + ",担当,担当\n" + path("form.pdf") + ",課長,課長\n").toUtf8());
    QDir().mkpath(path("out"));
    const InProcessRun batch = runInProcess({"--batch", path("route.csv"), "--seal-book", path("seals.json"), "--output-dir", path("out")});
    ASSERT_EQ(batch.code, cli::Success) << batch.errors.toStdString();
    ASSERT_EQ(listed("out/form_押印.pdf").size(), 2u);
    EXPECT_EQ(listed("out/form_押印.pdf")[1][9], QStringLiteral("日付印 課長 26.12.16 佐藤"));
    ASSERT_EQ(runInProcess({"--seal", "担当", "--seal-book", path("seals.json"), "-o", path("book.bmp")}).code, cli::Success);
    ASSERT_EQ(runInProcess({"--upper", "担当", "--lower", "田中", "-o", path("options.bmp")}).code, cli::Success);
    EXPECT_EQ(content("book.bmp"), content("options.bmp"));
    ASSERT_EQ(runInProcess({"--seal", "課長", "--seal-book", path("seals.json"), "-o", path("signed.bmp")}).code, cli::Success);
    EXPECT_NE(content("signed.bmp"), content("book.bmp")) << "with its signature";

    const InProcessRun unknown = runInProcess({"--seal", "係長", "--seal-book", path("seals.json"), "-o", path("x.bmp")});
    EXPECT_EQ(unknown.code, cli::UsageError);
    EXPECT_TRUE(unknown.errors.startsWith(QStringLiteral("--seal: 印影帳に '係長' がありません（ある印影: 担当, 課長, 部長）")))
        << unknown.errors.toStdString();
    write("bad.json", "{}");
    const InProcessRun bad = runInProcess({"--seal", "課長", "--seal-book", path("bad.json"), "-o", path("x.bmp")});
    EXPECT_EQ(bad.code, cli::UsageError);
    EXPECT_TRUE(bad.errors.startsWith(QStringLiteral("--seal-book: 印影帳 %1 を読めません: SEALDAY の印影帳ではありません")
                                          .arg(QDir::toNativeSeparators(path("bad.json")))))
        << bad.errors.toStdString();
    EXPECT_FALSE(QFile::exists(path("x.bmp")));

    // A book's text the seal cannot take is the book's fault, not --upper's;
    // given by the option instead, it is stamped.
    seal::writeSealBook(path("long.json"), {{QStringLiteral("長い"), QString(30, QChar(u'長')), QStringLiteral("田中"), 0, false, 18, {}}});
    const InProcessRun tooLong = runInProcess({"--seal", "長い", "--seal-book", path("long.json"), "-o", path("x.bmp")});
    EXPECT_EQ(tooLong.code, cli::UsageError);
    EXPECT_TRUE(tooLong.errors.startsWith(QStringLiteral("--seal: 印影帳の '長い' の上の文字: 入力ミスですよ"))) << tooLong.errors.toStdString();
    EXPECT_FALSE(QFile::exists(path("x.bmp")));
    EXPECT_EQ(runInProcess({"--seal", "長い", "--upper", "課長", "--seal-book", path("long.json"), "-o", path("x.bmp")}).code,
              cli::Success);
    write("long.csv", "seal,output\n長い,long.bmp\n");
    const InProcessRun longRow = runInProcess({"--batch", path("long.csv"), "--seal-book", path("long.json"), "--output-dir", path("out")});
    EXPECT_TRUE(longRow.errors.contains(QStringLiteral("line 2: seal: 印影帳の '長い' の上の文字: 入力ミスですよ"))) << longRow.errors.toStdString();
}

// LibreOffice writes the fields' Japanese names as #XX escapes of their
// UTF-8 bytes (担当 is "#E6#8B#85#E5#BD#93"): they are found by the names
// the user gave them, and listed so.
TEST_F(RouteTest, ALibreOfficeFormByTheNamesItsFieldsWereGiven) {
    makeOfficeForm();
    if (HasFatalFailure())
        return;
    QByteArray csv = "pdf,field,upper,author\n";
    for (int i = 0; i < 3; ++i)
        csv += (path("office.pdf") + ',' + kRoles[i] + ',' + kRoles[i] + ',' + kNames[i] + '\n').toUtf8();
    write("route.csv", csv);
    QDir().mkpath(path("out"));
    // Its boxes are lower than the seal: refused, or, with --fit, the seals made smaller to fit them.
    const InProcessRun tooSmall = runInProcess({"--batch", path("route.csv"), "--output-dir", path("out")});
    EXPECT_EQ(tooSmall.code, cli::WriteFailed);
    EXPECT_TRUE(tooSmall.errors.startsWith(QStringLiteral("line 2: x, y, field, cell: %1 の 1 ページの欄 '担当'（").arg(path("office.pdf"))))
        << tooSmall.errors.toStdString();
    EXPECT_TRUE(tooSmall.errors.contains(QStringLiteral("は印影（直径 18.0 mm）より小さいため押せません（枠に合わせて小さくするには --fit"))) << tooSmall.errors.toStdString();
    EXPECT_TRUE(QDir(path("out")).isEmpty());
    const InProcessRun run = runInProcess({"--batch", path("route.csv"), "--fit", "--output-dir", path("out")});
    ASSERT_EQ(run.code, cli::Success) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.contains(QStringLiteral("%1: 印影の直径を 18.0 mm から ").arg(path("office.pdf")))) << run.errors.toStdString();
    EXPECT_TRUE(content("out/office_押印.pdf").startsWith(content("office.pdf")));
    EXPECT_EQ(qpdfCheck(path("out/office_押印.pdf")), QString());
    const auto rows = listed("out/office_押印.pdf");
    ASSERT_EQ(rows.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(rows[size_t(i)][1].toDouble(), 131 + 25 * i, 0.1) << kRoles[i].toStdString();
        EXPECT_NEAR(rows[size_t(i)][2].toDouble(), 33.5, 0.1);
        EXPECT_LE(rows[size_t(i)][4].toDouble(), 17 - 2 + 0.05) << "fitted, a millimetre in from each side";
        EXPECT_EQ(rows[size_t(i)][5], kNames[i]);
    }
    const InProcessRun missing = runInProcess({"--stamp-pdf", path("office.pdf"), "--at", "field:係長", "-o", path("x.pdf")});
    EXPECT_TRUE(missing.errors.contains(QStringLiteral("（ある欄: 担当, 課長, 部長）"))) << missing.errors.toStdString();
}

TEST(FieldNames, LibreOfficesEscapesDecoded) {
    EXPECT_EQ(pdfstamp::decodedFieldName(QStringLiteral("#E8#AA#B2#E9#95#B7")), QStringLiteral("課長"));
    EXPECT_EQ(pdfstamp::decodedFieldName(QStringLiteral("承認欄.#E8#AA#B2#E9#95#B7")), QStringLiteral("承認欄.課長"));
    EXPECT_EQ(pdfstamp::decodedFieldName(QStringLiteral("No#1")), QStringLiteral("No#1"));
    EXPECT_EQ(pdfstamp::decodedFieldName(QStringLiteral("#FF#FE")), QStringLiteral("#FF#FE")) << "no UTF-8: as it is";
}

namespace {

// A form without fields, only lines, as ReportLab draws it: a header row
// 担当 | 課長 | 部長 (25 x 5 mm) over empty boxes (25 x 20 mm); a box 承認
// with its word inside; a narrow label 印 with its box to its right; and a
// label 係長 over a box too small for an 18 mm seal (14 mm).
const QByteArray kDrawnForm = kTableOfBoxes +
                              "c.rect(72, 600, 70, 56); c.drawCentredString(107, 640, '承認')\n"
                              "c.rect(72, 500, 20, 56); c.drawCentredString(82, 525, '印'); c.rect(92, 500, 70, 56)\n"
                              "c.rect(300, 554, 40, 14); c.drawCentredString(320, 557, '係長'); c.rect(300, 514, 40, 40)\n"
                              "c.showPage(); c.save()\n";

// The middle of a box drawn at (x, y, width, height) in points, in mm from the top-left corner.
QPointF boxCentre(double x, double y, double width, double height) {
    return QPointF(x + width / 2, 842 - y - height / 2) * kMmPerPoint;
}

class DrawnFormTest : public RouteTest {
protected:
    void SetUp() override {
        RouteTest::SetUp(); // skips after making the forms for the Windows run
        if (HasFatalFailure())
            return;
        const QString shared = hostInputs() + QStringLiteral("/route/drawn.pdf");
        if (checksOnHost()) {
            if (!IsSkipped()) {
                ASSERT_TRUE(QFile::copy(shared, path("drawn.pdf")));
            }
            return;
        }
        if (IsSkipped() && hostInputs().isEmpty())
            return;
        write("drawn.py", kDrawnForm);
        const ToolRun made = runTool(QStringLiteral("/usr/bin/python3"), {path("drawn.py"), path("drawn.pdf")});
        ASSERT_EQ(made.code, 0) << "python3-reportlab: " << made.err.toStdString();
        if (!hostInputs().isEmpty()) {
            QFile::remove(shared);
            ASSERT_TRUE(QFile::copy(path("drawn.pdf"), shared));
        }
    }
};

} // namespace

// cell: finds the box a label names: under a header, beside a narrow
// label, or the label's own box when the seal fits it; text: still puts
// the seal on the word itself.
TEST_F(DrawnFormTest, CellsByTheirLabels) {
    const struct {
        QString at;
        QPointF centre;
    } cases[] = {
        {"cell:課長", boxCentre(425, 730, 70, 56)},
        {"cell:担当", boxCentre(355, 730, 70, 56)},
        {"cell:承認", boxCentre(72, 600, 70, 56)},
        {"cell:印", boxCentre(92, 500, 70, 56)},
        {"text:課長", QPointF(460, 842 - 789 - 3.5) * kMmPerPoint},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.at.toStdString());
        const InProcessRun run = runInProcess({"--stamp-pdf", path("drawn.pdf"), "--at", c.at, "-o", path("cell.pdf")});
        ASSERT_EQ(run.code, cli::Success) << run.errors.toStdString();
        EXPECT_EQ(run.errors, QString());
        const auto rows = listed("cell.pdf");
        ASSERT_EQ(rows.size(), 1u);
        const double tolerance = c.at.startsWith("text:") ? 1.5 : 0.5;
        EXPECT_NEAR(rows[0][1].toDouble(), c.centre.x(), tolerance);
        EXPECT_NEAR(rows[0][2].toDouble(), c.centre.y(), tolerance);
    }
    // As a place of --place, and as a batch's cell column.
    const InProcessRun placed = runInProcess({"--stamp-pdf", path("drawn.pdf"), "--place", "1:cell:部長", "-o", path("place.pdf")});
    ASSERT_EQ(placed.code, cli::Success) << placed.errors.toStdString();
    EXPECT_NEAR(listed("place.pdf").at(0)[1].toDouble(), boxCentre(495, 730, 70, 56).x(), 0.5);
    write("cells.csv", ("pdf,cell,lower\n" + path("drawn.pdf") + ",担当,田中\n" + path("drawn.pdf") + ",部長,鈴木\n").toUtf8());
    QDir().mkpath(path("out"));
    const InProcessRun batch = runInProcess({"--batch", path("cells.csv"), "--output-dir", path("out")});
    ASSERT_EQ(batch.code, cli::Success) << batch.errors.toStdString();
    const auto rows = listed("out/drawn_押印.pdf");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NEAR(rows[0][1].toDouble(), boxCentre(355, 730, 70, 56).x(), 0.5);
    EXPECT_NEAR(rows[1][1].toDouble(), boxCentre(495, 730, 70, 56).x(), 0.5);
    EXPECT_NEAR(rows[1][2].toDouble(), boxCentre(495, 730, 70, 56).y(), 0.5);

    // A word that is not there, and one with no box around it.
    const InProcessRun missing = runInProcess({"--stamp-pdf", path("drawn.pdf"), "--at", "cell:却下", "-o", path("never.pdf")});
    EXPECT_EQ(missing.code, cli::UsageError);
    EXPECT_TRUE(missing.errors.startsWith(QStringLiteral("--at: %1 の 1 ページに文字 '却下' がありません").arg(path("drawn.pdf"))))
        << missing.errors.toStdString();
    const InProcessRun unboxed = runInProcess({"--stamp-pdf", path("form.pdf"), "--at", "cell:承認", "-o", path("never.pdf")});
    EXPECT_EQ(unboxed.code, cli::UsageError);
    EXPECT_TRUE(unboxed.errors.startsWith(QStringLiteral("--at: %1 の 1 ページの文字 '承認' には、印影の入る線で囲んだ枠がありません").arg(path("form.pdf"))))
        << unboxed.errors.toStdString();
    EXPECT_FALSE(QFile::exists(path("never.pdf")));
}

// A box smaller than the seal is refused, naming both sizes, unless --fit
// (the seal made to fit it) or --force (stamped as it is); a box with a
// seal in it already is stamped, with a warning naming whose it is.
TEST_F(DrawnFormTest, ASealLargerThanItsBoxAndABoxAlreadyStamped) {
    const QStringList small{"--stamp-pdf", path("drawn.pdf"), "--at", "cell:係長"};
    const InProcessRun refused = runInProcess(QStringList(small) << "-o" << path("never.pdf"));
    EXPECT_EQ(refused.code, cli::UsageError);
    EXPECT_TRUE(refused.errors.startsWith(QStringLiteral("--at: %1 の 1 ページの「係長」の枠（").arg(path("drawn.pdf")))) << refused.errors.toStdString();
    EXPECT_TRUE(refused.errors.contains(QStringLiteral(" mm）は印影（直径 18.0 mm）より小さいため押せません（枠に合わせて小さくするには --fit、そのまま押すには --force）")))
        << refused.errors.toStdString();
    EXPECT_FALSE(QFile::exists(path("never.pdf")));

    const QPointF centre = boxCentre(300, 514, 40, 40);
    const InProcessRun fitted = runInProcess(QStringList(small) << "--fit" << "-o" << path("fitted.pdf"));
    ASSERT_EQ(fitted.code, cli::Success) << fitted.errors.toStdString();
    EXPECT_TRUE(fitted.errors.startsWith(QStringLiteral("%1: 印影の直径を 18.0 mm から ").arg(path("drawn.pdf")))) << fitted.errors.toStdString();
    auto rows = listed("fitted.pdf");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NEAR(rows[0][1].toDouble(), centre.x(), 0.5);
    EXPECT_NEAR(rows[0][2].toDouble(), centre.y(), 0.5);
    EXPECT_NEAR(rows[0][3].toDouble(), 40 * kMmPerPoint - 2, 0.5) << "the box's side less a millimetre each way";

    const InProcessRun forced = runInProcess(QStringList(small) << "--force" << "-o" << path("forced.pdf"));
    ASSERT_EQ(forced.code, cli::Success) << forced.errors.toStdString();
    EXPECT_EQ(forced.errors, QString());
    rows = listed("forced.pdf");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NEAR(rows[0][3].toDouble(), 18, 0.5);

    // Stamped again into the same box: a warning with who stamped it, and the stamp.
    const InProcessRun first = runInProcess({"--stamp-pdf", path("drawn.pdf"), "--at", "cell:課長", "--author", "田中 花子", "-o", path("once.pdf")});
    ASSERT_EQ(first.code, cli::Success) << first.errors.toStdString();
    const InProcessRun again = runInProcess({"--stamp-pdf", path("once.pdf"), "--at", "cell:課長", "-o", path("twice.pdf")});
    ASSERT_EQ(again.code, cli::Success) << again.errors.toStdString();
    EXPECT_EQ(again.errors, QStringLiteral("%1: 1 ページの「課長」の枠にはすでに 田中 花子 の印影があります\n").arg(path("once.pdf")));
    EXPECT_EQ(listed("twice.pdf").size(), 2u);
    const InProcessRun elsewhere = runInProcess({"--stamp-pdf", path("once.pdf"), "--at", "cell:部長", "-o", path("other.pdf")});
    ASSERT_EQ(elsewhere.code, cli::Success) << elsewhere.errors.toStdString();
    EXPECT_EQ(elsewhere.errors, QString()) << "another box holds no seal";
}

// --place's last part that names no seal of the book is said to be
// missing from the book, not taken for a field's or a place's part.
TEST_F(RouteTest, APlaceWithASealTheBookLacksSaysSo) {
    seal::writeSealBook(path("seals.json"), {{QStringLiteral("部長"), QStringLiteral("部長"), QStringLiteral("鈴木"), 0, false, 18, {}}});
    for (const char *place : {"1:field:部長:社長", "1:150,40:社長", "1:text:承認:社長"}) {
        SCOPED_TRACE(place);
        const InProcessRun run = runInProcess({"--stamp-pdf", path("form.pdf"), "--seal-book", path("seals.json"), "--place",
                                               QString::fromUtf8(place), "-o", path("never.pdf")});
        EXPECT_EQ(run.code, cli::UsageError);
        EXPECT_TRUE(run.errors.startsWith(QStringLiteral("--place: 印影帳に '社長' がありません（ある印影: 部長）"))) << run.errors.toStdString();
        EXPECT_FALSE(QFile::exists(path("never.pdf")));
    }
    const InProcessRun known = runInProcess({"--stamp-pdf", path("form.pdf"), "--seal-book", path("seals.json"), "--place",
                                             "1:field:部長:部長", "-o", path("known.pdf")});
    EXPECT_EQ(known.code, cli::Success) << known.errors.toStdString();
}

// A copy stamped before is the default output of its next stamp: the name
// says 押印 once, and the update is appended to it in place; a refused
// stamp leaves it as it was.
TEST_F(RouteTest, AStampedCopyTakesTheNextSealsItself) {
    const struct {
        const char *input, *output;
    } names[] = {{"稟議書.pdf", "稟議書_押印.pdf"}, {"稟議書_押印.pdf", "稟議書_押印.pdf"}, {"押印.pdf", "押印_押印.pdf"},
                 {"a_押印.PDF", "a_押印.PDF"}, {"a_押印.pdf.txt", "a_押印.pdf_押印.pdf"}};
    for (const auto &n : names)
        EXPECT_EQ(QFileInfo(pdfstamp::stampedCopyPath(path(QString::fromUtf8(n.input)))).fileName(), QString::fromUtf8(n.output)) << n.input;

    QFile::copy(path("form.pdf"), path("稟議書.pdf"));
    ASSERT_EQ(runInProcess({"--stamp-pdf", path("稟議書.pdf"), "--at", "field:担当", "--lower", "田中"}).code, cli::Success);
    const QByteArray once = content("稟議書_押印.pdf");
    ASSERT_FALSE(once.isEmpty());
    const InProcessRun again = runInProcess({"--stamp-pdf", path("稟議書_押印.pdf"), "--at", "field:課長", "--lower", "佐藤"});
    ASSERT_EQ(again.code, cli::Success) << again.errors.toStdString();
    EXPECT_FALSE(QFile::exists(path("稟議書_押印_押印.pdf")));
    const QByteArray twice = content("稟議書_押印.pdf");
    EXPECT_TRUE(twice.startsWith(once)) << "appended in place";
    EXPECT_EQ(twice.count("startxref"), once.count("startxref") + 1);
    EXPECT_EQ(qpdfCheck(path("稟議書_押印.pdf")), QString());
    EXPECT_EQ(listed("稟議書_押印.pdf").size(), 2u);
    const InProcessRun refused = runInProcess({"--stamp-pdf", path("稟議書_押印.pdf"), "--at", "field:係長"});
    EXPECT_EQ(refused.code, cli::UsageError);
    EXPECT_EQ(content("稟議書_押印.pdf"), twice);

}

#ifdef SEALDAY_PDF_SIGNING
namespace {

class SignedRouteTest : public signingtests::SigningTest {
protected:
    // The file with its last startxref naming no section: qpdf reads it only by repairing it.
    QByteArray damaged(const QByteArray &bytes) {
        QByteArray copy = bytes;
        const qsizetype at = copy.lastIndexOf("startxref") + 9;
        qsizetype digits = at;
        while (digits < copy.size() && !std::isdigit(static_cast<unsigned char>(copy[digits])))
            ++digits;
        copy[digits] = copy[digits] == '9' ? '1' : char(copy[digits] + 1);
        return copy;
    }
};

} // namespace

// A signed seal is listed with its stamps: its signer and verdict, as
// --verify words them.
TEST_F(SignedRouteTest, SignedSealsAreListedWithTheirSignatures) {
    ASSERT_EQ(runInProcess({"--stamp-pdf", path("form.pdf"), "--at", "40,40", "--author", "田中 花子", "-o", path("one.pdf")}).code, cli::Success);
    const InProcessRun signedRun = sign("one.pdf", "signed.pdf", "me.p12", "secret\n", {"--at", "100,40", "--author", "佐藤 一郎"});
    ASSERT_EQ(signedRun.code, cli::Success) << signedRun.errors.toStdString();
    const InProcessRun run = runInProcess({"--list-stamps", path("signed.pdf")});
    ASSERT_EQ(run.code, cli::Success) << run.errors.toStdString();
    const QStringList lines = run.said.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3) << run.said.toStdString();
    const QStringList stamp = lines[1].split('\t'), sealed = lines[2].split('\t');
    ASSERT_EQ(stamp.size(), 10);
    ASSERT_EQ(sealed.size(), 10);
    EXPECT_EQ(stamp[5], QStringLiteral("田中 花子"));
    EXPECT_EQ(stamp[8], QString());
    EXPECT_NEAR(sealed[1].toDouble(), 100, 0.06);
    EXPECT_EQ(sealed[7], QStringLiteral("yes"));
    // Nothing vouches for the test CA here: the verdict --verify gives without --trust.
    EXPECT_EQ(sealed[8], QStringLiteral("O=テスト,CN=佐藤 一郎（要確認）"));
}

// Bytes after the end are no damage: a signed file padded with 4 KB of
// NULs takes its stamp as an update, and its signature holds.
TEST_F(SignedRouteTest, TrailingNulsAfterASignatureNeedNoRepair) {
    ASSERT_EQ(sign("form.pdf", "signed.pdf").code, cli::Success);
    write("padded.pdf", content("signed.pdf") + QByteArray(4096, '\0'));
    const InProcessRun run = runInProcess({"--stamp-pdf", path("padded.pdf"), "--at", "100,200", "-o", path("out.pdf")});
    ASSERT_EQ(run.code, cli::Success) << run.errors.toStdString();
    EXPECT_EQ(run.errors, QString()) << "no repaired copy";
    EXPECT_TRUE(content("out.pdf").startsWith(content("padded.pdf")));
    const InProcessRun verified = runInProcess({"--verify", path("out.pdf"), "--trust", path("ca.pem")});
    EXPECT_NE(verified.code, cli::SignatureBroken) << verified.said.toStdString();
    EXPECT_TRUE(verified.said.contains(QStringLiteral("署名: 正しい"))) << verified.said.toStdString();
}

// A damaged file's refusals come before anything is said, once: a signed
// one's repaired copy would break its signatures (only with --force), a
// repaired copy is never signed, nor written over the original.
TEST_F(SignedRouteTest, RepairSaysTheRealFaultOnce) {
    ASSERT_EQ(sign("form.pdf", "signed.pdf").code, cli::Success);
    write("broken-signed.pdf", damaged(content("signed.pdf")));
    write("broken.pdf", damaged(content("form.pdf")));
    write("broken_押印.pdf", damaged(content("form.pdf")));
    const struct {
        const char *what;
        QStringList args;
        QString said;
    } cases[] = {
        {"a signed file", {"--stamp-pdf", path("broken-signed.pdf"), "--repair", "-o", path("never.pdf")},
         QStringLiteral("--repair: PDF %1 の署名は修復した写しでは無効になります（それでも修復した写しに押印するには --force）\n").arg(path("broken-signed.pdf"))},
        {"signing", {"--stamp-pdf", path("broken.pdf"), "--repair", "--sign", path("me.p12"), "-o", path("never.pdf")},
         QStringLiteral("--sign: PDF %1 は壊れているため、署名できません\n").arg(path("broken.pdf"))},
        {"in place", {"--stamp-pdf", path("broken_押印.pdf"), "--repair"},
         QStringLiteral("--repair: PDF %1 は壊れているため、元のファイルには押印を書き加えられません。修復した写しは別の名前に（-o で指定）\n")
             .arg(path("broken_押印.pdf"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray before = content("broken_押印.pdf");
        const InProcessRun run = runWithInput(c.args, "secret\n");
        EXPECT_EQ(run.code, cli::UsageError);
        EXPECT_EQ(run.errors, c.said);
        EXPECT_FALSE(QFile::exists(path("never.pdf")));
        EXPECT_EQ(content("broken_押印.pdf"), before);
    }
    const InProcessRun forced = runInProcess({"--stamp-pdf", path("broken-signed.pdf"), "--repair", "--force", "-o", path("copy.pdf")});
    ASSERT_EQ(forced.code, cli::Success) << forced.errors.toStdString();
    // Said once it is written; its signature, whose bytes the damage changed, is said to be broken.
    EXPECT_TRUE(forced.errors.endsWith(QStringLiteral("%1: PDF が壊れていたため、修復した写しに押印しました\n").arg(path("broken-signed.pdf"))))
        << forced.errors.toStdString();
    EXPECT_EQ(qpdfCheck(path("copy.pdf")), QString());
}

// A signature broken before this stamp: stamped over, and said by name.
TEST_F(SignedRouteTest, StampingOverABrokenSignatureSaysSo) {
    ASSERT_EQ(sign("form.pdf", "signed.pdf").code, cli::Success);
    QByteArray bytes = content("signed.pdf");
    ASSERT_TRUE(bytes.startsWith("%PDF-1."));
    bytes[7] = bytes[7] == '4' ? '5' : '4'; // inside what the signature covers
    write("tampered.pdf", bytes);
    const InProcessRun verified = runInProcess({"--verify", path("tampered.pdf"), "--trust", path("ca.pem")});
    ASSERT_EQ(verified.code, cli::SignatureBroken) << verified.said.toStdString();
    const QString field = verified.said.section(QStringLiteral("署名 1: "), 1).section(QLatin1Char('\n'), 0, 0).section(QStringLiteral("（"), 0, 0);
    const InProcessRun run = runInProcess({"--stamp-pdf", path("tampered.pdf"), "--at", "100,200", "-o", path("out.pdf")});
    ASSERT_EQ(run.code, cli::Success) << run.errors.toStdString();
    EXPECT_EQ(run.errors, QStringLiteral("%1: 署名 '%2'（O=テスト,CN=佐藤 一郎）はすでに無効です（署名が壊れています）\n").arg(path("tampered.pdf"), field));
    EXPECT_TRUE(content("out.pdf").startsWith(bytes));
}

// A route of two signed seals written over its own input (a stamped copy):
// the input's bytes first, both signatures holding, one file.
TEST_F(SignedRouteTest, ARouteOverItsOwnInput) {
    QFile::copy(path("form.pdf"), path("r_押印.pdf"));
    const QByteArray before = content("r_押印.pdf");
    const InProcessRun run = runWithInput({"--stamp-pdf", path("r_押印.pdf"), "--sign", path("me.p12"), "--place", "1:60,70", "--place", "1:120,70"},
                                          "secret\n");
    ASSERT_EQ(run.code, cli::Success) << run.errors.toStdString();
    EXPECT_TRUE(content("r_押印.pdf").startsWith(before));
    EXPECT_EQ(QDir(dir.path()).entryList({"r_*"}), QStringList{"r_押印.pdf"});
    const InProcessRun verified = runInProcess({"--verify", path("r_押印.pdf"), "--trust", path("ca.pem")});
    EXPECT_NE(verified.code, cli::SignatureBroken) << verified.said.toStdString();
    EXPECT_EQ(verified.said.count(QStringLiteral("署名: 正しい")), 2) << verified.said.toStdString();
}

// A batch logs in to a token once, whatever its rows and routes: each
// opening of the key is a worker and a login of its own (pkcs11-spy
// between the worker and SoftHSM2 counts them), and a wrong PIN is tried
// once, each row refused with it in its turn: a card locks after a few.
TEST_F(SignedRouteTest, ABatchLogsInToItsTokenOnce) {
    if (checksOnHost())
        GTEST_SKIP() << "no PKCS#11 in the Windows build";
    const QString softhsm = QStringLiteral("/usr/lib/softhsm/libsofthsm2.so");
    const QFileInfoList spies = QDir(QStringLiteral("/usr/lib")).entryInfoList({QStringLiteral("*-linux-gnu")}, QDir::Dirs);
    QString spy;
    for (const QFileInfo &folder : spies)
        if (QFileInfo::exists(folder.filePath() + QStringLiteral("/pkcs11-spy.so")))
            spy = folder.filePath() + QStringLiteral("/pkcs11-spy.so");
    if (!QFileInfo::exists(softhsm) || spy.isEmpty() || tool("softhsm2-util").isEmpty() || tool("pkcs11-tool").isEmpty())
        FAIL() << "softhsm2 and opensc are not installed (the test command installs them)";
    QDir().mkpath(path("tokens"));
    write("softhsm2.conf", ("directories.tokendir = " + path("tokens") + "\nobjectstore.backend = file\nlog.level = ERROR\n").toUtf8());
    const ScopedEnvironment conf("SOFTHSM2_CONF", path("softhsm2.conf").toLocal8Bit());
    const ScopedEnvironment real("PKCS11SPY", softhsm.toLocal8Bit());
    const ScopedEnvironment log("PKCS11SPY_OUTPUT", path("spy.log").toLocal8Bit());
    const auto mustTool = [&](const char *name, const QStringList &args) {
        const ToolRun r = runTool(tool(name), args);
        ASSERT_EQ(r.code, 0) << name << " " << args.join(' ').toStdString() << ": " << r.err.toStdString();
    };
    mustRun({"pkcs8", "-topk8", "-nocrypt", "-in", path("me.key"), "-out", path("me.p8")});
    mustRun({"x509", "-in", path("me.pem"), "-outform", "DER", "-out", path("me.der")});
    mustTool("softhsm2-util", {"--init-token", "--free", "--label", "sealday", "--pin", "1234", "--so-pin", "5678"});
    mustTool("softhsm2-util", {"--import", path("me.p8"), "--token", "sealday", "--label", "me", "--id", "01", "--pin", "1234"});
    mustTool("pkcs11-tool", {"--module", softhsm, "--token-label", "sealday", "--login", "--pin", "1234", "--write-object",
                             path("me.der"), "--type", "cert", "--id", "01", "--label", "me"});
    const QString token = QStringLiteral("pkcs11:%1;token=sealday").arg(spy), form = path("form.pdf");
    // Two PDFs of a row each, and a route of two signed rows.
    write("token.csv", QStringLiteral("pdf,x,y,sign,output\n%1,40,40,%2,a.pdf\n%1,40,40,%2,b.pdf\n%1,40,40,%2,r.pdf\n%1,100,40,%2,r.pdf\n")
                           .arg(form, token)
                           .toUtf8());
    const auto logins = [&] {
        const qsizetype n = content("spy.log").count(": C_Login\n");
        QFile::remove(path("spy.log"));
        return n;
    };
    const struct {
        const char *pin;
        int code;
        QStringList said;
    } cases[] = {
        {"1234\n", cli::Success, {}},
        {"0000\n", cli::WriteFailed,
         {QStringLiteral("line 2: sign: トークンの PIN が違います"), QStringLiteral("line 3: sign: トークンの PIN が違います"),
          QStringLiteral("line 4: sign: トークンの PIN が違います"), QStringLiteral("line 5: pdf: 同じ PDF の line 4 を押印できないため")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pin);
        QDir(path("out")).removeRecursively();
        QDir().mkpath(path("out"));
        QFile::remove(path("spy.log"));
        const InProcessRun run = runWithInput({"--batch", path("token.csv"), "--output-dir", path("out")}, c.pin);
        EXPECT_EQ(run.code, c.code) << run.errors.toStdString();
        for (const QString &line : c.said)
            EXPECT_TRUE(run.errors.contains(line)) << run.errors.toStdString();
        EXPECT_EQ(logins(), 1) << run.errors.toStdString();
        if (c.code == cli::Success) {
            const InProcessRun verified = runInProcess({"--verify", path("out/r.pdf"), "--trust", path("ca.pem")});
            EXPECT_EQ(verified.said.count(QStringLiteral("署名: 正しい")), 2) << verified.said.toStdString();
        }
    }
}

#ifndef Q_OS_WIN
// A signed route takes the place of a file that was there as one write
// would: its permissions kept, a link written through to its file, a
// read-only file refused and kept byte for byte; nothing left beside it.
TEST_F(SignedRouteTest, ARouteTakesTheOutputsPlaceAsOneWriteWould) {
    const QByteArray old(300, 'o');
    QDir().mkpath(path("out"));
    QDir().mkpath(path("elsewhere"));
    const struct {
        const char *name;
        QFileDevice::Permissions permissions; // none: a link to elsewhere/real.pdf
        bool refused;
    } cases[] = {
        {"kept.pdf", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup, false},
        {"link.pdf", {}, false},
        {"readonly.pdf", QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString output = path(QStringLiteral("out/") + QLatin1String(c.name));
        const QString written = c.permissions ? output : path("elsewhere/real.pdf");
        write(c.permissions ? QStringLiteral("out/") + QLatin1String(c.name) : QStringLiteral("elsewhere/real.pdf"), old);
        QFile::setPermissions(written, c.permissions ? c.permissions : QFile::ReadOwner | QFile::WriteOwner);
        if (!c.permissions) {
            ASSERT_TRUE(QFile::link(written, output));
        }
        const InProcessRun run = runWithInput({"--stamp-pdf", path("form.pdf"), "--sign", path("me.p12"), "--place", "1:60,70",
                                               "--place", "1:120,70", "-o", output}, "secret\n");
        const QByteArray after = [&] {
            QFile file(written);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        if (c.refused) {
            EXPECT_EQ(run.code, cli::WriteFailed) << run.errors.toStdString();
            EXPECT_EQ(after, old);
        } else {
            ASSERT_EQ(run.code, cli::Success) << run.errors.toStdString();
            EXPECT_TRUE(after.startsWith(content("form.pdf")));
            EXPECT_EQ(after.count("startxref"), content("form.pdf").count("startxref") + 2);
        }
        EXPECT_EQ(QFileInfo(output).isSymLink(), !c.permissions);
        constexpr QFileDevice::Permissions userBits = QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
        EXPECT_EQ(QFileInfo(written).permissions() & ~userBits, c.permissions ? c.permissions : QFile::ReadOwner | QFile::WriteOwner);
        EXPECT_EQ(QDir(path("out")).entryList({"*"}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System).filter(".sealday"),
                  QStringList()) << "nothing left beside it";
        QFile::setPermissions(written, QFile::ReadOwner | QFile::WriteOwner);
    }
}
#endif
#endif
