#include "menu/shell/VersionsModel.h"

#include "platform/core/MainThread.h"
#include "shared/TarvoAppDestination.h"

#include <QPointer>

#include <utility>

namespace tarvo::menu {

VersionsModel::Dependencies VersionsModel::Dependencies::standard() {
    return {.installedVersion = &AppDestination::installedVersion, .isDevelopmentBuild = &AppDestination::isDevBuild};
}

VersionsModel::VersionsModel(Dependencies dependencies, QObject* parent)
    : QObject(parent), dependencies_(std::move(dependencies)), queue_(QStringLiteral("com.tarvo.menu.versions")) {}

VersionsModel::~VersionsModel() = default;

VersionsModel& VersionsModel::shared() {
    // Made on first use and never destroyed: a reload may still be on its way when the program
    // ends, and its thread must not be joined after the application object has gone.
    static VersionsModel* const model = new VersionsModel();
    return *model;
}

void VersionsModel::reloadVersions() {
    // The work holds copies of what it calls, not the model: the model may go while it runs, and
    // then its answer finds no one to publish to.
    QPointer<VersionsModel> self(this);
    queue_.async(
        [self, lookUp = dependencies_.installedVersion, isDevelopmentBuild = dependencies_.isDevelopmentBuild] {
            const bool development = isDevelopmentBuild();
            std::optional<QString> personal = lookUp(TarvoAppDestination::tarvo, development);
            std::optional<QString> ploxa = lookUp(TarvoAppDestination::tarvoPloxa, development);
            plat::runOnMain([self, personal = std::move(personal), ploxa = std::move(ploxa)]() mutable {
                if (self) self->publish(std::move(personal), std::move(ploxa));
            });
        });
}

void VersionsModel::publish(std::optional<QString> personal, std::optional<QString> ploxa) {
    personalVersionShort_ = std::move(personal);
    emit personalVersionShortChanged(personalVersionShort_);
    ploxaVersionShort_ = std::move(ploxa);
    emit ploxaVersionShortChanged(ploxaVersionShort_);
}

}  // namespace tarvo::menu
