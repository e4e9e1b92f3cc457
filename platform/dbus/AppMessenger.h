#pragma once

#include "platform/apps/AppLocation.h"

#include <QUrl>

namespace plat {

// Hands a URL to one verified copy of a program over the session bus:
// 1. its bus name has an owner running that copy's executable: call
//    org.freedesktop.Application.Open([url], {"activate": b}) on the owner;
// 2. no owner: start the executable with --service (argument vector, no
//    shell), wait up to 5 s for the name, check the owner again, then Open;
// 3. an owner running another executable: refuse and log.
// Calls time out after 5 s. Answers whether the URL was delivered.
bool openWithApp(const QUrl& url, const AppLocation& app, bool activate);

}  // namespace plat
