// Stand-in for the OAuth session of the stream functions until the stream
// sessions are linked: a weak definition, so the real one replaces it as soon
// as it is part of the link. It never opens a session.
#include <cstdio>

#include "QuellixPullStream/Quex_Stream.h"

extern "C" __attribute__((weak)) bool Quex_Stream_CreateSessionByOauth2(_Stream_AuthCode* auth) {
  if (!auth) return false;
  auth->out_code = 0;
  std::snprintf(auth->error_message, sizeof auth->error_message, "%s", "stream sessions are not available");
  return false;
}
