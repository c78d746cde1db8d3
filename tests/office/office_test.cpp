/*
 * Stamps workbooks, Word documents and an OpenDocument text through the command line run inside
 * the test process, then checks the results from outside. A Python script makes the base documents
 * and reports on a stamped package as JSON: the zip's entries, the pictures with their anchors
 * and, from a rendered page, where red and green ink lies. The fixture makes the documents once
 * per suite and copies them for each test, so a test can rewrite its own files. The last tests
 * call the XML layer directly: what marks a picture as a seal, and edits that leave other bytes
 * alone.
 */
#include "inprocesscli.h"
#include "testsupport.h"

#include "office/placement.h"
#include "office/xmlpart.h"
#include "seal/geometry.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>

#include <cmath>
#include <memory>

// --stamp-office on workbooks and documents that openpyxl and python-docx
// make (Japanese sheet names and texts, a merged cell, two sheets, a picture
// already there), checked by those readers and by LibreOffice's rendering.
namespace {

const QString kScript = QStringLiteral(SEALDAY_SOURCE_DIR "/tests/office/office_documents.py");
// The ring of an 18 mm seal; the picture is the whole PNG around it.
const qint64 kPictureEmu = std::llround(seal::pictureSideMm(18) * 36000);

// The result of one outside program. A code of -1 means there is no exit code to go by: the
// program did not start, ran out of time or crashed. After the first two, err holds a sentence of
// our own instead of the program's output.
struct ToolRun {
    int code = -1;
    QByteArray out;
    QString err;
};

ToolRun runTool(const QString &program, const QStringList &args) {
    QProcess process;
    process.start(program, args);
    // Three minutes, since a first LibreOffice start has to build its profile. waitForFinished
    // also returns false when the program could not be started, so a missing tool ends up here
    // too, with the same message.
    if (!process.waitForFinished(180000)) {
        process.kill();
        // Waits for the killed process to be gone before the QProcess is destroyed, which must not
        // happen while it still runs.
        process.waitForFinished();
        return {-1, {}, QStringLiteral("%1 did not finish").arg(program)};
    }
    // exitCode() means something only after a normal exit, so a crash is turned into -1 and cannot
    // pass for a success.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            QString::fromUtf8(process.readAllStandardError())};
}

// Debian's Python, which has openpyxl and python-docx, before any other on the path.
QString python() {
    const QString debian = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    return debian.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("python3")) : debian;
}

// Runs the helper script and reads its standard output as one JSON object. A failing script is
// recorded without stopping the test, and the object is then usually empty: lookups in it give
// undefined values, so callers assert on a size or a flag before they index into an array.
QJsonObject script(const QStringList &args) {
    const ToolRun run = runTool(python(), QStringList{kScript} + args);
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    return QJsonDocument::fromJson(run.out).object();
}

// A value that is absent or no array gives an empty list, so emptiness alone does not show that
// the script reported anything. Check another key first, as expectOnlySealParts does with "opens".
QStringList strings(const QJsonValue &array) {
    QStringList list;
    for (const QJsonValue &v : array.toArray())
        list << v.toString();
    return list;
}

