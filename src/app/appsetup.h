#pragma once

class QApplication;

// What the application sets up before its main window: the font
// substitutions, a user-interface font that has Japanese glyphs, the tooltip
// timing and font, and the icon.
void setUpApplication(QApplication &app);

class QStyle;
// The application's style over `base` (the platform's own when null), which
// takes ownership of it.
QStyle *makeAppStyle(QStyle *base = nullptr);

class QLocale;
class QTranslator;
// Qt's own texts (file dialog, standard buttons, edit menus) in the user's
// language, when Qt's translations are installed; the window's own texts stay
// as they are. Returns the installed translator (owned by the application), or
// nothing when there is none for that language.
QTranslator *installQtTranslations(QApplication &app, const QLocale &locale);
