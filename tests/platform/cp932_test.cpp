#include "platform/apptitle.h"
#include "platform/cp932.h"
#include "testsupport.h"

using namespace platform;

TEST(Cp932, ByteLengthCountsFullWidthAsTwo) {
    const struct {
        const char16_t *text;
        qsizetype bytes;
    } cases[] = {
        {u"", 0},
        {u"氏", 2},
        {u"ﾃｽﾄ", 3},             // half-width katakana are one byte each
        {u"髙", 2},              // an extension character of code page 932
        {u"A氏B", 4},
        {u"　氏名　", 8},        // full-width blanks count, nothing is trimmed
        {u" 氏名 ", 6},
        {u"😀", 2},              // not in the code page: counted as its two-byte substitute
        {u"MS Pｺﾞｼｯｸ", 9},
        // Characters the converter drops silently still count as the substitute.
        {u"氏\uFE00", 4},       // a variation selector
        {u"0\u200B\u200B", 5}, // zero-width blanks
        {u"\U000E0100", 2},     // a supplementary variation selector
        {u"a\xD800" u"b", 4}, // a lone high surrogate
        {u"\xDC00", 2},         // a lone low surrogate
    };
    for (const auto &c : cases)
        EXPECT_EQ(cp932::byteLength(QString::fromUtf16(c.text)), c.bytes) << QString::fromUtf16(c.text).toStdString();
}

TEST(Cp932, TruncateKeepsWholeCharacters) {
    EXPECT_EQ(cp932::truncateToBytes(QStringLiteral("ＭＳ Ｐゴシック"), 31), QStringLiteral("ＭＳ Ｐゴシック"));
    const QString longFace = QString(20, QChar(u'あ')); // 40 bytes
    EXPECT_EQ(cp932::truncateToBytes(longFace, 31), QString(15, QChar(u'あ')));
    EXPECT_EQ(cp932::truncateToBytes(QStringLiteral("aあ"), 2), QStringLiteral("a"));
    EXPECT_EQ(cp932::truncateToBytes(QStringLiteral("a😀b"), 3), QStringLiteral("a😀")); // a pair is one character
}

TEST(AppTitle, FileNameUpToFirstDotThenLowerCase) {
    // The first character stays as it is.
    EXPECT_EQ(applicationTitleFromPath(QStringLiteral("/opt/SEALDAY.EXE")), QStringLiteral("Sealday"));
    EXPECT_EQ(applicationTitleFromPath(QStringLiteral("/usr/bin/sealday")), QStringLiteral("sealday"));
    EXPECT_EQ(applicationTitleFromPath(QStringLiteral("/opt/My.Seal.day")), QStringLiteral("My"));
    EXPECT_EQ(applicationTitleFromPath(QStringLiteral("/opt/SealDay")), QStringLiteral("Sealday"));
    EXPECT_EQ(applicationTitleFromPath(QStringLiteral("/x/s")), QStringLiteral("s"));
}

TEST(AppTitle, FinalPeriodRule) {
    EXPECT_EQ(withFinalPeriod(QStringLiteral("ストリームへの書き込みエラー")), QStringLiteral("ストリームへの書き込みエラー."));
    EXPECT_EQ(withFinalPeriod(QStringLiteral("'' は整数ではありません")), QStringLiteral("'' は整数ではありません."));
    EXPECT_EQ(withFinalPeriod(QStringLiteral("done.")), QStringLiteral("done."));
    EXPECT_EQ(withFinalPeriod(QStringLiteral("what!")), QStringLiteral("what!"));   // "!" sorts below "."
    EXPECT_EQ(withFinalPeriod(QStringLiteral("ok")), QStringLiteral("ok."));
    EXPECT_EQ(withFinalPeriod(QStringLiteral("ﾃｽﾄ")), QStringLiteral("ﾃｽﾄ."));
    EXPECT_EQ(withFinalPeriod(QString()), QString());
}
