#include "testsupport.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

// The desktop icons: at every size the ring and the bands are solid red
// (at least two pixels from 24 up), so that a 16 or 48 pixel icon still reads
// as a seal; the 16 and 24 pixel ones are drawn for their size.
TEST(DesktopIcons, RingAndBandsAreSolidAtEverySize) {
    QTemporaryDir dir;
    const QStringList sizes = {"16", "24", "32", "48", "64", "128", "256"};
    QProcess maker;
    maker.start(QStringLiteral(SEALDAY_MAKE_ICONS), QStringList{dir.path()} + sizes);
    ASSERT_TRUE(maker.waitForFinished(60000));
    ASSERT_EQ(maker.exitCode(), 0) << maker.readAllStandardError().toStdString();
    for (const QString &size : sizes) {
        QImage icon;
        ASSERT_TRUE(icon.load(QDir(dir.path()).filePath(QStringLiteral("sealday-%1.png").arg(size)))) << size.toStdString();
        const auto solidRed = [&](int x, int y) {
            const QColor c = icon.pixelColor(x, y);
            return c.alpha() >= 200 && c.red() >= 200 && c.green() < 100;
        };
        const int middle = icon.width() / 2;
        int ring = 0, band = 0;
        for (int y = 0; y < icon.height() / 2; ++y)
            ring += solidRed(middle, y) && y < icon.height() / 6;
        for (int y = icon.height() / 4; y < icon.height() / 2; ++y)
            band += solidRed(icon.width() / 4, y);
        EXPECT_GE(ring, 2) << size.toStdString() << " px: the ring at the top";
        // 16 pixels have room for one row of band, drawn whole.
        EXPECT_GE(band, size.toInt() <= 16 ? 1 : 2) << size.toStdString() << " px: the upper band";
        if (size.toInt() > 24)
            continue;
        // Drawn for their size: each band row runs unbroken from the ring to
        // the ring, and nothing is drawn outside the ring.
        int bandRows = 0;
        for (int y = 1; y < icon.height() - 1; ++y) {
            int first = -1, last = -1, solid = 0;
            for (int x = 0; x < icon.width(); ++x)
                if (solidRed(x, y)) {
                    first = first < 0 ? x : first;
                    last = x;
                    ++solid;
                }
            if (solid * 3 < icon.width() * 2)
                continue; // not a band row
            ++bandRows;
            EXPECT_EQ(solid, last - first + 1) << size.toStdString() << " px: a gap in band row " << y;
        }
        EXPECT_EQ(bandRows, size.toInt() <= 16 ? 2 : 4) << size.toStdString() << " px";
        for (const QPoint corner : {QPoint(0, 0), QPoint(icon.width() - 1, 0), QPoint(0, icon.height() - 1),
                                    QPoint(icon.width() - 1, icon.height() - 1)})
            EXPECT_EQ(icon.pixelColor(corner).alpha(), 0) << size.toStdString() << " px: outside the ring";
    }
}
