/*
 * Creates five subfolders in a temporary directory and points the environment variables at them.
 * The constructor and the path methods share the same folder names, so both must change together.
 */
#include "tests/support/TempXdg.h"

#include <QDir>
#include <QFile>

namespace tarvo::test {

TempXdg::TempXdg() {
    const QString base = dir_.path();
    for (const char* sub : {"home", "config", "data", "cache", "runtime"}) {
        QDir(base).mkpath(QString::fromLatin1(sub));
    }
    // Mode 0700, as XDG asks of the runtime folder.
    QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment_.set("HOME", QFile::encodeName(home()));
    environment_.set("XDG_CONFIG_HOME", QFile::encodeName(configHome()));
    environment_.set("XDG_DATA_HOME", QFile::encodeName(dataHome()));
    environment_.set("XDG_CACHE_HOME", QFile::encodeName(cacheHome()));
    environment_.set("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir()));
}

// Members go in reverse order of declaration, so environment_ ends before dir_ deletes the tree
// its variables name.
TempXdg::~TempXdg() = default;

QString TempXdg::home() const { return dir_.path() + QStringLiteral("/home"); }
QString TempXdg::configHome() const { return dir_.path() + QStringLiteral("/config"); }
QString TempXdg::dataHome() const { return dir_.path() + QStringLiteral("/data"); }
QString TempXdg::cacheHome() const { return dir_.path() + QStringLiteral("/cache"); }
QString TempXdg::runtimeDir() const { return dir_.path() + QStringLiteral("/runtime"); }

}  // namespace tarvo::test
