#pragma once

#include "menu/apps/Apps.h"
#include "menu/apps/TApp.h"

#include <QUrl>

// What each of the four capture applications is: its record, its scheme and
// whether an edition of it is installed.
namespace tarvo::menu {

// Whether a personal (or team) capture application, still or video, is installed.
bool isPersonalAppInstalled();
bool isPloxaAppInstalled();

namespace Constants {

TApp appInfo(Apps app);

// The applications' scheme URLs.
const QUrl& tarvoURL();
const QUrl& tarvoPloxaURL();
const QUrl& tarvoVideoURL();
const QUrl& tarvoVideoPloxaURL();

}  // namespace Constants

}  // namespace tarvo::menu
