#pragma once

#include "xmlpart.h"

#include <QString>

#include <cmath>
#include <map>
#include <utility>

// A worksheet's grid as Excel lays it out without its fonts: where the seal
// goes when it is stamped and where a listed picture is.
namespace office {

inline const QString kMainNs = QStringLiteral("http://schemas.openxmlformats.org/spreadsheetml/2006/main");
inline const QString kSheetDrawingNs = QStringLiteral("http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing");

// Without layout the sizes are Excel's for its default font (Calibri 11 and
// the other 7-pixel-digit faces) at 96 pixels to the inch.
inline constexpr double kMaxDigitWidthPx = 7;
inline constexpr double kEmuPerPixel = 9525;
inline constexpr double kEmuPerPoint = 12700;

// A column width in characters as Excel shows it, in pixels.
inline double widthInPixels(double characters) {
    return std::floor((256 * characters + std::floor(128 / kMaxDigitWidthPx)) / 256 * kMaxDigitWidthPx);
}

// Where a sheet's columns and rows are, in EMU from its top-left corner.
class SheetGrid {
public:
    explicit SheetGrid(const XmlPart &sheet) {
        const int format = sheet.firstChild(sheet.root(), kMainNs, QStringLiteral("sheetFormatPr"));
        if (format >= 0) {
            bool ok = false;
            const double height = sheet.attribute(format, QStringLiteral("defaultRowHeight")).toDouble(&ok);
            if (ok && height >= 0)
                m_defaultRowEmu = height * kEmuPerPoint;
            const double width = sheet.attribute(format, QStringLiteral("defaultColWidth")).toDouble(&ok);
            if (ok && width >= 0) {
                m_defaultColumnEmu = widthInPixels(width) * kEmuPerPixel;
            } else {
                const double base = sheet.attribute(format, QStringLiteral("baseColWidth")).toDouble(&ok);
                if (ok && base >= 0) // the digits, the margins and the grid line, in whole 8 pixels
                    m_defaultColumnEmu = std::ceil((base * kMaxDigitWidthPx + 5) / 8) * 8 * kEmuPerPixel;
            }
        }
        const int cols = sheet.firstChild(sheet.root(), kMainNs, QStringLiteral("cols"));
        if (cols >= 0)
            for (const int col : sheet.childrenNamed(cols, kMainNs, QStringLiteral("col"))) {
                const int min = sheet.attribute(col, QStringLiteral("min")).toInt(), max = sheet.attribute(col, QStringLiteral("max")).toInt();
                bool ok = false;
                double width = sheet.attribute(col, QStringLiteral("width")).toDouble(&ok);
                const bool hidden = isTrue(sheet.attribute(col, QStringLiteral("hidden")));
                if (min < 1 || max < min || max > 16384)
                    continue;
                const double emuWidth = hidden ? 0 : ok ? widthInPixels(width) * kEmuPerPixel : m_defaultColumnEmu;
                for (int c = min; c <= max; ++c)
                    m_columns[c - 1] = emuWidth;
            }
        const int data = sheet.firstChild(sheet.root(), kMainNs, QStringLiteral("sheetData"));
        if (data >= 0) {
            int previous = -1;
            for (const int row : sheet.childrenNamed(data, kMainNs, QStringLiteral("row"))) {
                bool ok = false;
                int r = sheet.attribute(row, QStringLiteral("r")).toInt(&ok) - 1;
                if (!ok)
                    r = previous + 1;
                previous = r;
                if (r < 0 || r >= 1048576)
                    continue;
                if (isTrue(sheet.attribute(row, QStringLiteral("hidden"))))
                    m_rows[r] = 0;
                else if (const double ht = sheet.attribute(row, QStringLiteral("ht")).toDouble(&ok); ok && ht >= 0)
                    m_rows[r] = ht * kEmuPerPoint;
            }
        }
    }

    double columnLeft(int column) const { return along(m_columns, m_defaultColumnEmu, column); }
    double rowTop(int row) const { return along(m_rows, m_defaultRowEmu, row); }
    double columnWidth(int column) const { return columnLeft(column + 1) - columnLeft(column); }
    double rowHeight(int row) const { return rowTop(row + 1) - rowTop(row); }
    // The column or row a distance falls into, and the distance into it.
    std::pair<int, qint64> columnAt(double x) const { return at(m_columns, m_defaultColumnEmu, x, 16384); }
    std::pair<int, qint64> rowAt(double y) const { return at(m_rows, m_defaultRowEmu, y, 1048576); }

private:
    static bool isTrue(const QString &v) { return v == QLatin1String("1") || v == QLatin1String("true"); }

    static double along(const std::map<int, double> &sizes, double standard, int index) {
        double length = standard * index;
        for (auto it = sizes.begin(); it != sizes.end() && it->first < index; ++it)
            length += it->second - standard;
        return length;
    }

    static std::pair<int, qint64> at(const std::map<int, double> &sizes, double standard, double distance, int count) {
        if (distance <= 0)
            return {0, 0};
        // Jump over the runs of standard size between the sized ones.
        double start = 0;
        int index = 0;
        auto next = sizes.begin();
        while (index < count - 1) {
            const int runEnd = next == sizes.end() ? count - 1 : next->first; // standard from index to runEnd
            if (runEnd > index) {
                const double runLength = standard * (runEnd - index);
                if (standard > 0 && distance < start + runLength) {
                    const int inRun = int((distance - start) / standard);
                    return {index + inRun, qint64(std::llround(distance - start - inRun * standard))};
                }
                start += runLength;
                index = runEnd;
                continue;
            }
            const double size = next->second;
            if (distance < start + size)
                return {index, qint64(std::llround(distance - start))};
            start += size;
            ++index;
            ++next;
        }
        return {index, qint64(std::llround(distance - start))};
    }

    double m_defaultColumnEmu = 64 * kEmuPerPixel;
    double m_defaultRowEmu = 15 * kEmuPerPoint;
    std::map<int, double> m_columns, m_rows; // those not of the default size
};

} // namespace office