// A file that cannot be opened reads as empty, the same as an empty file; comparing two contents
// therefore says nothing about whether the files exist.
QByteArray fileContent(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The workbook and the document, made once for every test.
class OfficeStampTest : public ::testing::Test, protected TestFolder {
protected:
    // googletest calls this once per test suite, and every fixture class derived from this one is
    // a suite of its own. The documents are thus made again for WorkbookPlaces and for Refusals,
    // after the suite before has dropped its folder.
    static void SetUpTestSuite() {
        s_made = std::make_unique<QTemporaryDir>();
        const ToolRun made = runTool(python(), {kScript, QStringLiteral("make"), s_made->path()});
        // Kept instead of asserted here, so that SetUp can fail each test with the reason, and can
        // still skip first where the font is missing.
        s_makeError = made.code == 0 ? QString() : QStringLiteral("making the documents: ") + made.err;
    }
    static void TearDownTestSuite() { s_made.reset(); }

    void SetUp() override {
        // The font is looked for before the documents: without it the test counts as skipped,
        // while a failure to make the documents counts as failed.
        if (!QFontDatabase::hasFamily(QStringLiteral("IPAPGothic")))
            GTEST_SKIP() << "fonts-ipafont-gothic is not installed";
        ASSERT_TRUE(s_makeError.isEmpty()) << s_makeError.toStdString() << " (the test command installs python3-openpyxl and python3-docx)";
        // Each test works on copies, because some runs write into their input. QFile::copy does
        // not overwrite, so a file of the same name already in the test's folder would fail here.
        for (const char *name : {"form.xlsx", "form.docx", "shared.xlsx"})
            ASSERT_TRUE(QFile::copy(s_made->filePath(QLatin1String(name)), path(QLatin1String(name))));
    }

    // Runs the command line and leaves its messages in errors, which the next run overwrites. Read
    // errors before calling run again.
    int run(const QStringList &args) {
        const InProcessRun ran = runInProcess(args);
        errors = ran.errors;
        return ran.code;
    }

    // What the reader and the zip say of `stamped`, against the document it came from.
    QJsonObject check(const QString &original, const QString &stamped) {
        // Both names are relative to the test's folder. The original has to be a file that was not
        // stamped itself, or the comparison would find no difference.
        return script({QStringLiteral("check"), path(original), path(stamped)});
    }

    // The path of the untouched document in the suite's folder, to compare with the test's copy.
    // It dereferences s_made, so it works only between SetUpTestSuite and TearDownTestSuite.
    static QString made(const char *name) { return s_made->filePath(QLatin1String(name)); }

    QString errors;

private:
    // Static because the documents outlive the single test: googletest builds a new fixture object
    // for each one. Resetting the pointer deletes the folder with its files.
    static inline std::unique_ptr<QTemporaryDir> s_made;
    static inline QString s_makeError;
};

// The parts a seal may change or add; every other entry keeps its bytes.
void expectOnlySealParts(const QJsonObject &checked, const QStringList &mayChange, const QString &addedPattern) {
    ASSERT_TRUE(checked.value(QStringLiteral("opens")).toObject().value(QStringLiteral("ok")).toBool())
        << QJsonDocument(checked.value(QStringLiteral("opens")).toObject()).toJson().toStdString();
    for (const QString &changed : strings(checked.value(QStringLiteral("changed"))))
        EXPECT_TRUE(mayChange.contains(changed)) << changed.toStdString() << " changed";
    // hasMatch() is true for a match anywhere in the name, so a pattern has to carry its own ^ and
    // $ to cover the whole entry name.
    const QRegularExpression added(addedPattern);
    for (const QString &name : strings(checked.value(QStringLiteral("added"))))
        EXPECT_TRUE(added.match(name).hasMatch()) << name.toStdString() << " added";
    EXPECT_TRUE(strings(checked.value(QStringLiteral("missing"))).isEmpty());
    EXPECT_TRUE(checked.value(QStringLiteral("order_kept")).toBool());
    // Null stands for a zip without a damaged entry. A key the script did not report is undefined,
    // not null, and so fails as well.
    EXPECT_TRUE(checked.value(QStringLiteral("test")).isNull()) << "a CRC does not match";
}

// Picks the seals by the start of their name, which keeps the picture that the document had from
// the beginning out of the count. The order is the one in which the script reports the pictures.
std::vector<QJsonObject> sealPictures(const QJsonObject &checked) {
    std::vector<QJsonObject> seals;
    for (const QJsonValue &v : checked.value(QStringLiteral("pictures")).toArray())
        if (v.toObject().value(QStringLiteral("name")).toString().startsWith(QStringLiteral("日付印")))
            seals.push_back(v.toObject());
    return seals;
}

// Parts that were in form.xlsx before and may differ afterwards. drawing2.xml is left out on
// purpose: the second sheet has no drawing until a seal makes one, so that part may be added but
// not changed. Relationship parts stand here and in the pattern below, since a sheet may have one
// already or get its first.
const QStringList kWorkbookParts = {"[Content_Types].xml", "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml",
                                    "xl/worksheets/_rels/sheet1.xml.rels", "xl/worksheets/_rels/sheet2.xml.rels",
                                    "xl/drawings/drawing1.xml", "xl/drawings/_rels/drawing1.xml.rels"};
const QString kWorkbookAdded = QStringLiteral("^(xl/media/sealday\\d+\\.png|xl/drawings/drawing\\d+\\.xml|"
                                              "xl/drawings/_rels/drawing\\d+\\.xml\\.rels|xl/worksheets/_rels/sheet\\d+\\.xml\\.rels)$");

// Where each place puts the picture's top-left corner: the column and row
// (from 0) and the EMU into them, for Excel's default grid (64 by 20 pixels)
// with column C 20 characters wide (140 pixels) and row 3 40 points high.
struct CellCase {
    // The value for --at, with its "cell:" or "text:" in front. It also serves as the printed name
    // of the case.
    const char *place;
    const char *drawing; // the sheet's drawing part
    int column;
    // Offsets are in EMU, 9525 to a pixel at 96 dpi and 36000 to a millimetre. They count from the
    // edge of the column or row above, not from the sheet's corner.
    qint64 columnOffset;
    int row;
    qint64 rowOffset;
};

// googletest finds this by the type of its argument, so it has to stay in the type's namespace.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const CellCase &c, std::ostream *os) { *os << c.place; }

class WorkbookPlaces : public OfficeStampTest, public ::testing::WithParamInterface<CellCase> {};

// Each case stamps a fresh form.xlsx without -o, so the seal goes into a copy named after the
// input with _押印 before the suffix. The anchor is then compared with a position worked out by hand
// in the table below, not with the program's own arithmetic.
TEST_P(WorkbookPlaces, CentresTheSealOnTheCellOrItsMergedRange) {
    const CellCase &c = GetParam();
    ASSERT_EQ(run({"--stamp-office", path("form.xlsx"), "--at", QString::fromUtf8(c.place), "--upper", "経理", "--lower",
                   "山田", "--author", "佐藤 花子"}),
              0)
        << errors.toStdString();
    EXPECT_EQ(fileContent(path("form.xlsx")), fileContent(made("form.xlsx"))) << "the input was changed";
    const QJsonObject checked = check("form.xlsx", "form_押印.xlsx");
    expectOnlySealParts(checked, kWorkbookParts, kWorkbookAdded);
    const std::vector<QJsonObject> seals = sealPictures(checked);
    ASSERT_EQ(seals.size(), 1u);
    const QJsonObject &seal = seals.front();
    EXPECT_EQ(seal.value("part").toString(), QLatin1String(c.drawing));
    EXPECT_EQ(seal.value("anchor").toString(), QStringLiteral("oneCellAnchor"));
    const QJsonArray from = seal.value("from").toArray();
    EXPECT_EQ(from.at(0).toInt(), c.column);
    // One EMU of play, because halving the picture's side may round to either neighbour. One EMU
    // is 1/9525 of a pixel.
    EXPECT_NEAR(from.at(1).toDouble(), double(c.columnOffset), 1);
    EXPECT_EQ(from.at(2).toInt(), c.row);
    EXPECT_NEAR(from.at(3).toDouble(), double(c.rowOffset), 1);
    EXPECT_EQ(qint64(seal.value("cx").toDouble()), kPictureEmu);
    EXPECT_EQ(qint64(seal.value("cy").toDouble()), kPictureEmu);
    EXPECT_EQ(seal.value("name").toString(), QStringLiteral("日付印 経理 26.12.16 山田"));
    EXPECT_TRUE(seal.value("descr").toString().contains(QStringLiteral("佐藤 花子")));
    // The picture already on the first sheet is still there and still one.
    EXPECT_EQ(checked.value("opens").toObject().value("images").toObject().value(QStringLiteral("売上 表")).toInt(),
              QLatin1String(c.drawing) == QLatin1String("xl/drawings/drawing1.xml") ? 2 : 1);
}

// The seal's centre is the cell's: C3 spans 128-268 px across (centre 198 px
// = 1,885,950 EMU) and 40-93.33 px down (rows of 20 px, then 40 pt).
// 承認 stands in B2, merged over B2:C4 (64-192 px, 20-80 px).
INSTANTIATE_TEST_SUITE_P(
    Places, WorkbookPlaces,
    ::testing::Values(CellCase{"cell:'売上 表'!C3", "xl/drawings/drawing1.xml", 2, 1885950 - kPictureEmu / 2 - 1219200, 1,
                               635000 - kPictureEmu / 2 - 190500},
                      CellCase{"cell:c3", "xl/drawings/drawing1.xml", 2, 1885950 - kPictureEmu / 2 - 1219200, 1,
                               635000 - kPictureEmu / 2 - 190500},
                      CellCase{"text:承認", "xl/drawings/drawing2.xml", 1, 1219200 - kPictureEmu / 2 - 609600, 0,
                               476250 - kPictureEmu / 2},
                      CellCase{"cell:承認欄!C4", "xl/drawings/drawing2.xml", 1, 1219200 - kPictureEmu / 2 - 609600, 0,
                               476250 - kPictureEmu / 2}));

// As Excel writes a sheet: the text in the shared strings, split into runs
// with a reading, and elements after the place of the drawing.
TEST_F(OfficeStampTest, FindsSharedRichTextAndPutsTheDrawingInItsPlace) {
    ASSERT_EQ(run({"--stamp-office", path("shared.xlsx"), "--at", "text:承認"}), 0) << errors.toStdString();
    const QJsonObject checked = check("shared.xlsx", "shared_押印.xlsx");
    // Shorter than kWorkbookParts: this sheet starts without a drawing or relationships, so those
    // parts may be added here but not changed.
    expectOnlySealParts(checked, {"[Content_Types].xml", "xl/worksheets/sheet1.xml"}, kWorkbookAdded);
    const std::vector<QJsonObject> seals = sealPictures(checked);
    ASSERT_EQ(seals.size(), 1u);
    // B2's centre is 96 px across, 30 px down: the seal reaches into column
    // A, and would stick out above the sheet, so it starts at its top.
    const QJsonArray from = seals.front().value("from").toArray();
    EXPECT_EQ(from.at(0).toInt(), 0);
    // 96 px is the middle of column B, which spans 64 to 128 px. Half a picture is more than 34
    // px, so its left edge falls before 64 px and the anchor counts from column A, with nothing to
    // take off.
    EXPECT_NEAR(from.at(1).toDouble(), double(96 * 9525 - kPictureEmu / 2), 1);
    EXPECT_EQ(from.at(2).toInt(), 0);
    EXPECT_EQ(from.at(3).toInt(), 0);
    const QStringList children = strings(checked.value("sheet_children").toObject().value("xl/worksheets/sheet1.xml"));
    // The schema fixes the order of a worksheet's children, and Excel reports a file as damaged
    // when it is broken. The drawing has to stand after pageMargins and before tableParts, so
    // adding it as the last child would not do.
    EXPECT_EQ(children, (QStringList{"dimension", "sheetFormatPr", "sheetData", "pageMargins", "drawing", "tableParts"}));
}

TEST_F(OfficeStampTest, SeveralPlacesInOneRunShareOnePicture) {
    // Two places lie on the second sheet and one on the first, so the one image file has to be
    // reached from two different drawing parts.
    ASSERT_EQ(run({"--stamp-office", path("form.xlsx"), "--at", "cell:'売上 表'!C3", "--at", "text:承認", "--at", "cell:承認欄!D2",
                   "-o", path("out.xlsx")}),
              0)
        << errors.toStdString();
    const QJsonObject checked = check("form.xlsx", "out.xlsx");
    expectOnlySealParts(checked, kWorkbookParts, kWorkbookAdded);
    EXPECT_EQ(sealPictures(checked).size(), 3u);
    QStringList media;
    for (const QString &name : strings(checked.value("added")))
        if (name.startsWith(QLatin1String("xl/media/")))
            media << name;
    EXPECT_EQ(media.size(), 1) << media.join(", ").toStdString();
    // Stamped again, the copy keeps its name and takes the next seal itself.
    ASSERT_TRUE(QFile::rename(path("out.xlsx"), path("out_押印.xlsx")));
    ASSERT_EQ(run({"--stamp-office", path("out_押印.xlsx"), "--at", "text:課長"}), 0) << errors.toStdString();
    EXPECT_FALSE(QFile::exists(path("out_押印_押印.xlsx")));
    // Still compared with the first form.xlsx, so the count holds both runs: three seals and one
    // more.
    EXPECT_EQ(sealPictures(check("form.xlsx", "out_押印.xlsx")).size(), 4u);
}

TEST_F(OfficeStampTest, DocumentGetsFloatingPicturesInFrontOfTheText) {
    // 承認 in a table cell; 経理部 確認 across two runs of one paragraph.
    ASSERT_EQ(run({"--stamp-office", path("form.docx"), "--at", "text:承認", "--at", "text:経理部 確認", "--author", "佐藤"}), 0)
        << errors.toStdString();
    EXPECT_EQ(fileContent(path("form.docx")), fileContent(made("form.docx")));
    const QJsonObject checked = check("form.docx", "form_押印.docx");
    expectOnlySealParts(checked, {"word/document.xml", "word/_rels/document.xml.rels", "[Content_Types].xml"},
                        QStringLiteral("^word/media/sealday\\d+\\.png$"));
    // python-docx counts only pictures that stand in the line of text. The seals float and must
    // not raise the number, so 1 means that the old picture is there and that no seal became an
    // inline one.
    EXPECT_EQ(checked.value("opens").toObject().value("inline_shapes").toInt(), 1) << "the document's own picture";
    const std::vector<QJsonObject> seals = sealPictures(checked);
    ASSERT_EQ(seals.size(), 2u);
    for (const QJsonObject &seal : seals) {
        // The attribute of a floating Word picture that says whether it lies behind the text; "0"
        // puts it in front.
        EXPECT_EQ(seal.value("behindDoc").toString(), QStringLiteral("0"));
        EXPECT_EQ(qint64(seal.value("cx").toDouble()), kPictureEmu);
        EXPECT_TRUE(seal.value("descr").toString().contains(QStringLiteral("佐藤")));
    }
}

// Refused before anything is written: the input stays, no copy appears.
struct RefusalCase {
    const char *name;
    const char *input;   // made by the case's set-up below
    QStringList extra;   // more options
    int code;
    const char *saying;  // part of the message
};

void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class Refusals : public OfficeStampTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, LeaveTheInputAndWriteNothing) {
    const RefusalCase &c = GetParam();
    const QString input = QString::fromUtf8(c.input);
    // The inputs that SetUp does not copy are made here, by name; a new case with its own kind of
    // file needs its own branch. old.xls has none, so its refusal must come from the name, and
    // both reads of its content give an empty array.
    if (input == QLatin1String("protected.xlsx")) // what Office writes for a workbook with a password
        write(input, QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(4096, '\0'));
    else if (input == QLatin1String("signed.docx"))
        ASSERT_EQ(runTool(python(), {kScript, "signed", path("form.docx"), path(input)}).code, 0);
    else if (input == QLatin1String("text.docx"))
        write(input, "not a zip at all");
    // Read after the set-up above and before the run, so that a change made by the run is the one
    // thing that could show.
    const QByteArray before = fileContent(path(input));
    EXPECT_EQ(run(QStringList{"--stamp-office", path(input)} + c.extra), c.code);
    EXPECT_TRUE(errors.contains(QString::fromUtf8(c.saying))) << errors.toStdString();
    EXPECT_EQ(fileContent(path(input)), before);
    const QFileInfo info(path(input));
    // The name a run without -o would write. completeBaseName() cuts off just the last suffix:
    // form.xlsx gives form_押印.xlsx.
    EXPECT_FALSE(QFile::exists(path(info.completeBaseName() + QStringLiteral("_押印.") + info.suffix())));
}

