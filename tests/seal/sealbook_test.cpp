/*
 * Checks that the seal book survives a trip through JSON and disk, and that bad input is refused
 * with a precise message. The JSON tests call the parser directly and read its error string, while
 * the disk tests go through readSealBook and writeSealBook, which report failure by throwing
 * PlatformError. Each disk test works in its own temporary folder, so none depends on another. The
 * same fixture seal serves as the known good book, and comparing it after a refused write shows
 * whether the file was touched.
 */
#include "platform/error.h"
#include "seal/sealbook.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

using seal::BookSeal;

namespace {

// Every call builds an equal value, so a test can write one copy and compare what it reads with
// another. The fractional diameter and the negative coordinate are there to be carried through
// JSON unchanged.
BookSeal manager() {
    BookSeal s;
    s.name = QStringLiteral("課長");
    s.upper = QStringLiteral("課長");
    s.lower = QStringLiteral("佐藤");
    s.dateStyle = 2;
    s.zeroSuppress = true;
    s.diameterMm = 16.5;
    s.strokes.push_back({QColor(255, 0, 0), 4, {QPoint(60, 150), QPoint(90, 160), QPoint(-5, 240)}, QPoint(-5, 240)});
    return s;
}

// The text goes between the array brackets as it is, so an argument may hold several objects
// separated by commas, as the duplicate name case does.
QByteArray withSeal(const QByteArray &seal) {
    return R"({"format": "sealday-seal-book", "version": 1, "seals": [)" + seal + "]}";
}

} // namespace

TEST(SealBook, WhatIsWrittenReadsBackTheSame) {
    const std::vector<BookSeal> book{manager(), BookSeal{QStringLiteral("担当"), QStringLiteral("担当"), QStringLiteral("田中"), 0, false, 18, {}}};
    QString error;
    const auto read = seal::sealBookFromJson(seal::sealBookJson(book), &error);
    // The result is dereferenced below, so a failed parse has to end the test here.
    ASSERT_TRUE(read) << error.toStdString();
    EXPECT_EQ(*read, book);
    // The spaces around the name check that the lookup ignores them.
    EXPECT_EQ(seal::findSeal(*read, QStringLiteral(" 担当 "))->lower, QStringLiteral("田中"));
    EXPECT_EQ(seal::findSeal(*read, QStringLiteral("部長")), nullptr);
}

// A file that is no seal book, or a seal that could be none, is refused
// whole with what is wrong.
TEST(SealBook, FilesThatAreNoSealBookSayWhy) {
    // The expected text is only a fragment of the message, which lets the diameter row leave out
    // the seal's name. Seals without a usable name are reported by position, counted from 1.
    const struct {
        QByteArray json;
        const char *said;
    } cases[] = {
        {"{\"format\": \"sealday-seal-book\", \"version\": 1, \"seals\": [", "JSON として読めません"},
        {R"({"format": "other", "version": 1, "seals": []})", "SEALDAY の印影帳ではありません"},
        {R"({"format": "sealday-seal-book", "version": 2, "seals": []})", "SEALDAY の印影帳ではありません"},
        {withSeal(R"({"upper": "a"})"), "印影 1 に名前がないか、長すぎます"},
        {withSeal(R"({"name": "a", "dateStyle": 0}, {"name": "a", "dateStyle": 0})"), "印影 'a' が二つあります"},
        {withSeal(R"({"name": "a", "dateStyle": 7})"), "印影 'a' の文字、日付の書式か直径が正しくありません"},
        {withSeal(R"({"name": "a", "dateStyle": 0, "diameterMm": 500})"), "直径が正しくありません"},
        {withSeal(R"({"name": "a", "dateStyle": 0, "strokes": [{"color": "#ff0000", "width": 4, "points": [], "end": [1, 2]}]})"),
         "印影 'a' のサインが正しくありません"},
        {withSeal(R"({"name": "a", "dateStyle": 0, "strokes": [{"color": "red", "width": 4, "points": [[1, 2], [1e9, 2]], "end": [1, 2]}]})"),
         "印影 'a' のサインが正しくありません"},
    };
    for (const auto &c : cases) {
        // Declared inside the loop so that a message left by one case can't satisfy the next.
        QString error;
        EXPECT_FALSE(seal::sealBookFromJson(c.json, &error)) << c.json.toStdString();
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.said))) << error.toStdString();
    }
}

