#pragma once

#include "sealcanvas.h"
#include "stamplayout.h"

#include <QString>

namespace seal {

// The date line stamp: the text is drawn as it is, whatever its length.
void StampDate(SealCanvas &canvas, const QString &text);

enum class StampResult { Drawn, Refused };

// The upper or lower text stamp. A text that is not 2, 4, 6, 8 or 10 code
// page bytes long is refused after the field is wiped and the face and
// colours are set; pen width and size are then left as they were.
StampResult StampText(SealCanvas &canvas, TextField field, const QString &text);

} // namespace seal