// The messages are matched in part, so the rest of the wording may change freely. Each name
// becomes part of the test's name, which googletest allows only letters, digits and underscores,
// and it has to be unique within the list.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    ::testing::Values(RefusalCase{"Protected", "protected.xlsx", {"--at", "cell:A1"}, 2, "パスワードで保護された"},
                      RefusalCase{"Signed", "signed.docx", {"--at", "text:承認"}, 2, "デジタル署名があります"},
                      RefusalCase{"NoZip", "text.docx", {"--at", "text:承認"}, 2, "Office の文書として読めません"},
                      RefusalCase{"TextNotInWorkbook", "form.xlsx", {"--at", "text:社長"}, 2, "「社長」と表示されたセルがありません"},
                      // The first place is found; the second one's failure still writes nothing.
                      RefusalCase{"TextNotInDocument", "form.docx", {"--at", "text:承認", "--at", "text:社長"}, 2, "文書に「社長」がありません"},
                      RefusalCase{"NoSuchSheet", "form.xlsx", {"--at", "cell:集計!A1"}, 2, "シート '集計' がありません"},
                      RefusalCase{"CellInDocument", "form.docx", {"--at", "cell:A1"}, 2, "セルの番地がありません"},
                      RefusalCase{"NoPlace", "form.xlsx", {}, 2, "押す位置を指定してください"},
                      RefusalCase{"BadPlace", "form.xlsx", {"--at", "C3"}, 2, "cell:番地"},
                      RefusalCase{"PdfOption", "form.xlsx", {"--at", "cell:A1", "--page", "2"}, 2, "--stamp-office と一緒には使えません"},
                      RefusalCase{"OtherSuffix", "form.xlsx", {"--at", "cell:A1", "-o", "out.docx"}, 2, ".xlsx の名前を"},
                      RefusalCase{"OldFormat", "old.xls", {"--at", "cell:A1"}, 2, "Office 97-2003 形式"},
                      RefusalCase{"NoFolder", "form.xlsx", {"--at", "cell:A1", "-o", "/nonexistent-folder/out.xlsx"}, 1, "--output"}),
    [](const auto &info) { return std::string(info.param.name); });

