#pragma once

// Writing a view's picture for the shots programs (tarvo-*-shots), which render Tarvo Menu's
// views to files for looking at.

#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <cstdio>

namespace tarvo::test {

// "<folder>/<prefix>-<name>.png".
inline QString shotPath(const QString& folder, const QString& prefix, const QString& name) {
    return QDir(folder).filePath(QStringLiteral("%1-%2.png").arg(prefix, name));
}

// Writes `widget` as it paints now to `path` and prints the path (or, on standard error, that it
// could not be written); answers whether it was written.
inline bool saveShot(QWidget& widget, const QString& path) {
    if (!widget.grab().toImage().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace tarvo::test
