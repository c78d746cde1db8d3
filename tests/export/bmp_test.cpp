/*
 * Checks the BMP bytes made from a seal picture in three ways: the header fields at their offsets,
 * the order and padding of the pixel rows, and a round trip through Qt's own BMP reader. The small
 * readers u32 and u16 take little-endian numbers out of the bytes.
 */
#include "export/bmp.h"
#include "seal/sealpicture.h"
#include "testsupport.h"

#include <QBuffer>
#include <QImageReader>

using exporting::encodeSealBmp;

namespace {
// Goes from the highest byte down to build a little-endian number; the cast to quint8 keeps a byte
// of 0x80 or more from being sign-extended.
quint32 u32(const QByteArray &b, int at) {
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | quint8(b[at + i]);
    return v;
}
quint16 u16(const QByteArray &b, int at) { return quint16(quint8(b[at]) | (quint8(b[at + 1]) << 8)); }
} // namespace

TEST(EncodeSealBmp, HeaderFields) {
    const QByteArray bmp = encodeSealBmp(seal::makeTemplate());
    // A row is 238 * 3 = 714 bytes, padded to 716; 238 rows make 170408, and the 54 bytes of
    // headers bring it to 170462.
    ASSERT_EQ(bmp.size(), 170462);
    EXPECT_EQ(bmp.left(2), QByteArray("BM"));
    const struct {
        int offset, size;
        quint32 value;
    } fields[] = {
        {2, 4, 170462}, {6, 2, 0},  {8, 2, 0},       {10, 4, 54},    {14, 4, 40},   {18, 4, 238}, {22, 4, 238},
        {26, 2, 1},     {28, 2, 24}, {30, 4, 0},     {34, 4, 170408}, {38, 4, 3780}, {42, 4, 3780},
        {46, 4, 0},     {50, 4, 0},
    };
    for (const auto &f : fields)
        EXPECT_EQ(f.size == 4 ? u32(bmp, f.offset) : u16(bmp, f.offset), f.value) << "offset " << f.offset;
}

TEST(EncodeSealBmp, RowsBottomUpBlueGreenRedPaddedWithZeros) {
    QImage picture(238, 238, QImage::Format_BGR888);
    picture.fill(Qt::white);
    picture.setPixel(0, 0, qRgb(1, 2, 3));       // top-left: last row in the file
    picture.setPixel(237, 237, qRgb(10, 20, 30)); // bottom-right: first row
    // Dirty the padding bytes the image keeps after each row.
    for (int y = 0; y < 238; ++y) {
        // QImage aligns its rows to four bytes, so bytes 714 and 715 exist but belong to no pixel.
        picture.scanLine(y)[714] = char(0xAB);
        picture.scanLine(y)[715] = char(0xCD);
    }
    const QByteArray bmp = encodeSealBmp(picture);
    const int row = 716;
    // Blue comes first, so (10, 20, 30) is stored as 1e 14 0a.
    EXPECT_EQ(bmp.mid(54 + 237 * 3, 3), QByteArray("\x1e\x14\x0a", 3));
    EXPECT_EQ(bmp.mid(54 + 237 * row, 3), QByteArray("\x03\x02\x01", 3));
    for (int y = 0; y < 238; ++y)
        ASSERT_EQ(bmp.mid(54 + y * row + 714, 2), QByteArray(2, '\0')) << "row " << y;
}

TEST(EncodeSealBmp, TemplateDecodesBackToThePicture) {
    const QImage picture = seal::makeTemplate();
    QImage decoded = QImage::fromData(encodeSealBmp(picture), "BMP");
    ASSERT_FALSE(decoded.isNull());
    EXPECT_EQ(decoded.size(), picture.size());
    // Both sides are converted to one format, so that only the pixels decide.
    EXPECT_TRUE(decoded.convertToFormat(QImage::Format_RGB32) == picture.convertToFormat(QImage::Format_RGB32));
}
