#pragma once

#include "platform/settingsstore.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <set>

// Every value the window keeps between runs, read at the start and written
// at the close from one table.
enum class Setting {
    Top, Left, IniDir, LastDir, DateStyle, UpperText, LowerText, ZeroSuppress, Diameter, Dpi,
    PdfAuthor, PdfPlaces, PdfSignKey, PdfTimeStamp, PdfTimeStampOptional
};
// What was read, or is to be written: integers for Top, Left and
// ZeroSuppress, texts for the others. A key left out is not written.
using SettingValues = std::map<Setting, QVariant>;

class AppSettings {
public:
    using OpenStore = std::function<std::unique_ptr<platform::SettingsStore>()>;

    // `executableFolder` is the folder IniDir defaults to.
    AppSettings(OpenStore openStore, QString executableFolder);

    // Reads in the start's order. A value of another type that the store
    // copied aside gives its default, and one box says where the copies went.
    // The first value that cannot be read otherwise ends the reading with its
    // error box: the values before it are given, and the next close keeps a
    // copy of the stored values before writing over them.
    // The output size never ends the start: a bad one is left out and kept aside.
    SettingValues read();

    // Writes `values` as one change. A failure shows its box and keeps the
    // window open; failing again, the user may leave without saving.
    // Returns whether the window may close.
    bool writeOnClose(const SettingValues &values);

    // The next write keeps a copy of the stored values first.
    void keepCopyBeforeNextWrite() { m_keepCopy = true; }

private:
    void write(const SettingValues &values);

    OpenStore m_openStore;
    QString m_executableFolder;
    bool m_keepCopy = false;
    QStringList m_replaceSections; // optional sections that could not be read
    std::set<Setting> m_replaceSettings; // optional values copied aside
    bool m_unwritable = false; // the last close could not write
};
