#pragma once

#include "platform/boxes.h"

#include <QFile>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <deque>
#include <ostream>
#include <vector>

// gtest prints QStrings readably.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

// A test's own temporary folder, its files read and written by name.
// An environment variable set for a test's length, then as it was.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char *name, const QByteArray &value)
        : m_name(name), m_wasSet(qEnvironmentVariableIsSet(name)), m_before(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnvironment() {
        if (m_wasSet)
            qputenv(m_name, m_before);
        else
            qunsetenv(m_name);
    }
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

private:
    const char *m_name;
    bool m_wasSet;
    QByteArray m_before;
};

class TestFolder {
public:
    QString path(const QString &name) const { return dir.filePath(name); }
    QByteArray content(const QString &name) const {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void write(const QString &name, const QByteArray &bytes) const {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << name.toStdString();
        ASSERT_EQ(f.write(bytes), bytes.size()) << name.toStdString();
    }

    QTemporaryDir dir;
};

// Records the error and message boxes instead of showing them.
class BoxRecorder {
public:
    struct Box {
        platform::BoxKind kind;
        QString caption;
        QString text;
    };
    BoxRecorder() {
        platform::setBoxPresenter([this](platform::BoxKind k, const QString &c, const QString &t) {
            boxes.push_back({k, c, t});
            if (k != platform::BoxKind::Question || answers.empty())
                return false; // a question unanswered is answered no
            const bool yes = answers.front();
            answers.pop_front();
            return yes;
        });
    }
    ~BoxRecorder() { platform::setBoxPresenter({}); }
    BoxRecorder(const BoxRecorder &) = delete;
    BoxRecorder &operator=(const BoxRecorder &) = delete;

    QStringList texts(platform::BoxKind kind) const {
        QStringList out;
        for (const Box &b : boxes)
            if (b.kind == kind)
                out << b.text;
        return out;
    }
    QStringList errors() const { return texts(platform::BoxKind::Error); }
    QStringList messages() const { return texts(platform::BoxKind::Message); }
    QStringList questions() const { return texts(platform::BoxKind::Question); }

    std::vector<Box> boxes;
    std::deque<bool> answers; // for the questions, in order
};

// Pixels of a picture as (r, g, b) for readable comparisons.
inline QRgb rgbAt(const QImage &image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }
constexpr QRgb kRed = 0xFF0000;
constexpr QRgb kWhite = 0xFFFFFF;
constexpr QRgb kBlack = 0x000000;

// Number of pixels of one colour inside a rectangle (right and bottom excluded).
inline int countColour(const QImage &image, QRgb colour, int left, int top, int right, int bottom) {
    int n = 0;
    for (int y = std::max(top, 0); y < std::min(bottom, image.height()); ++y)
        for (int x = std::max(left, 0); x < std::min(right, image.width()); ++x)
            n += rgbAt(image, x, y) == colour;
    return n;
}
