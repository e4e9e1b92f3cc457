/*
 * Drops trailing QChars until the UTF-8 form fits, since the limit counts bytes: eight two-byte
 * letters lose one.
 */
#include "platform/core/ThreadName.h"

#include <pthread.h>

namespace plat {

void nameCurrentThread(const QString& name) {
    QString shortName = name;
    while (shortName.toUtf8().size() > kThreadNameMaxBytes) {
        shortName.chop(1);
    }
    pthread_setname_np(pthread_self(), shortName.toUtf8().constData());
}

}  // namespace plat
