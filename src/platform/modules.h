#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// Parts of the program that only some runs need (the window, PDFs) live in
// modules of their own: shared libraries whose libraries a run that does not
// need them never loads. A module has one entry point, a C function that
// returns a table whose first member is the version of the build it belongs
// to; a module from another build is refused.
struct ModuleTable {
    const char *version;
};

// The table of the module `name` ("sealday-pdf"): from the file
// `overrideVariable` names when it is set (that file or none), else from
// beside the program (the build tree), else from the folder modules are
// installed into. Stays loaded. Nothing when none loads (a table that is
// null or of another build counts as none); `why` then says what each place
// said.
const ModuleTable *loadModule(const QString &name, const char *entry, const char *overrideVariable, QString *why);

// Where modules are looked for, in that order: beside the program, then the
// folder they are installed into (helper programs live there too).
QStringList moduleFolders();

} // namespace platform
