#include "era.h"

#include <QDate>
#include <QList>

#include <windows.h>

#include <algorithm>

namespace platform {

namespace {

struct Era {
    QDate start;
    QChar letter;
};

// Windows keeps its eras in the registry, one value a era: the name is the
// first day ("2019 05 01"), the data "令和_令_Reiwa_R" ends with the letter.
// Windows Update adds a new era there.
const wchar_t kErasKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Nls\\Calendars\\Japanese\\Eras";

QList<Era> readEras() {
    QList<Era> eras;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kErasKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return eras;
    for (DWORD i = 0;; ++i) {
        wchar_t name[64];
        wchar_t data[128];
        DWORD nameLength = 64, dataBytes = sizeof data - sizeof(wchar_t), type = 0;
        const LONG result = RegEnumValueW(key, i, name, &nameLength, nullptr, &type,
                                          reinterpret_cast<BYTE *>(data), &dataBytes);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS || type != REG_SZ)
            continue;
        data[dataBytes / sizeof(wchar_t)] = 0;
        const QDate start = QDate::fromString(QString::fromWCharArray(name, int(nameLength)), QStringLiteral("yyyy MM dd"));
        const QString text = QString::fromWCharArray(data).trimmed();
        if (!start.isValid() || text.isEmpty() || text.back() < QLatin1Char('A') || text.back() > QLatin1Char('Z'))
            continue;
        eras.append({start, text.back()});
    }
    RegCloseKey(key);
    return eras;
}

// Where the system has no era list (Wine), the eras as ICU dates them, so
// that the same date gives the same text on every system.
QList<Era> builtInEras() {
    return {{QDate(1868, 9, 8), QLatin1Char('M')}, {QDate(1912, 7, 30), QLatin1Char('T')},
            {QDate(1926, 12, 25), QLatin1Char('S')}, {QDate(1989, 1, 8), QLatin1Char('H')},
            {QDate(2019, 5, 1), QLatin1Char('R')}};
}

} // namespace

std::optional<EraYear> japaneseEraYear(int year, int month, int day) {
    static const QList<Era> eras = [] {
        QList<Era> read = readEras();
        if (read.isEmpty())
            read = builtInEras();
        std::sort(read.begin(), read.end(), [](const Era &a, const Era &b) { return a.start < b.start; });
        return read;
    }();
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    for (auto era = eras.rbegin(); era != eras.rend(); ++era) {
        if (date >= era->start)
            return EraYear{era->letter, year - era->start.year() + 1};
    }
    return std::nullopt;
}

} // namespace platform
