#include "tests/support/TempXdg.h"

#include <QDir>
#include <QFile>

namespace tarvo::test {

TempXdg::TempXdg() {
    const QString base = dir_.path();
    for (const char* sub : {"home", "config", "data", "cache", "runtime"}) {
        QDir(base).mkpath(QString::fromLatin1(sub));
    }
    QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    overrideVariable("HOME", home());
    overrideVariable("XDG_CONFIG_HOME", configHome());
    overrideVariable("XDG_DATA_HOME", dataHome());
    overrideVariable("XDG_CACHE_HOME", cacheHome());
    overrideVariable("XDG_RUNTIME_DIR", runtimeDir());
}

TempXdg::~TempXdg() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            qputenv(name.constData(), *value);
        } else {
            qunsetenv(name.constData());
        }
    }
}

QString TempXdg::home() const { return dir_.path() + QStringLiteral("/home"); }
QString TempXdg::configHome() const { return dir_.path() + QStringLiteral("/config"); }
QString TempXdg::dataHome() const { return dir_.path() + QStringLiteral("/data"); }
QString TempXdg::cacheHome() const { return dir_.path() + QStringLiteral("/cache"); }
QString TempXdg::runtimeDir() const { return dir_.path() + QStringLiteral("/runtime"); }

void TempXdg::overrideVariable(const char* name, const QString& value) {
    const QByteArray key(name);
    if (!saved_.contains(key)) {
        saved_[key] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
    }
    qputenv(name, value.toLocal8Bit());
}

}  // namespace tarvo::test
