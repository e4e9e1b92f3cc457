#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace plat {

// Replaces the file at `path` with `contents` so that readers, and a writer
// killed half-way, only ever see the old file or the new one: the bytes go to
// a temporary file beside it with the given mode, are synced, and the
// temporary is renamed over the target. The folder must exist.
bool writeFileAtomically(const QString& path, const QByteArray& contents, mode_t mode);

// Replaces the file at `path` with `contents` as writeFileAtomically does, keeping the
// permission bits the file has now; a file that does not exist yet gets `modeForNewFile`.
bool replaceFileKeepingMode(const QString& path, const QByteArray& contents, mode_t modeForNewFile);

}  // namespace plat