// LibreOffice renders both stamped files: the red ring is 18 mm across and
// centred in the green cell it was put into.
TEST_F(OfficeStampTest, LibreOfficeShowsTheSealAtItsSizeInTheCell) {
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    // LibreOffice is required, not optional: without it the test fails instead of being skipped.
    ASSERT_FALSE(soffice.isEmpty()) << "LibreOffice is not installed (the test command installs it)";
    ASSERT_EQ(run({"--stamp-office", path("form.xlsx"), "--at", "cell:'売上 表'!C3", "--at", "text:承認", "-o", path("book.xlsx")}), 0)
        << errors.toStdString();
    ASSERT_EQ(run({"--stamp-office", path("form.docx"), "--at", "text:承認", "--at", "text:経理部 確認", "-o", path("letter.docx")}), 0)
        << errors.toStdString();
    // A profile of its own: the user's is never touched, a running LibreOffice never answers.
    const ToolRun office = runTool(soffice, {"-env:UserInstallation=" + QUrl::fromLocalFile(path("lo-profile")).toString(), "--headless",
                                             "--convert-to", "pdf", "--outdir", dir.path(), path("book.xlsx"), path("letter.docx")});
    ASSERT_TRUE(QFile::exists(path("book.pdf")) && QFile::exists(path("letter.pdf"))) << office.err.toStdString();
    constexpr int kDpi = 150;
    for (const char *pdf : {"book", "letter"}) {
        // pdftoppm adds the page number to the given root: book-1.png is the first sheet and
        // book-2.png the second. At 150 dpi a pixel is about 0.17 mm, so the tolerance of 0.5 mm
        // used below is about three pixels.
        const ToolRun pages = runTool(QStandardPaths::findExecutable(QStringLiteral("pdftoppm")),
                                      {"-r", QString::number(kDpi), "-png", path(QLatin1String(pdf) + ".pdf"), path(QLatin1String(pdf))});
        ASSERT_EQ(pages.code, 0) << pages.err.toStdString();
    }
    // One seal to look for on a rendered page. letter-1.png is looked at twice, as it holds both
    // the seal in the cell and the one on the paragraph above it.
    struct Look {
        const char *page;
        bool inCell;      // centred in the green cell, else across the text column above it
        double tolerance; // of the centre, in mm
    };
    // Calc measures column widths with its own font (Carlito, Calibri's
    // metrics), so the wide column C comes out a little wider than in Excel.
    for (const Look &look : {Look{"book-1.png", true, 1.5}, Look{"book-2.png", true, 0.5}, Look{"letter-1.png", true, 0.5},
                             Look{"letter-1.png", false, 0.5}}) {
        SCOPED_TRACE(look.page);
        const QString page = path(QLatin1String(look.page));
        // The first call looks at the whole page and gives the box of the green cell as left, top,
        // right, bottom in millimetres. The second call, for the red ring, is limited to an area
        // worked out from that box.
        const QJsonArray green = script({"ink", page, QString::number(kDpi)}).value("green").toArray();
        ASSERT_EQ(green.size(), 4);
        // The ring may reach out of a cell lower than the seal.
        const auto mm = [](double v) { return QString::number(v); };
        // A ring of 18 mm centred on the cell reaches at most 9 mm past its upper or lower edge,
        // so a margin of 10 mm holds it whole. The same 10 mm end the other search above the cell
        // and keep the cell's ring out of it. The 500 mm are just more than the width of the page.
        const QJsonObject seen = look.inCell ? script({"ink", page, QString::number(kDpi), mm(green[0].toDouble() - 10),
                                                       mm(green[1].toDouble() - 10), mm(green[2].toDouble() + 10),
                                                       mm(green[3].toDouble() + 10)})
                                             : script({"ink", page, QString::number(kDpi), "0", "0", "500", mm(green[1].toDouble() - 10)});
        const QJsonArray red = seen.value("red").toArray();
        ASSERT_EQ(red.size(), 4) << "no seal";
        // The red ink is the ring, so this is 18 mm and not the larger side of the picture that
        // the anchors are checked against.
        EXPECT_NEAR(red[2].toDouble() - red[0].toDouble(), 18, 0.5);
        EXPECT_NEAR(red[3].toDouble() - red[1].toDouble(), 18, 0.5);
        const double x = (red[0].toDouble() + red[2].toDouble()) / 2, y = (red[1].toDouble() + red[3].toDouble()) / 2;
        if (look.inCell) {
            EXPECT_NEAR(x, (green[0].toDouble() + green[2].toDouble()) / 2, look.tolerance);
            EXPECT_NEAR(y, (green[1].toDouble() + green[3].toDouble()) / 2, look.tolerance);
        } else {
            // There is no cell to compare with here. With equal margins the middle of the text
            // column is the middle of the page: 215.9 / 2 = 107.95 mm.
            EXPECT_NEAR(x, 215.9 / 2, look.tolerance) << "python-docx's Letter page, with equal margins";
        }
    }
}

