#pragma once

#include "sealcanvas.h"
#include "stamplayout.h"

#include <QRect>
#include <QString>

#include <optional>
#include <vector>

namespace seal {

// The texts a seal has before the user types any.
inline const QString kDefaultUpperText = QStringLiteral("氏");
inline const QString kDefaultLowerText = QStringLiteral("名");
// What a refused upper or lower text is told.
inline const QString kRefusedText = QStringLiteral("入力ミスですよ");

// The first character of `text` that no installed font can draw (a box
// would stand for it), or nothing. Blanks, controls and code points without
// a character are not asked about.
std::optional<char32_t> undrawableCharacter(const QString &text);
// What the user is told of such a character.
QString undrawableMessage(char32_t c);

enum class StampResult { Drawn, Refused };

// What one stamp did, enough to draw it again at any size: the rectangles it
// whitened and, when drawn, the text's cell and font as the fit chose them.
struct StampRecord {
    enum class Kind { Date, Upper, Lower };
    Kind kind = Kind::Date;
    QString text;
    StampResult result = StampResult::Drawn;
    std::vector<PixelRect> erased;
    QRect cell;           // the opaque cell behind the text (picture pixels)
    QString face;         // the canvas's face and font height as the fit left them
    int fontHeight = 0;
    int ascent = 0;
    QString family;       // the installed face
    QColor fontColor;
    friend bool operator==(const StampRecord &, const StampRecord &) = default;
};

// The date line stamp: the text is drawn as it is, whatever its length.
StampRecord stampDate(SealCanvas &canvas, const QString &text);

// The upper or lower text stamp. A text that is not 2, 4, 6, 8 or 10 code
// page bytes long is refused after the field is wiped and the face and
// colours are set; pen width and size are then left as they were.
StampRecord stampText(SealCanvas &canvas, TextField field, const QString &text);

} // namespace seal
