#pragma once

#include "platform/core/SerialQueue.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace tarvo {
enum class TarvoAppDestination;
}

namespace tarvo::menu {

// Which versions of the still-capture application, personal and team edition, are installed: the
// short version of the first copy of each that the maker signed. The settings screen shows one
// line per known version. The installed copies are looked up and their signatures checked on a
// queue of the model's own, never on the main thread; the answers are published on the main
// thread, both of them every time, in the order the reloads were asked for.
class VersionsModel : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        // The version of the first copy of a program the maker signed (development builds first
        // when `isDevelopmentBuild`); none when there is no such copy or it names no version.
        std::function<std::optional<QString>(TarvoAppDestination destination, bool isDevelopmentBuild)>
            installedVersion;
        // Whether this program is a development build (its own identifier ends in ".dev").
        std::function<bool()> isDevelopmentBuild;

        static Dependencies standard();
    };

    explicit VersionsModel(Dependencies dependencies = Dependencies::standard(), QObject* parent = nullptr);
    // Waits for a reload under way; its answer is then dropped.
    ~VersionsModel() override;

    // The process's one model, made on first use and kept for the whole run.
    static VersionsModel& shared();

    // Unknown until the first reload has answered, and when none is installed.
    const std::optional<QString>& personalVersionShort() const { return personalVersionShort_; }
    const std::optional<QString>& ploxaVersionShort() const { return ploxaVersionShort_; }

    // Reads both versions afresh on the model's queue and returns at once; the old values stay
    // until the answer is published.
    void reloadVersions();

signals:
    // Emitted at every publication, also when the value did not change.
    void personalVersionShortChanged(const std::optional<QString>& version);
    void ploxaVersionShortChanged(const std::optional<QString>& version);

private:
    void publish(std::optional<QString> personal, std::optional<QString> ploxa);

    Dependencies dependencies_;
    std::optional<QString> personalVersionShort_;
    std::optional<QString> ploxaVersionShort_;
    plat::SerialQueue queue_;  // last: destroyed (drained and joined) before the members it uses
};

}  // namespace tarvo::menu
