#pragma once

namespace plat {

// OpenSSL keeps some state for each thread that uses it (its error queue, which even a successful
// signature check or hash sets up) and frees it when the thread ends. A thread of Qt's global pool
// lives on, idle, to the process's end, after OpenSSL's own clean-up has run, and then gives it
// back to nobody. Work on such a thread calls this once it is done with the checks and hashes here,
// to free it at once.
void releaseCryptoThreadState();

}  // namespace plat
