/*
 * Draws a random UUID at construction and formats it on request.
 */
#include "video/session/TRUUID.h"

namespace tarvo::video {

TRUUID::TRUUID() : uuid_(QUuid::createUuid()) {}

QString TRUUID::UUIDString() const { return uuid_.toString(QUuid::WithoutBraces).toUpper(); }

}  // namespace tarvo::video
