#pragma once

#include <QImage>

namespace plat::ui {

// Blurs an 8-bit alpha image (QImage::Format_Alpha8) in place, close to a Gaussian blur of
// `radius` pixels: soft shadows and halos drawn in black through it. What lies beyond the image's
// edges counts as transparent.
void blurAlpha(QImage& alpha, int radius);

}  // namespace plat::ui