// No file is an empty book; a bad one is an error naming it, and a write
// that fails leaves the file that was there.
TEST(SealBook, FilesOnDisk) {
    QTemporaryDir dir;
    // The SEALDAY folder does not exist yet, so the write below has to create it as well as the
    // file.
    const QString path = dir.filePath(QStringLiteral("SEALDAY/seals.json"));
    EXPECT_TRUE(seal::readSealBook(path).empty());
    seal::writeSealBook(path, {manager()});
    EXPECT_EQ(seal::readSealBook(path), std::vector<BookSeal>{manager()});

    // The temporary QFile closes at the end of the statement and leaves a file of zero bytes.
    // Unlike a missing file, that must raise an error and not read as an empty book.
    QFile(path).open(QIODevice::WriteOnly | QIODevice::Truncate);
    try {
        seal::readSealBook(path);
        ADD_FAILURE() << "an empty file read";
    } catch (const platform::PlatformError &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("印影帳 %1 を読めません: ").arg(QDir::toNativeSeparators(path))))
            << e.message().toStdString();
    }
    // A folder where the file should be: nothing is written, the error says where.
    const QString folder = dir.filePath(QStringLiteral("folder.json"));
    QDir().mkdir(folder);
    EXPECT_THROW(seal::writeSealBook(folder, {manager()}), platform::PlatformError);
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

namespace {

// The message readSealBook or writeSealBook raises, or "" when none.
template <typename Call>
QString raised(Call call) {
    // Only PlatformError is turned into text; an exception of another type escapes and fails the
    // calling test.
    try {
        call();
    } catch (const platform::PlatformError &e) {
        return e.message();
    }
    return {};
}

// A seal whose signature has `points` points, in strokes of 1000 at most.
BookSeal signedWith(const QString &name, qsizetype points) {
    BookSeal s{name, QStringLiteral("課長"), QStringLiteral("佐藤"), 0, false, 18, {}};
    for (qsizetype done = 0; done < points; done += 1000) {
        seal::StrokeRecord stroke{QColor(255, 0, 0), 2, {}, QPoint(5, 5)};
        // The last stroke takes what remains: 40001 points make 41 strokes, the last with the
        // single point i = 40000. Both coordinates wrap at 200, so they stay within 0 to 199.
        for (qsizetype i = done; i < std::min(points, done + 1000); ++i)
            stroke.points.append(QPoint(int(i % 200), int(i / 200 % 200)));
        s.strokes.push_back(stroke);
    }
    return s;
}

} // namespace

// The writer keeps the reader's limits: a registration past them is refused
// with the limit (the book stays as it was), one at them reads back.
TEST(SealBook, TheWriterKeepsTheReadersLimits) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("seals.json"));
    const QString limits = QStringLiteral("印影帳は 16 MiB、印影 1000 個、サインの点は全部で 100000 個まで");
    std::vector<BookSeal> many;
    // The number keeps the names distinct, since a repeated name is refused for its own reason.
    for (int i = 0; i < 1000; ++i)
        many.push_back(BookSeal{QStringLiteral("印影%1").arg(i), QStringLiteral("a"), {}, 0, false, 18, {}});
    // The point limit covers the whole book: 60000 + 40000 passes, and with 40001 the error names
    // the second seal, where the total goes over.
    const struct {
        const char *what;
        std::vector<BookSeal> book;
        const char *refused; // nothing: written and read back
        bool namesLimits = true;
    } cases[] = {
        {"100000 points", {signedWith(QStringLiteral("課長"), 60000), signedWith(QStringLiteral("部長"), 40000)}, nullptr},
        {"100001 points", {signedWith(QStringLiteral("課長"), 60000), signedWith(QStringLiteral("部長"), 40001)},
         "サインの点が多すぎます（印影 '部長' で 100000 個を超えます。"},
        {"1000 seals", many, nullptr},
        {"1001 seals", [&] { auto more = many; more.push_back(manager()); return more; }(), "印影が多すぎます（"},
        {"a name too long", {BookSeal{QString(65, QLatin1Char('a')), {}, {}, 0, false, 18, {}}}, "印影 1 に名前がないか、長すぎます", false},
    };
    for (const auto &c : cases) {
        // Each case starts from a known book, so the comparison at the end shows that a refused
        // write left it alone.
        seal::writeSealBook(path, {manager()});
        const QString said = raised([&] { seal::writeSealBook(path, c.book); });
        if (!c.refused) {
            EXPECT_EQ(said, QString()) << c.what;
            EXPECT_EQ(seal::readSealBook(path), c.book) << c.what;
            continue;
        }
        EXPECT_TRUE(said.startsWith(QStringLiteral("印影帳 %1 を保存できません: %2")
                                        .arg(QDir::toNativeSeparators(path), QString::fromUtf8(c.refused))))
            << c.what << ": " << said.toStdString();
        EXPECT_EQ(said.contains(limits), c.namesLimits) << said.toStdString();
        EXPECT_EQ(seal::readSealBook(path), std::vector<BookSeal>{manager()}) << c.what << ": the book as it was";
    }
}

