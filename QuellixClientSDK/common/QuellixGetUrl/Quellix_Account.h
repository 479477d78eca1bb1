// Helpers of the account calls, visible for their tests.
#pragma once

#include <string>

#include "common/QuellixGetUrl/QuellixCloudDef.h"

// Base64 of the PKCS#1 v1.5 encryption of text under the PEM public key
// (SubjectPublicKeyInfo or PKCS#1 RSA); empty on any failure.
std::string RsaEncode(const char* text, int length, const char* pem);
// The account-login host ("hostname[:port]") of the account, or empty.
std::string GetAccountRegion(_AuthCode* auth, bool by_code);
