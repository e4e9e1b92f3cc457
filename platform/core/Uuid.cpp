/*
 * Takes a random QUuid, drops its braces and upper-cases its digits.
 */
#include "platform/core/Uuid.h"

#include <QUuid>

namespace plat {

QString makeUuidString() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

}  // namespace plat
