#include "platform/error.h"
#include "seal/sealbook.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using seal::BookSeal;

namespace {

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

QByteArray withSeal(const QByteArray &seal) {
    return R"({"format": "sealday-seal-book", "version": 1, "seals": [)" + seal + "]}";
}

} // namespace

TEST(SealBook, WhatIsWrittenReadsBackTheSame) {
    const std::vector<BookSeal> book{manager(), BookSeal{QStringLiteral("担当"), QStringLiteral("担当"), QStringLiteral("田中"), 0, false, 18, {}}};
    QString error;
    const auto read = seal::sealBookFromJson(seal::sealBookJson(book), &error);
    ASSERT_TRUE(read) << error.toStdString();
    EXPECT_EQ(*read, book);
    EXPECT_EQ(seal::findSeal(*read, QStringLiteral(" 担当 "))->lower, QStringLiteral("田中"));
    EXPECT_EQ(seal::findSeal(*read, QStringLiteral("部長")), nullptr);
}

// A file that is no seal book, or a seal that could be none, is refused
// whole with what is wrong.
TEST(SealBook, FilesThatAreNoSealBookSayWhy) {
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
        QString error;
        EXPECT_FALSE(seal::sealBookFromJson(c.json, &error)) << c.json.toStdString();
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.said))) << error.toStdString();
    }
}

// No file is an empty book; a bad one is an error naming it, and a write
// that fails leaves the file that was there.
TEST(SealBook, FilesOnDisk) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("SEALDAY/seals.json"));
    EXPECT_TRUE(seal::readSealBook(path).empty());
    seal::writeSealBook(path, {manager()});
    EXPECT_EQ(seal::readSealBook(path), std::vector<BookSeal>{manager()});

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