// --list-stamps's rows without the header, each as its cells.
std::vector<QStringList> listedRows(const InProcessRun &run) {
    std::vector<QStringList> rows;
    // trimmed() takes off the last line break, which would otherwise give one more, empty row.
    QStringList lines = run.said.trimmed().split(QLatin1Char('\n'));
    EXPECT_EQ(lines.value(0), QStringLiteral("page\tx\ty\twidth\theight\tauthor\tdate\tsealday\tsignature\tcontents"));
    for (const QString &line : lines.mid(1))
        rows.push_back(line.split(QLatin1Char('\t')));
    return rows;
}

// A seal listed as SEALDAY's, with who stamped it and when.
void expectOurSeal(const QStringList &row, const QString &author, const QDateTime &from, const QDateTime &to) {
    // A fatal check, because the cells are read by their number below.
    ASSERT_EQ(row.size(), 10) << row.join(QLatin1Char('|')).toStdString();
    // The listing gives one decimal. An exact comparison holds, since a whole number of tenths
    // divided by 10 is the same double as that decimal read from text.
    EXPECT_EQ(row[3].toDouble(), std::round(seal::pictureSideMm(18) * 10) / 10);
    EXPECT_EQ(row[5], author);
    const QDateTime date = QDateTime::fromString(row[6], Qt::ISODate);
    EXPECT_TRUE(date >= from && date <= to) << row[6].toStdString();
    EXPECT_EQ(row[7], QStringLiteral("yes"));
    EXPECT_EQ(row[9], QStringLiteral("日付印 経理 26.12.16 山田"));
}

// The workbook's picture is listed as another program's; each seal at its
// sheet and cell (C3's centre: 198 px across, 50 pt down on Excel's grid),
// the document's at its paragraph, with the author's tab escaped.
TEST_F(OfficeStampTest, ListsSealsAndOtherPictures) {
    // Cut to whole seconds, because the listed date has no fractions. A seal made at 10:20:30.7 is
    // listed as 10:20:30, which would be earlier than an uncut start of 10:20:30.4. The end needs
    // no such care.
    const QDateTime before = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
    const QStringList seal = {"--upper", "経理", "--lower", "山田", "--author", "佐藤\t花子"};
    ASSERT_EQ(run(QStringList{"--stamp-office", path("form.xlsx"), "--at", "cell:'売上 表'!C3", "--at", "cell:承認欄!D2", "-o",
                              path("book.xlsx")} + seal), 0) << errors.toStdString();
    ASSERT_EQ(run(QStringList{"--stamp-office", path("form.docx"), "--at", "text:承認", "-o", path("letter.docx")} + seal), 0)
        << errors.toStdString();
    const QDateTime after = QDateTime::currentDateTime();

    const std::vector<QStringList> book = listedRows(runInProcess({"--list-stamps", path("book.xlsx")}));
    ASSERT_EQ(book.size(), 3u);
    // The workbook's own picture comes first, before the seals: not marked as ours, no signature,
    // and its name as the contents.
    EXPECT_EQ(book[0].mid(7), (QStringList{"no", "", "Picture"}));
    // The place is the picture's centre in millimetres from the sheet's corner: 198 px × 25.4 / 96
    // = 52.39, listed as 52.4, and 50 pt × 25.4 / 72 = 17.64, listed as 17.6.
    EXPECT_EQ(book[1].mid(0, 3), (QStringList{"売上 表", "52.4", "17.6"}));
    // The author was given with a real tab and is listed with a backslash and a t. An unescaped
    // tab would make eleven cells out of ten.
    expectOurSeal(book[1], QStringLiteral("佐藤\\t花子"), before, after);
    EXPECT_EQ(book[2].value(0), QStringLiteral("承認欄"));
    expectOurSeal(book[2], QStringLiteral("佐藤\\t花子"), before, after);

    const std::vector<QStringList> letter = listedRows(runInProcess({"--list-stamps", path("letter.docx")}));
    ASSERT_EQ(letter.size(), 2u);
    // Searched for, so that the test does not depend on whether the seal or the document's own
    // picture is listed first.
    const auto ours = std::find_if(letter.begin(), letter.end(), [](const QStringList &r) { return r.value(7) == "yes"; });
    ASSERT_NE(ours, letter.end());
    EXPECT_EQ(ours->mid(1, 2), (QStringList{"", ""})) << "no place without laying the document out";
    expectOurSeal(*ours, QStringLiteral("佐藤\\t花子"), before, after);

    write("broken.xlsx", "not a zip at all");
    const InProcessRun broken = runInProcess({"--list-stamps", path("broken.xlsx")});
    EXPECT_EQ(broken.code, 2);
    EXPECT_TRUE(broken.errors.contains(QStringLiteral("Office の文書として読めません"))) << broken.errors.toStdString();
}

