#pragma once

#include "sealsteps.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace seal {

// One named seal of the user's seal book (印影帳): what makes it on any day.
// Used, it is stamped as the window stamps: today's date in its style, the
// upper and the lower text, then its signature strokes.
struct BookSeal {
    QString name;
    QString upper, lower;
    int dateStyle = 0;
    bool zeroSuppress = false;
    double diameterMm = 18;
    std::vector<StrokeRecord> strokes;
    friend bool operator==(const BookSeal &, const BookSeal &) = default;
};

// The book as its file keeps it: JSON, {"format": "sealday-seal-book",
// "version": 1, "seals": [...]}.
QByteArray sealBookJson(const std::vector<BookSeal> &seals);
// The seals a file holds; nothing, with `error` set, for one that is no seal
// book or holds a seal that could not be one (no name, two of one name, a
// text or stroke beyond what a seal holds).
std::optional<std::vector<BookSeal>> sealBookFromJson(const QByteArray &json, QString *error);

const BookSeal *findSeal(const std::vector<BookSeal> &book, const QString &name);

// The book in a file: no file is an empty book; a link to nothing, a folder
// or another special file is none. Raise PlatformError with the file's name
// and what is wrong (the limit passed, for one too big); a book the reader
// would refuse is never written, and a failed write leaves the file as it was.
std::vector<BookSeal> readSealBook(const QString &path);
void writeSealBook(const QString &path, const std::vector<BookSeal> &seals);

} // namespace seal
