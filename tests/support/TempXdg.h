#pragma once

#include "tests/support/ScopedEnv.h"

#include <QString>
#include <QTemporaryDir>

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
    QTemporaryDir dir_;
    ScopedEnv environment_;
};

}  // namespace tarvo::test
