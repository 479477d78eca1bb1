/*
 * Holds the transport's process-wide values: the peer type and exit flag are atomics, the STUN
 * name and password are strings behind one mutex, and the log level goes straight to the media
 * layer's logger.
 */
#include "peerconn/GLOBALDEF.h"

#include <atomic>
#include <mutex>

#include "RtcLog.h"
#include "common/LockCheck.h"

namespace {
std::atomic<int> g_peer_type{0};
std::atomic<bool> g_exit{false};
qx::CheckedMutex g_mu;
std::string& StunUser() {
  static std::string s;
  return s;
}
std::string& StunPassword() {
  static std::string s;
  return s;
}
}  // namespace

void GLOBALDEF::setPeerType(int type) { g_peer_type = type; }
int GLOBALDEF::getPeerType() { return g_peer_type; }

void GLOBALDEF::setStunUserName(const std::string& name) {
  std::lock_guard<qx::CheckedMutex> l(g_mu);
  StunUser() = name;
}
// Copied while locked, so the caller's text survives a later set. Name and password are locked
// separately: a reader between the two sets gets a mixed pair.
std::string GLOBALDEF::getStunUserName() {
  std::lock_guard<qx::CheckedMutex> l(g_mu);
  return StunUser();
}
void GLOBALDEF::setStunPassword(const std::string& password) {
  std::lock_guard<qx::CheckedMutex> l(g_mu);
  StunPassword() = password;
}
std::string GLOBALDEF::getStunPassword() {
  std::lock_guard<qx::CheckedMutex> l(g_mu);
  return StunPassword();
}

void GLOBALDEF::setLogLevel(int level) { qrtc::SetLogSeverity(level); }

void GLOBALDEF::setExit(bool exit) { g_exit = exit; }
bool GLOBALDEF::getExit() { return g_exit; }
