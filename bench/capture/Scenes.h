#pragma once

#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>
#include <set>

namespace bench {

// What the recorders are pointed at, each a screen people really record:
// - full: a full-screen picture that changes everywhere at the scene rate (the worst case, where
//   the encoder decides the cost);
// - partial: a still desktop with a terminal-sized window whose text scrolls ten lines a second,
//   and the pointer moving across it all the time;
// - still: a still desktop with a small clock that changes once a second, and the pointer moving
//   now and then (a voice-over on a slide).
// Every scene draws the test scene's frame counter in its changing window, so the movies can be
// checked for dropped and duplicated pictures.
enum class SceneKind { full, partial, still };

std::optional<SceneKind> sceneKindNamed(const QString& name);
const char* nameOf(SceneKind kind);

struct SceneLayout {
    QRect counterWindow;  // in screen pixels: the window with the counter in it
    int counterRate = 0;  // how often the counter advances, per second
};

// Where a scene's counter window lies on a screen of `screen` pixels; `fullRate` is the full
// scene's repaint rate.
SceneLayout sceneLayout(SceneKind kind, QSize screen, int fullRate);

// The scene's programs (the desktop, the changing window, the pointer's mover), on `cores`, for as
// long as the object lives.
class RunningScene {
public:
    RunningScene() = default;
    ~RunningScene();
    RunningScene(const RunningScene&) = delete;
    RunningScene& operator=(const RunningScene&) = delete;

    // `self`: this benchmark's program, which moves the pointer in a mode of its own.
    bool start(SceneKind kind, QSize screen, int fullRate, const std::set<int>& cores, const QString& self);
    // "frames N missed M" of the counter window: whether the scene itself kept its rate.
    QString stop();

private:
    std::unique_ptr<QProcess> desktop_;        // the still background (none in the full scene)
    std::unique_ptr<QProcess> counterWindow_;  // what changes
    std::unique_ptr<QProcess> mover_;          // the pointer's mover (none in the full scene)
};

// The pointer's mover (a child process of the benchmark, until SIGTERM): in `kind`'s way, through
// XTest on $DISPLAY. Returns the exit status.
int movePointer(SceneKind kind);

}  // namespace bench
