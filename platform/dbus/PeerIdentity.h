#pragma once

#include "platform/apps/CodeVerifier.h"

#include "platform/dbus/SessionBus.h"

#include <QDBusConnection>
#include <QMetaType>
#include <QString>

#include <optional>

namespace plat {

// Who sent a request that arrived over the session bus.
//
// A sender is trusted only when the bus daemon names a live process of our own
// user whose executable lies in a folder signed by the maker's team, and the
// process is still the same one (same start time, still connected) after the
// signature was checked. Anything that cannot be established makes it
// untrusted.
struct PeerIdentity {
    bool trusted = false;
    // What to call the sender in front of the user: the Name of a desktop
    // entry in a system data dir whose Exec is the sender's executable, else
    // the executable's file name; none when the sender cannot be identified.
    std::optional<QString> displayName;
    // Canonical path of the sender's executable; empty when unknown.
    QString executable;
    // The sender's unique bus name; empty for requests from the command line.
    QString uniqueName;
    uint pid = 0;

    // URLs from the command line come from nobody in particular (a browser,
    // xdg-open, a shell): untrusted and unnamed.
    static PeerIdentity unknown() { return {}; }

    // The sender behind a unique bus name, checked against the maker's team.
    static PeerIdentity ofSender(const QString& uniqueName, const CodeVerifier& verifier,
                                 const QDBusConnection& connection = SessionBus::forCallingThread());

    // The check that makes ofSender() trust a sender, without naming it.
    static bool isSignedByTeam(const QString& uniqueName, const CodeVerifier& verifier,
                               const QDBusConnection& connection = SessionBus::forCallingThread());

    // The display name for an executable, from the desktop entries in the
    // root-owned data dirs of $XDG_DATA_DIRS; else the file name.
    static QString displayNameFor(const QString& executable);
};

}  // namespace plat

Q_DECLARE_METATYPE(plat::PeerIdentity)
