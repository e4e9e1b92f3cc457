// tarvo-menu-launch-helper: the login item. The desktop session starts it at
// login through the autostart entry Tarvo Menu writes; it starts Tarvo Menu
// unless that runs already, and ends. It reads no options.
#include "launch-helper/AppDelegate.h"
#include "shared/BuildText.h"
#include "shared/ProgramIdentity.h"
#include "tarvo/BuildInfo.h"

#include <QCoreApplication>
#include <QTimer>

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    tarvo::initializeProgramIdentity(tarvo::build::text(tarvo::build::kLaunchHelperBundleId));
    tarvo::launch_helper::AppDelegate delegate(tarvo::build::text(tarvo::build::kMenuBundleId));
    QTimer::singleShot(0, &application, [&delegate] { delegate.applicationDidFinishLaunching(); });
    return application.exec();
}
