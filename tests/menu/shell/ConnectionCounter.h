#pragma once

// Counts this process's outgoing IPv4 and IPv6 connection attempts, by anyone in it (libcurl, Qt),
// for the whole life of the test program that links ConnectionCounter.cpp. That file stands in for
// the C library's connect(), counts, and calls the real one: link it only into a test program of
// its own.
namespace tarvo::test {

int networkConnectionAttempts();

}  // namespace tarvo::test