// LibreOffice drops the picture's extension and renames the media and a
// picture whose name another has: the description still marks the seals.
TEST_F(OfficeStampTest, SealsStaySealdaysAfterLibreOfficeSavesThem) {
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    ASSERT_FALSE(soffice.isEmpty()) << "LibreOffice is not installed (the test command installs it)";
    const QDateTime before = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
    const QStringList seal = {"--upper", "経理", "--lower", "山田", "--author", "佐藤"};
    ASSERT_EQ(run(QStringList{"--stamp-office", path("form.xlsx"), "--at", "cell:'売上 表'!C3", "--at", "text:承認", "-o",
                              path("book.xlsx")} + seal), 0) << errors.toStdString();
    ASSERT_EQ(run(QStringList{"--stamp-office", path("form.docx"), "--at", "text:承認", "--at", "text:経理部 確認", "-o",
                              path("letter.docx")} + seal), 0) << errors.toStdString();
    const QDateTime after = QDateTime::currentDateTime();
    ASSERT_TRUE(QDir(dir.path()).mkdir("saved"));
    // One start can write one target format, so the two files take two starts. They share a
    // profile, which works because runTool waits for the first to end: LibreOffice locks a profile
    // while it is in use.
    const ToolRun office = runTool(soffice, {"-env:UserInstallation=" + QUrl::fromLocalFile(path("lo-profile")).toString(), "--headless",
                                             "--convert-to", "xlsx", "--outdir", path("saved"), path("book.xlsx")});
    const ToolRun word = runTool(soffice, {"-env:UserInstallation=" + QUrl::fromLocalFile(path("lo-profile")).toString(), "--headless",
                                           "--convert-to", "docx", "--outdir", path("saved"), path("letter.docx")});
    ASSERT_TRUE(QFile::exists(path("saved/book.xlsx")) && QFile::exists(path("saved/letter.docx")))
        << office.err.toStdString() << word.err.toStdString();
    for (const char *saved : {"saved/book.xlsx", "saved/letter.docx"}) {
        SCOPED_TRACE(saved);
        // Entry names are not compressed in a zip, so the media's old name would show up here.
        // Once it is gone, the listing below has to recognise the seals by what LibreOffice kept.
        ASSERT_FALSE(content(QLatin1String(saved)).contains("sealday")) << "the extension and the media's name are gone";
        const std::vector<QStringList> rows = listedRows(runInProcess({"--list-stamps", path(QLatin1String(saved))}));
        // The document's own picture and its two seals; the loop finds the seals by their mark,
        // whatever the order.
        ASSERT_EQ(rows.size(), 3u);
        int seals = 0;
        for (const QStringList &row : rows)
            if (row.value(7) == QLatin1String("yes")) {
                ++seals;
                expectOurSeal(row, QStringLiteral("佐藤"), before, after);
            }
        EXPECT_EQ(seals, 2);
    }
    // A package whose first entries stay as they were (LibreOffice's) takes a seal again.
    ASSERT_EQ(run({"--stamp-office", path("saved/book.xlsx"), "--at", "cell:A1", "-o", path("again.xlsx")}), 0) << errors.toStdString();
    // The three pictures from before and the new seal.
    EXPECT_EQ(listedRows(runInProcess({"--list-stamps", path("again.xlsx")})).size(), 4u);
}

