#pragma once

// Bound on the account request at start-up: a silent gateway must not hold
// the splash screen forever.
constexpr int kAccountRequestTimeoutMs = 30000;
// Output buffer of the credential encoder ("001" + hex of at most 272 bytes).
constexpr int kEncodedSecretBufferSize = 1024;
