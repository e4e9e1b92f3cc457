#pragma once

// Stand-ins for the parts of Tarvo Menu that are not built into the program yet. Each does
// nothing (or logs what it was handed), so the program runs in the tray with what exists.

#include "menu/shell/AppModels.h"
#include "menu/shell/InboundHandlers.h"

namespace tarvo::menu {

// Logs the files handed over for upload (their names at debug level only).
class PendingOpenedFilesHandler final : public OpenedFilesHandler {
public:
    void openFiles(const QStringList& fileUrls, const plat::PeerIdentity& sender) override;
};

}  // namespace tarvo::menu