// An OpenDocument text that LibreOffice made from the Word document: frames
// in front of the text, only content.xml and the manifest changed, and
// LibreOffice shows each ring at its size, centred across the cell or the
// text column, on the text's line.
TEST_F(OfficeStampTest, OpenDocumentTextGetsFramesInFrontOfTheText) {
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    ASSERT_FALSE(soffice.isEmpty()) << "LibreOffice is not installed (the test command installs it)";
    // Used for both starts of LibreOffice in this test, which follow each other. The option wants
    // a file URL, not a plain path.
    const QString profile = "-env:UserInstallation=" + QUrl::fromLocalFile(path("lo-profile")).toString();
    // The test's own input is made by LibreOffice from form.docx, as SetUp copies no OpenDocument
    // file.
    const ToolRun made = runTool(soffice, {profile, "--headless", "--convert-to", "odt", "--outdir", dir.path(), path("form.docx")});
    ASSERT_TRUE(QFile::exists(path("form.odt"))) << made.err.toStdString();
    const QDateTime before = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
    ASSERT_EQ(run({"--stamp-office", path("form.odt"), "--at", "text:承認", "--at", "text:経理部 確認", "--author", "佐藤", "--upper",
                   "経理", "--lower", "山田"}),
              0)
        << errors.toStdString();
    const QDateTime after = QDateTime::currentDateTime();
    const QJsonObject checked = check("form.odt", "form_押印.odt");
    // An OpenDocument package lists its files in the manifest, so a new picture has to be entered
    // there as well as placed in content.xml.
    expectOnlySealParts(checked, {"content.xml", "META-INF/manifest.xml"}, QStringLiteral("^Pictures/sealday\\d+\\.png$"));
    const std::vector<QJsonObject> seals = sealPictures(checked);
    ASSERT_EQ(seals.size(), 2u);
    for (const QJsonObject &seal : seals) {
        EXPECT_EQ(seal.value("anchor").toString(), QStringLiteral("char"));
        EXPECT_TRUE(seal.value("descr").toString().contains(QStringLiteral("佐藤")));
    }
    // Listed as a Word document's: at their paragraphs, the document's own picture as its.
    const std::vector<QStringList> rows = listedRows(runInProcess({"--list-stamps", path("form_押印.odt")}));
    ASSERT_EQ(rows.size(), 3u);
    for (const QStringList &row : rows)
        if (row.value(7) == QLatin1String("yes"))
            expectOurSeal(row, QStringLiteral("佐藤"), before, after);
        else
            EXPECT_EQ(row.mid(3, 2), (QStringList{"30.0", "15.0"})) << "the 30 by 15 mm picture";
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const QStringList &r) { return r.value(7) == "yes"; }), 2);
    // A text document has no cells to address, so this is refused like the CellInDocument case.
    EXPECT_EQ(run({"--stamp-office", path("form.odt"), "--at", "cell:A1"}), 2);
    EXPECT_TRUE(errors.contains(QStringLiteral("セルの番地がありません"))) << errors.toStdString();

    const ToolRun shown = runTool(soffice, {profile, "--headless", "--convert-to", "pdf", "--outdir", dir.path(), path("form_押印.odt")});
    ASSERT_TRUE(QFile::exists(path("form_押印.pdf"))) << shown.err.toStdString();
    constexpr int kDpi = 150;
    ASSERT_EQ(runTool(QStandardPaths::findExecutable(QStringLiteral("pdftoppm")),
                      {"-r", QString::number(kDpi), "-png", "-f", "1", "-l", "1", path("form_押印.pdf"), path("letter")})
                  .code,
              0);
    // pdftoppm pads the page number to as many digits as the document's page count has, even when
    // a single page is asked for. The first page is therefore letter-01.png once there are ten
    // pages or more.
    const QString page = QFileInfo::exists(path("letter-1.png")) ? path("letter-1.png") : path("letter-01.png");
    const QJsonArray green = script({"ink", page, QString::number(kDpi)}).value("green").toArray();
    ASSERT_EQ(green.size(), 4);
    const auto mm = [](double v) { return QString::number(v); };
    // The cell's seal: across the cell, on the line of 承認 at its top.
    const QJsonArray inCell = script({"ink", page, QString::number(kDpi), mm(green[0].toDouble()), mm(green[1].toDouble() - 15),
                                      mm(green[2].toDouble()), mm(green[3].toDouble())})
                                  .value("red")
                                  .toArray();
    ASSERT_EQ(inCell.size(), 4) << "no seal in the cell";
    EXPECT_NEAR(inCell[2].toDouble() - inCell[0].toDouble(), 18, 0.5);
    EXPECT_NEAR((inCell[0].toDouble() + inCell[2].toDouble()) / 2, (green[0].toDouble() + green[2].toDouble()) / 2, 0.5);
    const QJsonArray above = script({"ink", page, QString::number(kDpi), "0", "0", "500", mm(green[1].toDouble() - 15)}).value("red").toArray();
    ASSERT_EQ(above.size(), 4) << "no seal on the text";
    EXPECT_NEAR(above[3].toDouble() - above[1].toDouble(), 18, 0.5);
    EXPECT_NEAR((above[0].toDouble() + above[2].toDouble()) / 2, 215.9 / 2, 0.5) << "python-docx's Letter page, with equal margins";
}

// What marks a picture as SEALDAY's seal, on a cNvPr as a drawing part has it.
struct MarkCase {
    const char *name;
    const char *properties; // the cNvPr element
    bool ours;
    const char *author;
};

void PrintTo(const MarkCase &c, std::ostream *os) { *os << c.name; }

class OfficeSealMarks : public ::testing::TestWithParam<MarkCase> {};

