#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace tarvo::menu {

// One open-source package Tarvo Menu is built with: its name (also its identity in the list) and
// its licence text, in full.
struct License {
    QString name;
    QString license;
};

// Where the build puts the acknowledgements document: {"packages": [{"name", "license"}, ...]}.
inline constexpr auto kLicensesResource = ":/tarvo/Licenses.json";

// The packages of a document, in its order; throws std::runtime_error (with the reason) when it is
// not such a document: "packages" missing or not an array, a package without a text "name" or
// "license". Other members are ignored.
std::vector<License> decodeLicenses(const QByteArray& document);

// The packages of the document at `path` (the build's by default); none, with one log line saying
// why, when it is missing or unreadable.
std::vector<License> loadLicenses(const QString& path = QString::fromLatin1(kLicensesResource));

}  // namespace tarvo::menu
