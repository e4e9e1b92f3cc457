#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tarvo::menu {

struct UploadedFile;

// Deletion of the local files the capture applications reported. Their paths
// come from outside (any sender of Tarvo Menu's URL scheme), so a file is
// removed only when its real location lies inside one of the capture
// applications' own folders, and only when it is a regular file of ours.

// The deletion roots, computed afresh, resolved, each a folder of ours that
// no one else can write to; folders that do not exist or fail that check are
// left out. In order: <cache>/<still-capture id>/Captures, then for Tarvo
// Video <cache>/<id>/Videos, its temporary folder on the disk (<cache>/<id>/tmp)
// and its per-user temporary folder, each for both editions, release and
// development forms.
QStringList temporaryRoots();

// Whether a path another program reported lies inside one of the deletion
// roots, the only folders reports may name. The path must be absolute and
// clean (no "." or ".." parts, no doubled or trailing "/"); its real location
// must lie beneath a root. A file not made yet (a video's converted file is
// announced before the conversion) counts by its folder's real location; a
// link that leads nowhere counts as outside.
bool liesInCaptureFolders(const QString& path);

// Deletes one file when the rules allow it. A path that does not resolve
// (most often a file already gone) ends silently; a path outside every root is
// refused and logged with the path as given; anything but a regular file of
// ours inside a root is left alone silently. Never follows a link out of a
// root: the resolved path is walked from the root folder without following
// links and the file is unlinked relative to its folder.
void removeTemporaryFile(const QString& path);

// The local path of a file URL in text form (percent-escapes decoded); none
// for any other text.
std::optional<QString> localPathOfFileUrl(const QString& urlText);

// The files an upload's record allows Tarvo Menu to delete, in order: the
// file, then the microphone and system-audio tracks. Nothing unless the record
// says the files may be deleted.
void removeUploadFiles(const UploadedFile& file);

// Thumbnails of recent uploads are Tarvo Menu's own files, in its own private
// folder <cache>/<Tarvo Menu's id>/Thumbnails, each named "<UUID>.png" with
// the UUID in upper case.
QString thumbnailDirectory();
bool isThumbnailFileName(const QString& fileName);
// A new, unused thumbnail path; the folder is created private. None when it
// cannot be.
std::optional<QString> newThumbnailPath();
// Whether a path names a thumbnail lying directly in the thumbnail folder.
bool isThumbnailPath(const QString& path);
// Deletes a thumbnail only when it lies directly in the thumbnail folder under
// a thumbnail name and is a regular file; anything else is left alone.
void removeThumbnailFile(const QString& path);

}  // namespace tarvo::menu
