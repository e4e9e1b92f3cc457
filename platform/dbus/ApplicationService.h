#pragma once

#include "platform/apps/CodeVerifier.h"
#include "platform/dbus/PeerIdentity.h"
#include "platform/dbus/SessionBus.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>

#include <chrono>

namespace plat {

class ExportedApplication;

// How a program was started, read from its command line.
struct LaunchArguments {
    // Started with --service by another of the product's programs that is
    // about to send it a request.
    bool serviceMode = false;
    // Every argument that is not an option, as URL text: a well-formed URL as
    // written (the host keeps its case, which a QUrl would fold), one with
    // blanks or other characters a URL never holds as they are with those
    // characters percent-encoded, a local path as a file URL. An argument
    // that still is no URL is dropped.
    QStringList urls;

    // Reads the arguments as QCoreApplication::arguments() gives them, program first.
    static LaunchArguments parse(const QStringList& arguments);
};

// What a GUI program runs at start-up to be reachable on the session bus.
//
// It exports org.freedesktop.Application at "/" + bus name with dots as
// slashes and takes the bus name for itself. The first instance is the
// primary; a later one hands its command-line URLs to the primary and is to
// exit. Requests arrive as signals on the thread that owns the service (the
// main thread), each with the identity of the process that sent it. URLs are
// handed on as the text their sender wrote, never re-spelt by a QUrl.
//
// URLs that a second copy forwards from its command line were not sent by
// that copy: a browser or a shell started it. The forwarding copy marks its
// Open (kCommandLinePlatformDataKey in the platform data), and the primary
// then reports them, like its own command-line URLs, as from an unknown
// sender. The mark is believed only from a sender that verifies as a copy of
// this same program; anyone else would only use it to hide its name from the
// user, and keeps its own identity.
//
// Launch-time default work is announced by launchDefaultsDue(), exactly once:
// right after start-up, or, for a program started with --service, after the
// first request (Open, Activate or ActivateAction) or 1 s, whichever comes
// first. Command-line URLs and URLs of an Open are announced before it, so a
// program that was launched to handle a URL sees the URL first.
class ApplicationService : public QObject {
    Q_OBJECT
public:
    // How long a program started with --service waits for the request it was
    // started for before it runs its launch-time defaults (milliseconds): the
    // sibling that started it sends its request as soon as it sees the bus
    // name taken, well within this.
    static constexpr std::chrono::milliseconds kServiceModeGrace{1000};
    static constexpr auto kInterface = "org.freedesktop.Application";
    // The platform-data key of an Open that forwards command-line URLs.
    static constexpr auto kCommandLinePlatformDataKey = "tarvo-command-line";

    // The object path of org.freedesktop.Application for a bus name:
    // "com.tarvo.gif" gives "/com/tarvo/gif".
    static QString objectPath(const QString& busName);

    // Senders are checked with the verifier given (the maker's key unless a
    // test passes its own).
    explicit ApplicationService(QString busName, CodeVerifier verifier = CodeVerifier(),
                                QDBusConnection connection = SessionBus::forCallingThread(), QObject* parent = nullptr);
    ~ApplicationService() override;

    // Takes the bus name. Answers true when this process is the primary
    // instance: its signals fire from now on, beginning with the command-line
    // URLs (if any) and launchDefaultsDue(), posted to the event loop.
    // Answers false when another instance owns the name (the URLs were
    // forwarded to it, marked as command-line URLs, when it is a copy of this
    // program or signed by the maker's team) or the bus cannot be used; the
    // program should then exit.
    bool start(const LaunchArguments& launch);

    const QString& busName() const { return busName_; }

signals:
    void openRequested(const QStringList& urls, const plat::PeerIdentity& sender, bool activate);
    void activateRequested(const plat::PeerIdentity& sender);
    void actionRequested(const QString& action, const QVariantList& parameters, const plat::PeerIdentity& sender);
    void launchDefaultsDue();

private:
    friend class ExportedApplication;

    // Called by the exported object for each inbound request.
    void handleOpen(const QStringList& uris, const QVariantMap& platformData, const QString& sender);
    void handleActivate(const QString& sender);
    void handleAction(const QString& action, const QVariantList& parameters, const QString& sender);

    void announceLaunchDefaults();
    bool forwardToPrimary(const LaunchArguments& launch);
    // The sender a request is reported with: the caller, or nobody for
    // command-line URLs that a copy of this program forwarded.
    PeerIdentity requestSender(const PeerIdentity& caller, const QVariantMap& platformData) const;

    QString busName_;
    CodeVerifier verifier_;
    QDBusConnection connection_;
    ExportedApplication* exported_ = nullptr;  // a child of this object
    QTimer serviceModeGrace_;
    bool started_ = false;
    bool launchDefaultsAnnounced_ = false;
};

}  // namespace plat
