#pragma once

#include <QString>
#include <functional>

namespace platform {

enum class BoxKind {
    Error,   // the platform's error box: stop icon, OK, the title as caption
    Message, // the application's own box: no icon, "OK", centred on the screen
    Question, // a yes/no question: warning icon, はい and いいえ (the default)
};

// Tests replace the modal boxes with a recorder; an empty function brings the
// real boxes back. The presenter gets the caption and the final text, and
// answers a question (true: yes); other boxes ignore the answer.
using BoxPresenter = std::function<bool(BoxKind kind, const QString &caption, const QString &text)>;
void setBoxPresenter(BoxPresenter presenter);

// Reports a failed platform operation: the message with the final "." rule.
void showErrorBox(const QString &message);

// The application's message for a user input error.
void showMessageBox(const QString &text);

// Asks a yes/no question; true when the user answers yes. Escape and the
// close box answer no.
bool askYesNo(const QString &text);

} // namespace platform
