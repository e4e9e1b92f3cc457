// tarvo-fake-user-manager [NAME=VALUE...]
//
// Plays the systemd user manager of a desktop session for tests: owns org.freedesktop.systemd1 on
// the session bus and exports, at /org/freedesktop/systemd1, the interface
// org.freedesktop.systemd1.Manager with its Environment property, the variables given as
// arguments (what a desktop exports to its user manager). Prints "ready" once it owns the name
// and runs until it is stopped. Exits with 2 when the bus or the name cannot be had.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>
#include <QStringList>

#include <cstdio>

namespace {

class UserManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.systemd1.Manager")
    Q_PROPERTY(QStringList Environment READ environment)

public:
    explicit UserManager(QStringList environment) : environment_(std::move(environment)) {}
    QStringList environment() const { return environment_; }

private:
    QStringList environment_;
};

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    UserManager manager(QCoreApplication::arguments().mid(1));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/systemd1"), &manager,
                            QDBusConnection::ExportAllProperties) ||
        !bus.registerService(QStringLiteral("org.freedesktop.systemd1"))) {
        std::fprintf(stderr, "tarvo-fake-user-manager: no session bus, or the name is taken\n");
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

#include "FakeUserManager.moc"
