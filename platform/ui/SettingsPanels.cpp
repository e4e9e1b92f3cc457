/*
 * Picks an installed program that can show a settings panel and starts it. Both public functions
 * go through settingsProgram(), which checks the disk on each call, so opening can still fail
 * after canOpenSettingsPanel() said yes.
 */
#include "platform/ui/SettingsPanels.h"

#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <optional>
#include <vector>

namespace plat {
namespace {

struct SettingsProgram {
    QString program;
    QStringList arguments;
};

// The programs that show each panel, in order of preference (the desktop's own first on KDE).
// Absolute paths: nothing on PATH is used.
std::optional<SettingsProgram> settingsProgram(SettingsPanel panel) {
    const QString gnome = QStringLiteral("/usr/bin/gnome-control-center");
    const QString kde = QStringLiteral("/usr/bin/systemsettings");
    // The variable may hold several names separated by colons, hence contains(); unset, it reads
    // as empty and counts as not KDE.
    const bool onKde = qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QLatin1String("KDE"));
    std::vector<SettingsProgram> candidates;
    switch (panel) {
        case SettingsPanel::sound:
            candidates = {{gnome, {QStringLiteral("sound")}},
                          {kde, {QStringLiteral("kcm_pulseaudio")}},
                          {QStringLiteral("/usr/bin/pavucontrol"), {QStringLiteral("--tab=4")}}};
            break;
        case SettingsPanel::camera:
            candidates = {{gnome, {QStringLiteral("camera")}}};
            break;
    }
    if (onKde) {
        // Stable, so the others keep their order: sound becomes systemsettings,
        // gnome-control-center, pavucontrol. Camera has no KDE entry and stays as it is.
        std::stable_partition(candidates.begin(), candidates.end(),
                              [&](const SettingsProgram& candidate) { return candidate.program == kde; });
    }
    for (const SettingsProgram& candidate : candidates) {
        if (QFileInfo(candidate.program).isExecutable()) {
            return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace

bool canOpenSettingsPanel(SettingsPanel panel) { return settingsProgram(panel).has_value(); }

bool openSettingsPanel(SettingsPanel panel) {
    const auto settings = settingsProgram(panel);
    // The && keeps an empty result from being dereferenced.
    return settings && QProcess::startDetached(settings->program, settings->arguments);
}

}  // namespace plat
