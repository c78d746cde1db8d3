#pragma once

#include "stamps.h"

#include <QColor>
#include <QList>
#include <QPoint>

#include <variant>
#include <vector>

namespace seal {

// One signature stroke, press to release: its pen and the points it went
// through (the press first), and where the pen stood at the release.
struct StrokeRecord {
    QColor penColor;
    int penWidth = 1;
    QList<QPoint> points;
    QPoint end;
    friend bool operator==(const StrokeRecord &, const StrokeRecord &) = default;
};

// What was done to the seal, in order; the template comes first implicitly.
using SealStep = std::variant<StampRecord, StrokeRecord>;
using SealSteps = std::vector<SealStep>;

} // namespace seal
