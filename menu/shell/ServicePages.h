#pragma once

#include <QUrl>

// The service's web pages Tarvo Menu links to.
namespace tarvo::menu::Constants {

// The localised "help-url" text.
const QUrl& helpURL();
// The service's web pages.
const QUrl& capturesURL();
const QUrl& ploxaCapturesURL();
const QUrl& downloadURL();
const QUrl& signUpURL();
// The root of the service's updates site.
const QUrl& updatesURL();

}  // namespace tarvo::menu::Constants
