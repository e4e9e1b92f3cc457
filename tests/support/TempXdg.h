#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <optional>

namespace tarvo::test {

// Points HOME and the XDG base directories at a fresh temporary tree for the
// lifetime of the object, and restores the previous environment afterwards.
// Child processes started meanwhile inherit the same tree.
class TempXdg {
public:
    TempXdg();
    ~TempXdg();
    TempXdg(const TempXdg&) = delete;
    TempXdg& operator=(const TempXdg&) = delete;

    QString root() const { return dir_.path(); }
    QString home() const;
    QString configHome() const;
    QString dataHome() const;
    QString cacheHome() const;
    QString runtimeDir() const;

private:
    void overrideVariable(const char* name, const QString& value);

    QTemporaryDir dir_;
    std::map<QByteArray, std::optional<QByteArray>> saved_;
};

}  // namespace tarvo::test
