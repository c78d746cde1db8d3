/*
 * Checks, on strings alone, that splitting a path leaves the slash on the folder part, that a
 * separate step takes one slash off, and that a bare file name has an empty folder.
 */
#include "platform/paths.h"
#include "testsupport.h"

using namespace platform;

TEST(Paths, FolderOfTheExecutableWithoutFinalSeparator) {
    const struct {
        const char *path, *folder, *trimmed;
    } cases[] = {
        {"/usr/local/bin/sealday", "/usr/local/bin/", "/usr/local/bin"},
        {"/sealday", "/", "/"},            // the root keeps its separator
        {"sealday", "", ""},
        {"/home/表/sealday", "/home/表/", "/home/表"},
    };
    for (const auto &c : cases) {
        const QString path = QString::fromUtf8(c.path);
        EXPECT_EQ(folderPart(path), QString::fromUtf8(c.folder)) << c.path;
        // The second step gets the first one's result: "/usr/local/bin/sealday" gives
        // "/usr/local/bin/", then "/usr/local/bin".
        EXPECT_EQ(withoutFinalSeparator(folderPart(path)), QString::fromUtf8(c.trimmed)) << c.path;
    }
}

TEST(Paths, OnlyOneFinalSeparatorGoes) {
    EXPECT_EQ(withoutFinalSeparator(QStringLiteral("/tmp//")), QStringLiteral("/tmp/"));
    EXPECT_EQ(withoutFinalSeparator(QStringLiteral("/tmp")), QStringLiteral("/tmp"));
    // Here the slash stays, since on Windows "x:" alone means the current directory of that drive.
    EXPECT_EQ(withoutFinalSeparator(QStringLiteral("x:/")), QStringLiteral("x:/")); // a drive-like root
}

TEST(Paths, FileNamePart) {
    EXPECT_EQ(fileNamePart(QStringLiteral("/data/seal.BMP")), QStringLiteral("seal.BMP"));
    EXPECT_EQ(fileNamePart(QStringLiteral("seal.BMP")), QStringLiteral("seal.BMP"));
}
