#pragma once

#include <QByteArray>
#include <QPaintDevice>
#include <QString>

#include <memory>

namespace exporting {

class SvgPaintEngine;

// A paint device that keeps what is painted on it as an SVG document of
// paths: fills and strokes in their colours, clipped as painted, text as
// outlines (no font is needed to show it), pictures as embedded PNGs. The
// seal needs nothing more, and Qt's SVG module is not on every system.
class SvgWriter : public QPaintDevice {
public:
    // `side` user units square, shown `sizeText` wide and high ("18.39mm");
    // `dotsPerInch` is what fonts and pens are measured against.
    SvgWriter(int side, const QString &sizeText, int dotsPerInch, const QString &title);
    ~SvgWriter() override;

    QPaintEngine *paintEngine() const override;
    // The whole document; call after painting ended.
    QByteArray document() const;

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    int m_side;
    QString m_sizeText;
    int m_dotsPerInch;
    QString m_title;
    std::unique_ptr<SvgPaintEngine> m_engine;
};

} // namespace exporting
