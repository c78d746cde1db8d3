#pragma once

class QApplication;

// What the application sets up before its main window: the font
// substitutions, a user-interface font that has Japanese glyphs, the tooltip
// timing and font, and the icon.
void SetUpApplication(QApplication &app);
