#pragma once

#include <QString>

#include <chrono>
#include <functional>

namespace plat::ui {

// How the clipboard was kept when the program ended.
enum class ClipboardKeeping {
    // This program no longer held the clipboard (another took it, nothing was copied), or the
    // display system keeps the content itself.
    nothingToKeep,
    // The desktop's clipboard manager took the content over.
    savedByManager,
    // The holder program took the content over and holds it until another program takes the
    // clipboard or the time limit passes; this program can end.
    handedToHolder,
    // The program stayed in the background until another program took the clipboard.
    takenOver,
    // The program stayed in the background until the time limit, then let the content go.
    timeLimitReached,
};

// Keeps what this program copied on the clipboard after the program ends. On X11 the content
// belongs to the program that copied it and goes with it, so at the end the keeper hands it to the
// desktop's clipboard manager; where none runs, or it does not take the content, to our holder
// program (tarvo-clipboard-holder: a few MiB and one thread, where this program maps the toolkit
// and keeps what it used), which holds it until another program takes the clipboard or the time
// limit passes. Where the holder cannot take it (none installed, content too large for it), the
// program itself stays in the background as long, holding only the clipboard. Main thread only.
class ClipboardKeeper {
public:
    struct Options {
        // A clipboard manager copies a link in milliseconds; five seconds cover a loaded desktop.
        std::chrono::milliseconds managerAnswerTimeout{5000};
        // How long a copied link is held without a clipboard manager: long enough to paste it
        // where it was meant to go, short enough that a forgotten program does not linger.
        std::chrono::milliseconds holdLimit = std::chrono::minutes(10);
        // The holder program; empty: tarvo-clipboard-holder beside this program's executable.
        QString holderProgram;
        // A holder takes the clipboard within milliseconds of its start; a loaded desktop may take
        // a second. Past this the program holds the content itself.
        std::chrono::milliseconds holderStartTimeout{5000};
    };

    // Keeps the clipboard when the process ends through plat::terminate(): installs one shutdown
    // hook, once, which runs keep() with the default options.
    static void keepAfterExit();
    // What the program gives up before it stays in the background (its bus name, so that a new
    // request starts a new copy), so that it holds nothing but the clipboard.
    static void setBeforeHolding(std::function<void()> release);

    // The keeping itself, at once. Runs nested event loops on the main thread: the toolkit goes on
    // answering the clipboard manager, and whoever pastes, meanwhile.
    static ClipboardKeeping keep(const Options& options, const std::function<void()>& beforeHolding);
};

}  // namespace plat::ui
