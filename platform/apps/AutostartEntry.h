#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace plat {

// A login item as desktop sessions know it: the XDG autostart entry
// <Paths::autostartDirectory()>/<identifier>.desktop, which the session starts
// when the user logs in. The path is taken from the environment at each call.
class AutostartEntry {
public:
    // `identifier` names the entry's file; one holding a slash names nothing
    // and every operation on it fails.
    explicit AutostartEntry(QString identifier);

    QString filePath() const;

    // Whether a desktop session would start something at login under this
    // identifier: the file is a readable desktop entry of Type=Application that
    // is neither Hidden nor switched off with X-GNOME-Autostart-enabled=false
    // (what the desktops' start-up settings write when the user turns an item
    // off). Anything else, a missing or unreadable file included, is not.
    bool isEnabled() const;

    // Writes the entry that starts `program` with no arguments, replacing what
    // is there in one step, so a session never reads half an entry. `program`
    // must be an absolute path without control characters: Exec names it
    // quoted, never through a search path. A missing autostart folder is made
    // (mode 0700). False, and logged, when anything fails.
    bool enable(const QString& displayName, const QString& program);

    // Removes the entry. One that is not there counts as removed; something that
    // cannot be removed (a folder in its place) fails, logged.
    bool disable();

    // The entry enable() writes for `program`; none when the path is unfit.
    static std::optional<QByteArray> contents(const QString& displayName, const QString& program);

private:
    QString identifier_;
};

}  // namespace plat
