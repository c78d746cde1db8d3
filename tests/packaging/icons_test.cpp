#include "testsupport.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

// The desktop icons: at every size the ring and the bands are at least two
// pixels of solid red, so that a 16 or 48 pixel icon still reads as a seal.
TEST(DesktopIcons, RingAndBandsAreAtLeastTwoPixelsAtEverySize) {
    QTemporaryDir dir;
    const QStringList sizes = {"16", "32", "48", "64", "128", "256"};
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
        EXPECT_GE(band, 2) << size.toStdString() << " px: the upper band";
    }
}
