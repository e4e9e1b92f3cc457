#pragma once

#include <QString>

#include <optional>

namespace plat {

// Where an update is unpacked and swapped in: the running copy's install folder and its parent.
// An update replaces the folder only when the user owns both and nobody else can change them
// (a copy in the user's own folders); a system-wide copy (root's) is never touched.
class UpdateInstall {
public:
    explicit UpdateInstall(QString installDir);

    const QString& installDir() const { return installDir_; }
    bool isReplaceableByUser() const;

    // A private folder beside the install folder (same file system, so a rename can swap), named
    // ".<install folder name>.update-XXXXXX"; empty when it cannot be made.
    QString makeStagingFolder() const;

    // Swaps newFolder (inside the staging folder) with the install folder in one step where the
    // file system can (the old copy then lies where newFolder was); else moves the old copy to
    // "<staging>/previous" and newFolder into its place, putting it back when the second move
    // fails. Answers why it failed, or none.
    std::optional<QString> swapIn(const QString& newFolder, const QString& stagingFolder) const;

    // Removes the staging folder and everything in it (links are removed, never followed).
    static void removeStagingFolder(const QString& stagingFolder);

private:
    QString installDir_;
};

}  // namespace plat
