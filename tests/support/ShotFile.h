#pragma once

// What the shots programs (tarvo-*-shots) share, which render the product's views and windows to
// files for looking at: their command line, the file names, writing a picture, and captions.

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <cstdio>
#include <optional>

namespace tarvo::test {

// "<folder>/<prefix>-<name>.png".
inline QString shotPath(const QString& folder, const QString& prefix, const QString& name) {
    return QDir(folder).filePath(QStringLiteral("%1-%2.png").arg(prefix, name));
}

// Saves `image` to `path` when `ready` (what the shot waited for came) and prints the path;
// otherwise, or when it cannot be saved, says so on standard error and answers false.
inline bool saveShot(const QImage& image, const QString& path, bool ready = true) {
    if (!ready || image.isNull() || !image.save(path)) {
        std::fprintf(stderr, "could not take %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Writes `widget` as it paints now to `path`, as above.
inline bool saveShot(QWidget& widget, const QString& path) { return saveShot(widget.grab().toImage(), path); }

// A grey caption that names what a sheet of views shows below it.
inline QLabel* shotCaption(const QString& text) {
    auto* label = new QLabel(text);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(110, 110, 110));
    label->setPalette(palette);
    return label;
}

struct ShotArguments {
    QString folder;  // made when missing
    QString prefix;  // of the file names; the program's default when not given
};

// The command line of a shots program: `<program> <folder>`, or with a default prefix
// `<program> <folder> [prefix]`. None, after the usage on standard error, when it is not that.
inline std::optional<ShotArguments> shotArguments(int argc, char** argv,
                                                  const std::optional<QString>& defaultPrefix = std::nullopt) {
    const int most = defaultPrefix ? 3 : 2;
    if (argc < 2 || argc > most) {
        std::fprintf(stderr, "usage: %s <folder>%s\n", argv[0], defaultPrefix ? " [prefix]" : "");
        return std::nullopt;
    }
    ShotArguments arguments{QString::fromLocal8Bit(argv[1]), defaultPrefix.value_or(QString())};
    if (argc > 2) arguments.prefix = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(arguments.folder);
    return arguments;
}

}  // namespace tarvo::test