// The reader takes a book of 16 MiB and names the limit of a bigger one.
TEST(SealBook, TheReaderNamesTheSizeLimit) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("seals.json"));
    const QByteArray book = seal::sealBookJson({manager()});
    for (const qint64 size : {qint64(16) << 20, (qint64(16) << 20) + 1}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // JSON allows trailing spaces, so the padding changes the size and not the content. The
        // two sizes are 16777216 bytes and one more.
        file.write(book + QByteArray(size - book.size(), ' '));
        file.close();
        const QString said = raised([&] { seal::readSealBook(path); });
        // The shift binds tighter than the comparison, so this tests for exactly 16 MiB.
        if (size == qint64(16) << 20) {
            EXPECT_EQ(said, QString());
        } else {
            EXPECT_EQ(said, QStringLiteral("印影帳 %1 を読めません: 16 MiB を超えています（印影帳は 16 MiB、印影 1000 個、サインの点は全部で 100000 個まで）")
                                .arg(QDir::toNativeSeparators(path)));
        }
    }
}

// What is no file is never an empty book (the next registration would be
// written over it): reading and writing say so, naming the file, and leave it.
TEST(SealBook, SpecialFilesAndLinksToNothingAreRefused) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("folder.json"));
    QDir().mkdir(folder);
    struct Case {
        QString path;
        QString why;
    };
    std::vector<Case> cases{{folder, QStringLiteral("フォルダです")}};
#ifndef Q_OS_WIN
    const QString fifo = dir.filePath(QStringLiteral("fifo.json"));
    // Opening a FIFO to read normally blocks until a writer appears, so the kind of file must be
    // checked before it is opened or this test would hang.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    cases.push_back({fifo, QStringLiteral("普通のファイルではありません（FIFO、デバイスなど）")});
    const QString dangling = dir.filePath(QStringLiteral("link.json"));
    // The target is never created. An existence check follows the link and would report no file,
    // which must not be taken for an empty book.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("gone.json")), dangling));
    cases.push_back({dangling, QStringLiteral("リンク先 %1 がありません").arg(dir.filePath(QStringLiteral("gone.json")))});
#endif
    for (const Case &c : cases) {
        const QString shown = QDir::toNativeSeparators(c.path);
        EXPECT_EQ(raised([&] { seal::readSealBook(c.path); }), QStringLiteral("印影帳 %1 を読めません: %2").arg(shown, c.why));
        EXPECT_EQ(raised([&] { seal::writeSealBook(c.path, {manager()}); }),
                  QStringLiteral("印影帳 %1 を保存できません: %2").arg(shown, c.why));
    }
#ifndef Q_OS_WIN
    // isSymLink looks at the link itself and exists follows it, so together they show that the
    // write neither replaced the link nor created its target.
    EXPECT_TRUE(QFileInfo(dangling).isSymLink() && !QFileInfo::exists(dir.filePath(QStringLiteral("gone.json"))));
    EXPECT_FALSE(QFileInfo(fifo).isFile());
#endif
}
