// Credential encoder: turns the application secret into "001" + lower-case hex
// of its AES-128-CBC encryption (PKCS#7). This only obscures the secret in
// transit between the program and the SDK; the key and IV are deployment
// settings "encode.key" and "encode.iv" (texts of up to 16 characters, padded
// with zero bytes), shared by encoder and decoder.
#pragma once

extern "C" {
// True when out (of out_len bytes) received the whole encoded text.
bool Quex_Encode_String(const char* plain, char* out, int out_len);
}
