#pragma once

#include <QString>
#include <functional>

namespace platform {

enum class BoxKind {
    Error,   // the platform's error box: stop icon, OK, the title as caption
    Message, // the application's own box: no icon, "OK", centred on the screen
    Question, // a yes/no question: warning icon, はい and いいえ (Enter's answer unless asked otherwise)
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

// Which answer Enter gives a question: いいえ where yes drops or changes
// something, はい where yes is the very step the user set out to take (to
// sign, once the password is typed).
enum class DefaultAnswer { No, Yes };

// Asks a yes/no question; true when the user answers yes. Escape and the
// close box answer no.
bool askYesNo(const QString &text, DefaultAnswer enter = DefaultAnswer::No);

} // namespace platform
