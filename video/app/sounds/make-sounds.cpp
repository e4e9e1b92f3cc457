// Writes Tarvo Video's feedback sounds as short PCM WAVE files at build time:
// our own tones, made from sine waves and a little noise.
#include "platform/audio/PcmSound.h"

#include <QFile>
#include <QString>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

namespace {

// CD rate: every sound output takes it, most without resampling.
constexpr int kSampleRateHz = 44100;
// Each note fades in over this long, and out over its last third, so nothing clicks.
constexpr double kAttackSeconds = 0.005;

struct Note {
    double frequency;  // 0: noise
    double seconds;
};

QByteArray render(const std::vector<Note>& notes, double volume) {
    QByteArray samples;
    unsigned noise = 12345;
    for (const Note& note : notes) {
        const int count = int(note.seconds * kSampleRateHz);
        for (int i = 0; i < count; ++i) {
            const double t = double(i) / kSampleRateHz;
            const double attack = std::min(1.0, t / kAttackSeconds);
            const double release = std::min(1.0, double(count - i) / (count / 3.0));
            double value = 0;
            if (note.frequency > 0) {
                value = std::sin(2 * std::numbers::pi * note.frequency * t) +
                        0.25 * std::sin(4 * std::numbers::pi * note.frequency * t);
                value /= 1.25;
            } else {
                // The C standard's example generator: the same noise in every build.
                noise = noise * 1103515245u + 12345u;
                value = (double((noise >> 16) & 0x7fff) / 16384.0 - 1.0) * std::exp(-t * 60);
            }
            const auto sample = qint16(std::lround(value * attack * release * volume * 32767));
            samples.append(char(sample & 0xff));
            samples.append(char((sample >> 8) & 0xff));
        }
    }
    return samples;
}

bool write(const QString& folder, const char* name, const std::vector<Note>& notes) {
    const plat::audio::PcmSound sound{kSampleRateHz, 1, 16, render(notes, 0.5)};
    QFile file(folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".wav"));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(sound.toWav()) == sound.toWav().size();
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const bool ok = write(folder, "start", {{659.25, 0.09}, {880.0, 0.12}}) &&
                    write(folder, "stop", {{880.0, 0.09}, {659.25, 0.12}}) &&
                    write(folder, "pause", {{587.33, 0.07}, {0.001, 0.04}, {587.33, 0.07}}) &&
                    write(folder, "upload", {{523.25, 0.1}, {659.25, 0.1}, {783.99, 0.18}}) &&
                    write(folder, "shutter", {{0, 0.06}, {0, 0.05}});
    if (!ok) {
        std::fprintf(stderr, "cannot write the sounds into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
