#pragma once

#include <QByteArray>

#include <memory>
#include <optional>

namespace plat::x11 {

// Asks the desktop's clipboard manager to take over the clipboard's content, so that what this
// program copied stays on the clipboard after it ends: on X11 the content belongs to the program
// that copied it and goes with it.
//
// The convention of the desktops' clipboard managers: the manager owns the selection
// CLIPBOARD_MANAGER; converting that selection to the target SAVE_TARGETS asks it to read every
// target of the clipboard from the clipboard's owner and keep them, and it answers with a
// SelectionNotify whose property is set when it saved and None when it did not.
//
// The request travels on a connection of its own. The manager reads the content from the
// clipboard's owner (this program's toolkit), which must go on answering it meanwhile: the caller
// keeps its event loop running and looks at answer() whenever fileDescriptor() is readable.
class ClipboardSaveRequest {
public:
    // Sends the request on `displayName` (empty: $DISPLAY) when a clipboard manager runs there.
    explicit ClipboardSaveRequest(const QByteArray& displayName = {});
    ~ClipboardSaveRequest();
    ClipboardSaveRequest(const ClipboardSaveRequest&) = delete;
    ClipboardSaveRequest& operator=(const ClipboardSaveRequest&) = delete;

    // Whether the request went out: the display was reached and a manager owns CLIPBOARD_MANAGER.
    bool isSent() const;
    // Readable when the server has sent something; -1 when the request was not sent.
    int fileDescriptor() const;
    // Takes what the server sent so far without waiting: the manager's answer once it came (true
    // when it saved the content), none before. A lost connection answers false.
    std::optional<bool> answer();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace plat::x11
