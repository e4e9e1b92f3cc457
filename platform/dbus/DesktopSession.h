#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>

namespace plat {

// The user's desktop session as a process started outside it sees it. A program that an
// assistant's host starts (an MCP server) gets a bare environment: no DISPLAY, no session bus
// address, no runtime folder. The session is still there: systemd's runtime folder
// /run/user/<uid> holds the session bus's socket "bus", and the desktop exports DISPLAY and
// XAUTHORITY to the systemd user manager on that bus (its Environment property).
struct DesktopSession {
    // Each empty when neither the environment had it nor it could be found.
    QString runtimeDirectory;
    QString busAddress;
    QString display;
    QString xauthority;  // may be empty: a display needs no authority file
    // What was found beyond the environment, in words for a log line.
    QStringList found;
    // Why each could not be found, in words for a log line or a user; empty when it was there.
    QString whyNoRuntimeDirectory;
    QString whyNoBus;
    QString whyNoDisplay;

    bool hasBus() const { return !busAddress.isEmpty(); }
    bool hasDisplay() const { return !display.isEmpty(); }
};

struct DesktopSessionLookup {
    // The runtime folder of user <uid> is <runtimeRoot>/<uid>.
    QString runtimeRoot = QStringLiteral("/run/user");
    // The user manager answers at once; the bound keeps a start-up from hanging on a bus peer
    // that never answers.
    std::chrono::milliseconds managerTimeout{2000};
};

// Completes what environment lacks of DISPLAY, XAUTHORITY, XDG_RUNTIME_DIR and
// DBUS_SESSION_BUS_ADDRESS; asks nothing when DISPLAY, the runtime folder and the bus address are
// all there. A runtime folder counts only when it is ours with mode 0700 (not a link), the bus
// only when its socket there is ours, and DISPLAY and XAUTHORITY come from the user manager on
// that bus. Changes nothing in this process.
DesktopSession findDesktopSession(const QProcessEnvironment& environment, const DesktopSessionLookup& lookup = {});

// Finds the session for this process's environment, puts the variables it lacked into it (so
// that the bus, X connections and started programs use them) and logs what was found and what
// is missing. Call it before the first connection to the session bus or the X server.
DesktopSession adoptDesktopSession(const DesktopSessionLookup& lookup = {});

}  // namespace plat
