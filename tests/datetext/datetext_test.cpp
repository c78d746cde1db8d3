/*
 * Checks date texts in both directions: buildDateText and buildDateParts turn a year, month and
 * day into styled text, and parseDate turns written text back into a date. Most tests walk a table
 * of inputs and expected results, and print the input when a row fails. The era tests pin the
 * first and last days of the Japanese eras, where an error of one day shows. On Windows two tests
 * work as a pair: one puts an era list in the registry and starts this program again, and the
 * other, run in that child, checks the dates against the list.
 */
#include "datetext/datetext.h"
#include "testsupport.h"

#include <QDate>

using datetext::buildDateText;

// Style 0 writes the year with two digits, style 1 with four, and style 2 as H and the year minus
// 1988. That subtraction has no limits: 2023 gives H35, 1988 gives H0 and 1985 gives H-3, whatever
// era the day really fell in. A flag of 1 turns the leading zero of the month and day into a space
// but leaves the year alone, so 2005-3-7 is "05. 3. 7".
TEST(BuildDateText, WorkedExamples) {
    const struct {
        int y, m, d, flag;
        const char *style0, *style1, *style2;
    } cases[] = {
        {2000, 9, 30, 0, "00.09.30", "2000.09.30", "H12.09.30"},
        {2000, 9, 30, 1, "00. 9.30", "2000. 9.30", "H12. 9.30"},
        {2023, 1, 5, 0, "23.01.05", "2023.01.05", "H35.01.05"},
        {2023, 1, 5, 1, "23. 1. 5", "2023. 1. 5", "H35. 1. 5"},
        {1989, 1, 8, 1, "89. 1. 8", "1989. 1. 8", "H1. 1. 8"},
        {2019, 5, 1, 0, "19.05.01", "2019.05.01", "H31.05.01"},
        {2010, 10, 20, 1, "10.10.20", "2010.10.20", "H22.10.20"},
        {1985, 12, 10, 1, "85.12.10", "1985.12.10", "H-3.12.10"},
        {1988, 6, 1, 1, "88. 6. 1", "1988. 6. 1", "H0. 6. 1"},
        {2005, 3, 7, 1, "05. 3. 7", "2005. 3. 7", "H17. 3. 7"},
        {2026, 12, 15, 2, "26.12.15", "2026.12.15", "H38.12.15"}, // a flag of 2 is off
        {7, 1, 1, 0, "07.01.01", "0007.01.01", "H-1981.01.01"},
    };
    for (const auto &c : cases) {
        const auto label = testing::Message() << c.y << "-" << c.m << "-" << c.d << " flag " << c.flag;
        EXPECT_EQ(buildDateText(c.y, c.m, c.d, 0, c.flag), QString::fromLatin1(c.style0)) << label;
        EXPECT_EQ(buildDateText(c.y, c.m, c.d, 1, c.flag), QString::fromLatin1(c.style1)) << label;
        EXPECT_EQ(buildDateText(c.y, c.m, c.d, 2, c.flag), QString::fromLatin1(c.style2)) << label;
    }
}

// An unknown style must give an empty optional, which a caller can tell apart from an empty text.
TEST(BuildDateText, OtherStylesGiveNothing) {
    for (int style : {-1, 4, 7})
        EXPECT_FALSE(buildDateText(2000, 9, 30, style, 0).has_value()) << style;
}

// The base text is joined with slashes and keeps the space that replaced the month's zero, so its
// width stays the same. The year part is the era year, 2000 - 1988 = 12, without the letter.
TEST(BuildDateText, PartsKeepTheSuppressedBaseText) {
    const auto parts = datetext::buildDateParts(2000, 9, 30, datetext::Heisei, 1);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->baseDateText, QStringLiteral("2000/ 9/30"));
    EXPECT_EQ(parts->yearPart, QStringLiteral("12"));
    EXPECT_EQ(parts->monthPart, QStringLiteral(" 9"));
    EXPECT_EQ(parts->dayPart, QStringLiteral("30"));
}

