#pragma once

#include <QtGlobal>

// Bound on the account request at start-up: a silent gateway must not hold
// the splash screen forever.
constexpr int kAccountRequestTimeoutMs = 30000;
// Output buffer of the credential encoder ("001" + hex of at most 272 bytes).
constexpr int kEncodedSecretBufferSize = 1024;
// Largest account reply kept: the answer is a few hundred bytes of JSON; a
// gateway sending more is refused instead of filling memory.
constexpr qint64 kAccountBodyMaxBytes = 1024 * 1024;
// Largest avatar picture kept: it is stored (Base64) in the keychain item
// with the account, where profile pictures of tens of KB belong; a bigger one
// is not fetched and the default icon is used.
constexpr qint64 kAvatarMaxBytes = 1024 * 1024;
// Shut-down waits at most this long for every camera session to finish
// before the SDK is closed under them; a stuck session must not keep the
// process alive forever.
constexpr int kSessionsStopTimeoutMs = 30000;
