#pragma once

#include <QString>

namespace plat {

// Linux keeps 15 bytes of a thread's name (16 with the terminating zero); a longer name is
// refused by the kernel, so names are cut to this.
inline constexpr int kThreadNameMaxBytes = 15;

// Names the calling thread for debuggers, `top -H` and /proc/<pid>/task/<tid>/comm, cut to
// kThreadNameMaxBytes bytes at a whole character, never inside a UTF-8 sequence.
void nameCurrentThread(const QString& name);

}  // namespace plat
