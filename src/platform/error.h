#pragma once

#include <QString>
#include <stdexcept>

namespace platform {

// A failure of a platform operation (settings, files, clipboard). Event
// handlers let it travel to their boundary, which shows the error box once.
class PlatformError : public std::runtime_error {
public:
    explicit PlatformError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

} // namespace platform