TEST_P(OfficeSealMarks, AreTheExtensionOrTheDescriptionsWholeForm) {
    const MarkCase &c = GetParam();
    // Wraps the fragment in a root that declares the prefixes x and a, without which it would not
    // parse. The namespace of x is an invented one, so an expected seal has to be recognised
    // whatever namespace its cNvPr is in.
    const QByteArray xml = QByteArray("<x:pic xmlns:x=\"urn:x\" xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">") +
                           c.properties + "</x:pic>";
    const std::optional<office::XmlPart> part = office::XmlPart::parse(xml);
    ASSERT_TRUE(part.has_value());
    const std::optional<office::SealMark> mark = office::sealMarkOf(*part, part->element(part->root()).children.front());
    // Fatal when the answer differs, so that the fields below are read only from a mark that was
    // expected.
    ASSERT_EQ(mark.has_value(), c.ours);
    if (mark) {
        EXPECT_EQ(mark->author, QString::fromUtf8(c.author));
        // The extension writes this time with a T, the description with blanks around the time.
        // Both have to give the same moment, including the offset of nine hours.
        EXPECT_EQ(mark->date, QDateTime::fromString(QStringLiteral("2026-12-16T10:20:30+09:00"), Qt::ISODate));
        EXPECT_EQ(mark->says, QStringLiteral("日付印 経理 26.12.16 山田"));
    }
}

// The author 佐藤、花子 contains the same mark that parts author and date in the description, so the
// date has to be split off at the last one. The extension case has a foreign name and an empty
// description and must do alone. The others lack one piece each: the time, the 日付印 at the start,
// or the right uri around the seal element.
INSTANTIATE_TEST_SUITE_P(
    Cases, OfficeSealMarks,
    ::testing::Values(
        MarkCase{"Extension",
                 "<x:cNvPr id=\"2\" name=\"renamed\" descr=\"\"><a:extLst><a:ext uri=\"{5EA1DA7E-0F1C-4E3A-9B57-6D2C8A41F0B3}\">"
                 "<sd:seal xmlns:sd=\"urn:sealday:office:seal\" author=\"佐藤、花子\" date=\"2026-12-16T10:20:30+09:00\" "
                 "says=\"日付印 経理 26.12.16 山田\"/></a:ext></a:extLst></x:cNvPr>",
                 true, "佐藤、花子"},
        MarkCase{"Description", "<x:cNvPr id=\"2\" name=\"Image2\" descr=\"日付印 経理 26.12.16 山田（押した人: 佐藤、花子、2026-12-16 10:20:30 +09:00）\"/>",
                 true, "佐藤、花子"},
        MarkCase{"DescriptionWithoutDate", "<x:cNvPr id=\"2\" name=\"a\" descr=\"日付印 経理 26.12.16 山田（押した人: 佐藤）\"/>", false, ""},
        MarkCase{"DescriptionOfAnotherPicture", "<x:cNvPr id=\"2\" name=\"a\" descr=\"ロゴ（押した人: 佐藤、2026-12-16 10:20:30 +09:00）\"/>",
                 false, ""},
        MarkCase{"AnotherExtension",
                 "<x:cNvPr id=\"2\" name=\"a\"><a:extLst><a:ext uri=\"{FF2B5EF4-FFF2-40B4-BE49-F238E27FC236}\">"
                 "<sd:seal xmlns:sd=\"urn:sealday:office:seal\" author=\"佐藤\"/></a:ext></a:extLst></x:cNvPr>",
                 false, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// A part changed by insertions keeps every other character as it was.
struct XmlEditCase {
    const char *name;
    QByteArray before;
    QByteArray after;
};

void PrintTo(const XmlEditCase &c, std::ostream *os) { *os << c.name; }

class XmlPartEdits : public ::testing::TestWithParam<XmlEditCase> {};

// A name without a branch here makes no edit at all, so a new case needs one too. bytes() is
// compared as a whole, which catches a lost blank or comment as surely as a misplaced element.
TEST_P(XmlPartEdits, KeepEverythingElse) {
    const XmlEditCase &c = GetParam();
    std::optional<office::XmlPart> part = office::XmlPart::parse(c.before);
    ASSERT_TRUE(part.has_value());
    const QString name = QString::fromLatin1(c.name);
    if (name == QLatin1String("AppendAfterAttributeWithBracket"))
        part->appendChild(part->root(), QStringLiteral("<c/>"));
    else if (name == QLatin1String("AppendToSelfClosingRootWithNewPrefix"))
        part->appendChild(part->root(), QStringLiteral("<%1/>").arg(part->nameIn(QStringLiteral("urn:v"), QStringLiteral("p"), QStringLiteral("c"))));
    else if (name == QLatin1String("DefaultNamespaceNeedsNoPrefix"))
        part->appendChild(part->root(), QStringLiteral("<%1/>").arg(part->nameIn(QStringLiteral("urn:u"), QStringLiteral("p"), QStringLiteral("c"))));
    else if (name == QLatin1String("TakenPrefixGetsANumber"))
        part->appendChild(part->root(), QStringLiteral("<%1/>").arg(part->nameIn(QStringLiteral("urn:other"), QStringLiteral("p"), QStringLiteral("c"))));
    else if (name == QLatin1String("AfterARunWithSpacesCommentsAndCdata"))
        part->insertAfter(part->descendantsNamed(part->root(), QStringLiteral("W"), QStringLiteral("r")).front(), QStringLiteral("<w:r/>"));
    else if (name == QLatin1String("BeforeASiblingAndAtAnEndTagWithBlanks")) {
        // Two edits on one parsed part: the root is still valid for the second one, and both have
        // to land where they belong in the first text although the earlier one makes it longer.
        part->insertBefore(part->firstChild(part->root(), {}, QStringLiteral("z")), QStringLiteral("<y/>"));
        part->appendChild(part->root(), QStringLiteral("<end/>"));
    }
    EXPECT_EQ(part->bytes(), c.after);
}

// A > may stand inside an attribute's value, so the end of a tag is not simply the next one. A
// self-closing root is opened and gets an end tag, and the blank before its slash stays, hence the
// two blanks before xmlns:p. The character 𠀋 takes two units in UTF-16 and four bytes in UTF-8, so
// a position counted in the wrong unit would put <y/> in the wrong place.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlPartEdits,
    ::testing::Values(
        XmlEditCase{"AppendAfterAttributeWithBracket", "<a x=\"1>2\"><b/></a>", "<a x=\"1>2\"><b/><c/></a>"},
        XmlEditCase{"AppendToSelfClosingRootWithNewPrefix", "<r xmlns=\"urn:u\" />",
                    "<r xmlns=\"urn:u\"  xmlns:p=\"urn:v\"><p:c/></r>"},
        XmlEditCase{"DefaultNamespaceNeedsNoPrefix", "<r xmlns=\"urn:u\"></r>", "<r xmlns=\"urn:u\"><c/></r>"},
        XmlEditCase{"TakenPrefixGetsANumber", "<p:r xmlns:p=\"urn:u\"/>",
                    "<p:r xmlns:p=\"urn:u\" xmlns:p2=\"urn:other\"><p2:c/></p:r>"},
        XmlEditCase{"AfterARunWithSpacesCommentsAndCdata",
                    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- 承認 --><w:d xmlns:w=\"W\">"
                    "<w:r><w:t xml:space=\"preserve\"> </w:t></w:r><![CDATA[<x>]]>\n  <w:p/></w:d>",
                    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- 承認 --><w:d xmlns:w=\"W\">"
                    "<w:r><w:t xml:space=\"preserve\"> </w:t></w:r><w:r/><![CDATA[<x>]]>\n  <w:p/></w:d>"},
        XmlEditCase{"BeforeASiblingAndAtAnEndTagWithBlanks", "<a>𠀋<z>&amp;</z ></a >", "<a>𠀋<y/><z>&amp;</z ><end/></a >"}),
    [](const auto &info) { return std::string(info.param.name); });

// In turn: tags that do not nest, an encoding other than UTF-8, a document type with an entity, a
// byte that is not valid in UTF-8, and no content at all. Each has to give an empty optional,
// since an edit needs a tree and exact positions to work on.
TEST(XmlPartParse, RefusesWhatIsNoPackageXml) {
    for (const QByteArray &bad : {QByteArray("<a><b></a>"), QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>"),
                                  QByteArray("<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>"), QByteArray("<a>\xFF</a>"), QByteArray()})
        EXPECT_FALSE(office::XmlPart::parse(bad).has_value()) << bad.constData();
}

} // namespace
