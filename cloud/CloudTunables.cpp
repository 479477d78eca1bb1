/*
 * Keeps the request timeout in an atomic, so one thread can change it while others read it.
 */
#include "cloud/CloudTunables.h"

#include <atomic>

namespace {
std::atomic<int> g_requestTimeoutMs{CloudTunables::kRequestTimeoutMs};
}

int CloudTunables::requestTimeoutMs() { return g_requestTimeoutMs.load(); }
void CloudTunables::setRequestTimeoutMsForTest(int ms) { g_requestTimeoutMs.store(ms); }