// The era style follows ICU's Japanese calendar to the day.
TEST(BuildDateText, EraStyleAtEveryBoundary) {
    // An era's first year ends on 31 December like any other, so one calendar year can hold two
    // era years: 24 December 1926 is T15 and the next day S1.
    const struct {
        int y, m, d, flag;
        const char *text;
    } cases[] = {
        {2026, 12, 16, 0, "R8.12.16"},
        {2019, 4, 30, 0, "H31.04.30"},
        {2019, 5, 1, 0, "R1.05.01"},
        {2019, 5, 1, 1, "R1. 5. 1"},
        {1989, 1, 7, 0, "S64.01.07"},
        {1989, 1, 8, 0, "H1.01.08"},
        {1926, 12, 24, 0, "T15.12.24"},
        {1926, 12, 25, 0, "S1.12.25"},
        {1912, 7, 29, 0, "M45.07.29"},
        {1912, 7, 30, 1, "T1. 7.30"},
        {2000, 9, 30, 1, "H12. 9.30"},
        {1867, 12, 31, 0, "1867.12.31"}, // before Meiji: the four-digit year
        {1500, 3, 4, 1, "1500. 3. 4"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(buildDateText(c.y, c.m, c.d, datetext::Era, c.flag), QString::fromLatin1(c.text))
            << c.y << "-" << c.m << "-" << c.d;
}

TEST(BuildDateText, MeijiBeginsWhereIcuSaysAndNotBefore) {
    // Find the first day ICU calls Meiji in 1868; the day before is the four-digit text.
    QDate day(1868, 1, 1);
    // Each result is dereferenced unchecked, so the era style must give a text for every day
    // walked, those before Meiji included. If Meiji began on 1 January 1868, as in the Windows
    // list below, the loop stops at once and the day before is 1867.12.31.
    while (!buildDateText(day.year(), day.month(), day.day(), datetext::Era, 0)->startsWith(QLatin1Char('M')))
        day = day.addDays(1);
    EXPECT_EQ(day.year(), 1868);
    EXPECT_EQ(buildDateText(day.year(), day.month(), day.day(), datetext::Era, 0),
              QStringLiteral("M1.%1.%2").arg(day.month(), 2, 10, QLatin1Char('0')).arg(day.day(), 2, 10, QLatin1Char('0')));
    const QDate before = day.addDays(-1);
    EXPECT_EQ(buildDateText(before.year(), before.month(), before.day(), datetext::Era, 0),
              before.toString(QStringLiteral("yyyy.MM.dd")));
}

#ifdef Q_OS_WIN
#include <QCoreApplication>
#include <QProcess>
#include <windows.h>

namespace {
const wchar_t kErasKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Nls\\Calendars\\Japanese\\Eras";
}
#endif

// Windows' own era list decides, as Windows Update keeps it: a child process
// of this test reads a list with a sixth era in it. Writing the list needs
// administrator rights (under Wine the test prefix gives them).
TEST(BuildDateText, WindowsEraListDecides) {
#ifndef Q_OS_WIN
    GTEST_SKIP() << "the era list is Windows' own (its registry)";
#else
    // Keeps a child from writing the list and starting a child of its own.
    if (qEnvironmentVariableIsSet("SEALDAY_ERA_LIST_CHILD"))
        GTEST_SKIP() << "the child's own run";
    HKEY key = nullptr;
    DWORD disposition = 0;
    // Opens the key or creates it; the disposition tells which, and decides at the end whether the
    // key itself is deleted.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kErasKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, &disposition) !=
        ERROR_SUCCESS)
        GTEST_SKIP() << "the era list cannot be written without administrator rights";
    const std::pair<const wchar_t *, const wchar_t *> eras[] = {
        {L"1868 01 01", L"明治_明_Meiji_M"}, {L"1912 07 30", L"大正_大_Taisho_T"}, {L"1926 12 25", L"昭和_昭_Showa_S"},
        {L"1989 01 08", L"平成_平_Heisei_H"}, {L"2019 05 01", L"令和_令_Reiwa_R"}, {L"2030 04 01", L"試験_試_Shiken_Z"}};
    std::vector<std::wstring> added;
    for (const auto &[name, data] : eras) {
        // A value already there is left as it is and not recorded, so the clean-up removes only
        // what this test added.
        if (RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
            continue;
        // The size is in bytes and counts the terminating null: the Reiwa entry has 12 characters,
        // so (12 + 1) * 2 = 26.
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(data), DWORD((wcslen(data) + 1) * sizeof(wchar_t)));
        added.push_back(name);
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SEALDAY_ERA_LIST_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=BuildDateText.EraFromWindowsList")});
    // The outcome is only stored here. A failed ASSERT returns from the test at once, so the
    // registry has to be put back before anything is asserted.
    const bool finished = child.waitForFinished(60000);
    for (const std::wstring &name : added)
        RegDeleteValueW(key, name.c_str());
    RegCloseKey(key);
    if (disposition == REG_CREATED_NEW_KEY)
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, kErasKey);
    ASSERT_TRUE(finished);
    // The streamed output is read only when this check fails; otherwise it is still there for the
    // next one.
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
    // A skipped test also exits with 0, so the exit code alone would not show that the child's
    // check took place.
    EXPECT_TRUE(child.readAllStandardOutput().contains("[  PASSED  ] 1 test")) << "the child ran the check";
#endif
}

TEST(BuildDateText, EraFromWindowsList) {
#ifndef Q_OS_WIN
    GTEST_SKIP() << "the era list is Windows' own (its registry)";
#else
    if (!qEnvironmentVariableIsSet("SEALDAY_ERA_LIST_CHILD"))
        GTEST_SKIP() << "run by WindowsEraListDecides with the list in place";
    // The last day before the added era is still Reiwa, 2030 - 2018 = 12; the next day starts Z1,
    // and January 2031 is already Z2.
    EXPECT_EQ(buildDateText(2030, 3, 31, datetext::Era, 0), QStringLiteral("R12.03.31"));
    EXPECT_EQ(buildDateText(2030, 4, 1, datetext::Era, 0), QStringLiteral("Z1.04.01"));
    EXPECT_EQ(buildDateText(2031, 1, 2, datetext::Era, 1), QStringLiteral("Z2. 1. 2"));
    EXPECT_EQ(buildDateText(1989, 1, 8, datetext::Era, 0), QStringLiteral("H1.01.08"));
    EXPECT_EQ(buildDateText(1867, 12, 31, datetext::Era, 0), QStringLiteral("1867.12.31"));
#endif
}

// Dates as people write them, in every form that names one day only; forms
// whose order is a guess and days that do not exist give nothing.
TEST(ParseDate, FormsPeopleWrite) {
    // An era year counts from the era's first calendar year: Reiwa 8 is 2018 + 8 = 2026, Showa 51
    // is 1925 + 51 = 1976, and 元年 stands for year 1. The refused rows include a day past its era's
    // end (Heisei 31 stops at 30 April), two separators in one date, and an era letter combined
    // with 年月日.
    const struct {
        const char *text;
        QDate date; // invalid: refused
    } cases[] = {
        {"2026-01-05", QDate(2026, 1, 5)},
        {"2026-1-5", QDate(2026, 1, 5)},
        {"2026/1/5", QDate(2026, 1, 5)},
        {" 2026/01/05 ", QDate(2026, 1, 5)},
        {"2026年1月5日", QDate(2026, 1, 5)},
        {"２０２６年１月５日", QDate(2026, 1, 5)},
        {"２０２６／１／５", QDate(2026, 1, 5)},
        {"令和8年1月5日", QDate(2026, 1, 5)},
        {"令和８年１月５日", QDate(2026, 1, 5)},
        {"R8.1.5", QDate(2026, 1, 5)},
        {"R08.01.05", QDate(2026, 1, 5)},
        {"r8.1.5", QDate(2026, 1, 5)},
        {"Ｒ８．１．５", QDate(2026, 1, 5)},
        {"令和元年5月1日", QDate(2019, 5, 1)},
        {"R1.5.1", QDate(2019, 5, 1)},
        {"平成31年4月30日", QDate(2019, 4, 30)},
        {"H31.4.30", QDate(2019, 4, 30)},
        {"平成元年1月8日", QDate(1989, 1, 8)},
        {"昭和64年1月7日", QDate(1989, 1, 7)},
        {"S51.10.2", QDate(1976, 10, 2)},
        {"大正15年12月24日", QDate(1926, 12, 24)},
        {"T1.7.30", QDate(1912, 7, 30)},
        {"明治45年7月29日", QDate(1912, 7, 29)},
        {"㋿8年1月5日", QDate(2026, 1, 5)},
        // Refused: the order is a guess, the day does not exist, or the era does not hold it.
        {"01/05/26", QDate()},
        {"5.1.2026", QDate()},
        {"2026-13-01", QDate()},
        {"2026/02/30", QDate()},
        {"2026-01/05", QDate()},
        {"平成31年5月1日", QDate()},
        {"H31.5.1", QDate()},
        {"令和0年1月1日", QDate()},
        {"昭和65年1月1日", QDate()},
        {"X8.1.5", QDate()},
        {"R8年1月5日", QDate()},
        {"", QDate()},
    };
    for (const auto &c : cases) {
        const auto parsed = datetext::parseDate(QString::fromUtf8(c.text));
        // An empty optional becomes an invalid QDate, which equals the QDate() that marks a
        // refused row.
        EXPECT_EQ(parsed.value_or(QDate()), c.date) << c.text;
    }
}
