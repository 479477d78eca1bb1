// Account login, IoT session and the client's own identities.
#include <cjson/cJSON.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/QuellixGetUrl/GetUrlParse.h"
#include "common/QuellixGetUrl/Quellix_Account.h"
#include "common/QuellixGetUrl/Quellix_GetUrl.h"
#include "common/QuellixGetUrl/ZanxClient.h"
#include "common/SdkSettings.h"
#include "common/ZanLog.h"

namespace {

// The banner line tells the two encodings of an RSA public key apart. read_public_key compares
// only these characters, so each marker must match the PEM text exactly.
const char kSpkiMarker[] = "-----BEGIN PUBLIC KEY-----";
const char kPkcs1Marker[] = "-----BEGIN RSA PUBLIC KEY-----";

// cJSON_Print returns heap text, or null when it runs out of memory; null becomes an empty string
// here, and cJSON_free accepts null. The object still belongs to the caller.
std::string print_json(cJSON* obj) {
  char* text = cJSON_Print(obj);
  std::string s = text ? text : "";
  cJSON_free(text);
  return s;
}

// One form request to the account-login service: the signature covers
// "?" + field + "=" + json unencoded; the body carries it form-encoded.
int login_post(const std::string& base, const std::string& path, const char* field, const std::string& json,
               const _AuthCode* auth, std::string& answer) {
  // Both forms come from the same json string, so the layout cJSON chose for it cannot make the
  // signed text and the sent body disagree.
  const std::string plain_form = std::string(field) + "=" + json;
  return signed_post(base, path, std::string(field) + "=" + UrlEncode(json), ftext(auth->app_key).c_str(),
                     ftext(auth->app_secret).c_str(), &plain_form, answer);
}

// Clearing the whole field first leaves no tail of an older, longer message. Text that does not
// fit is cut to 255 characters plus the NUL, and the "%s" keeps percent signs in text from being
// read as format directives.
void set_message(_AuthCode* auth, const char* text) {
  std::memset(auth->error_message, 0, sizeof auth->error_message);
  std::snprintf(auth->error_message, sizeof auth->error_message, "%s", text);
}

// Picks the decoder by the banner and returns a key the caller must free with EVP_PKEY_free, or
// null. The banner must stand at offset 0: an empty setting, a leading blank line or any other PEM
// type matches neither branch and ends as null.
EVP_PKEY* read_public_key(const std::string& pem) {
  EVP_PKEY* pkey = nullptr;
  // The memory BIO reads pem in place without copying it, so pem has to outlive the BIO.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return nullptr;
  // sizeof counts the terminating NUL of the marker, hence the minus one.
  if (pem.compare(0, sizeof kSpkiMarker - 1, kSpkiMarker) == 0) {
    pkey = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  } else if (pem.compare(0, sizeof kPkcs1Marker - 1, kPkcs1Marker) == 0) {
    // PEM_read_bio_PUBKEY reads only SubjectPublicKeyInfo, so the bare PKCS#1 form needs a
    // decoder. "type-specific" selects that structure, and the context keeps the address of pkey,
    // which OSSL_DECODER_from_bio fills in.
    OSSL_DECODER_CTX* dctx = OSSL_DECODER_CTX_new_for_pkey(&pkey, "PEM", "type-specific", "RSA",
                                                           EVP_PKEY_PUBLIC_KEY, nullptr, nullptr);
    if (dctx) {
      if (OSSL_DECODER_from_bio(dctx, bio) != 1) pkey = nullptr;
      OSSL_DECODER_CTX_free(dctx);
    }
  }
  BIO_free(bio);
  // A SubjectPublicKeyInfo block can also hold an EC or other key. Such a key is refused here
  // because the caller sets RSA padding on it.
  if (pkey && EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA) {
    EVP_PKEY_free(pkey);
    pkey = nullptr;
  }
  // OpenSSL's error queue belongs to the thread. Entries left by a failed parse could be taken for
  // the error of a later, unrelated OpenSSL call on the same thread.
  ERR_clear_error();
  return pkey;
}

}  // namespace

// Encrypts in two passes, one for the size and one for the data, then encodes the result as
// Base64. PKCS#1 v1.5 padding takes at least 11 bytes, so a 2048-bit key accepts at most 245 bytes
// of text; longer input fails and gives an empty string. The padding is random, so equal inputs
// give different results.
std::string RsaEncode(const char* text, int length, const char* pem) {
  if (!text || length < 0 || !pem) return std::string();
  EVP_PKEY* pkey = read_public_key(pem);
  if (!pkey) return std::string();
  std::string out;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  size_t len = 0;
  // With a null output buffer EVP_PKEY_encrypt only reports the largest output size in len. The
  // second call takes len as the capacity and sets it to the bytes written.
  if (ctx && EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
      EVP_PKEY_encrypt(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(text),
                       static_cast<size_t>(length)) == 1) {
    std::vector<unsigned char> cipher(len);
    if (EVP_PKEY_encrypt(ctx, cipher.data(), &len, reinterpret_cast<const unsigned char*>(text),
                         static_cast<size_t>(length)) == 1) {
      // Base64 turns every started group of 3 bytes into 4 characters, plus one for the NUL. For a
      // 2048-bit key len is 256, so 4 * (258 / 3) + 1 = 345.
      std::vector<char> b64(4 * ((len + 2) / 3) + 1);
      if (Base64::Encode(cipher.data(), len, b64.data(), b64.size())) out = b64.data();
    }
  }
  // Reached on success and failure alike; ctx may be null here, which EVP_PKEY_CTX_free accepts.
  ERR_clear_error();
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return out;
}

// Identifies the account by its OAuth code and country, or else by user_name sent as an email. The
// lookup goes to GetChinaOMPAddress(), not to the GetOMPAddress() of the other gateway calls,
// since its answer is what tells where the account lives. A failed call and an unusable answer
// both come back as an empty string.
std::string GetAccountRegion(_AuthCode* auth, bool by_code) {
  cJSON* params = cJSON_CreateObject();
  if (by_code) {
    cJSON_AddStringToObject(params, "type", "THIRD_AUTHCODE");
    cJSON_AddStringToObject(params, "authCode", ftext(auth->auth_code).c_str());
    cJSON_AddStringToObject(params, "countryCode", ftext(auth->country_code).c_str());
  } else {
    cJSON_AddStringToObject(params, "type", "EMAIL");
    cJSON_AddStringToObject(params, "email", ftext(auth->user_name).c_str());
  }
  std::string answer;
  if (gateway_call(GetChinaOMPAddress(), "/living/account/region/get", "1.0.2", params, "", ftext(auth->app_key).c_str(),
                   ftext(auth->app_secret).c_str(), answer) < 0)
    return std::string();
  return geturl::ParseAccountRegion(answer.c_str());
}

// Password login: encrypts the password, builds the JSON request, posts it and lets
// ParsePasswordLogin fill the record. out_code stays 0 when the password cannot be encrypted or
// the post fails, so a caller must test for the success code rather than for an error code.
void Quellix_GetOAToken(_AuthCode* auth) {
  if (!auth) return;
  auth->out_code = 0;
  const std::string env = GetEnvironment();
  const char* path = env == "TEST" ? "/api/test/login.json" : env == "PRE" ? "/api/stg/login.json"
                                                                           : "/api/prd/login.json";
  const std::string pem = qx::Setting("iot.login.pubkey");
  // strnlen stops at the end of the field, so a password that fills all 64 bytes without a NUL is
  // not read past its end.
  const size_t plen = strnlen(auth->password, sizeof auth->password);
  std::string encrypted = RsaEncode(auth->password, static_cast<int>(plen), pem.c_str());
  if (encrypted.empty()) {
    // Never send a login without its password.
    ZanLog(LS_ERROR, ZAN_TAG_GETURL, "password encryption failed, login not sent");
    set_message(auth, "password encryption failed");
    return;
  }
  cJSON* root = cJSON_CreateObject();
  cJSON_AddStringToObject(root, "loginId", ftext(auth->user_name).c_str());
  cJSON_AddStringToObject(root, "password", encrypted.c_str());
  cJSON* risk = cJSON_CreateObject();
  const char* const kRisk[][2] = {
      {"appVersion", "2"},           {"netType", "wifi"},
      {"utdid", ""},                 {"umidToken", ""},
      {"locale", "zh_CN"},           {"deviceId", "123456789"},
      {"platform", "windows"},       {"scene", "PWD_LOGIN_SCENE"},
      {"openaccountVersion", "3.4.0.27"}, {"appAuthToken", ""},
      {"platformVersion", "12.2"},   {"sdkVersion", "3.4.0.27"},
  };
  // cJSON prints members in the order they were added, so appKey lands between sdkVersion and
  // model. That is why the constants are split into two tables.
  for (const auto& kv : kRisk) cJSON_AddStringToObject(risk, kv[0], kv[1]);
  cJSON_AddStringToObject(risk, "appKey", ftext(auth->app_key).c_str());
  const char* const kRiskTail[][2] = {
      {"model", "win7"}, {"USE_H5_NC", "true"}, {"platformName", "windows"},
      {"brand", "microsoft"}, {"USE_OA_PWD_ENCRYPT", "true"},
  };
  for (const auto& kv : kRiskTail) cJSON_AddStringToObject(risk, kv[0], kv[1]);
  // root now owns risk, and the single cJSON_Delete(root) below frees both.
  cJSON_AddItemToObject(root, "riskControlInfo", risk);
  const std::string json = print_json(root);
  cJSON_Delete(root);

  std::string answer;
  if (login_post(GetOAAddress(), path, "loginRequest", json, auth, answer) < 0) return;
  geturl::ParsePasswordLogin(answer.c_str(), auth);
}

// OAuth login in two round trips: GetAccountRegion finds the account's own login host, then the
// request is posted there. Both steps send the same auth_code. A failed lookup sets out_code 2
// with a message, while a failed post leaves out_code at 0.
void Quellix_GetOATokenByOauth(_AuthCode* auth) {
  if (!auth) return;
  auth->out_code = 0;
  const char* path = "/api/prd/loginbyoauth.json";
  cJSON* root = cJSON_CreateObject();
  cJSON_AddStringToObject(root, "authCode", ftext(auth->auth_code).c_str());
  cJSON_AddStringToObject(root, "oauthPlateform", "23");
  cJSON_AddStringToObject(root, "oauthAppKey", ftext(auth->app_key).c_str());
  cJSON* risk = cJSON_CreateObject();
  cJSON_AddStringToObject(risk, "signType", "RSA2");
  cJSON_AddStringToObject(risk, "createAccountIfNotExist", "true");
  cJSON_AddItemToObject(root, "riskControlInfo", risk);
  const std::string json = print_json(root);
  cJSON_Delete(root);

  const std::string host = GetAccountRegion(auth, true);
  if (host.empty()) {
    ZanLog(LS_ERROR, ZAN_TAG_GETURL, "Get OA Regin Error");
    auth->out_code = 2;
    set_message(auth, "get oa regin error");
    return;
  }
  std::string answer;
  // The lookup yields a bare "hostname[:port]", so the scheme is added here.
  if (login_post("https://" + host, path, "loginByOauthRequest", json, auth, answer) < 0) return;
  geturl::ParseOauthLogin(answer.c_str(), auth);
}

// Trades the login token for an IoT session, so oa_token must already be filled by one of the
// logins above. It travels under the name authCode, with accountType telling what kind of code it
// is.
void Quellix_GetIotTokenByOauth(_AuthCode* auth) {
  if (!auth) return;
  auth->out_code = 0;
  cJSON* params = cJSON_CreateObject();
  cJSON* request = cJSON_CreateObject();
  cJSON_AddStringToObject(request, "authCode", ftext(auth->oa_token).c_str());
  cJSON_AddStringToObject(request, "appKey", ftext(auth->app_key).c_str());
  cJSON_AddStringToObject(request, "loginSource", "openAccount");
  cJSON_AddStringToObject(request, "accountType", "OA_TOKEN");
  cJSON_AddItemToObject(params, "request", request);
  std::string answer;
  if (gateway_call(GetOMPAddress(), "/account/createSessionByAuthCode", "1.0.5", params, "", ftext(auth->app_key).c_str(),
                   ftext(auth->app_secret).c_str(), answer) < 0)
    return;
  ParseIotToken(answer.c_str(), auth);
}

void Quellix_GetIotToken(_AuthCode* auth) {
  if (!auth) return;
  auth->out_code = 0;
  cJSON* params = cJSON_CreateObject();
  const char* path;
  const char* version;
  // A refresh needs the refresh_token and identity_id of an earlier session still in the record; a
  // new session needs only oa_token. Both kinds of answer go through ParseIotToken.
  if (auth->is_refresh) {
    path = "/user/account/session/refresh";
    version = "1.0.2";
    cJSON_AddStringToObject(params, "refreshToken", ftext(auth->refresh_token).c_str());
    cJSON_AddStringToObject(params, "identityId", ftext(auth->identity_id).c_str());
  } else {
    path = "/user/account/session/createbyauthcode";
    version = "1.0.0";
    cJSON_AddStringToObject(params, "authCode", ftext(auth->oa_token).c_str());
    cJSON_AddStringToObject(params, "accountType", "OA_TOKEN");
  }
  std::string answer;
  if (gateway_call(GetOMPAddress(), path, version, params, ftext(auth->iot_token).c_str(), ftext(auth->app_key).c_str(), ftext(auth->app_secret).c_str(),
                   answer) < 0)
    return;
  ParseIotToken(answer.c_str(), auth);
}

// Needs no user login: the app key and secret alone sign the request. The result is true on every
// path, even for a null record or a failed call, so success shows only in out_code.
bool Quellix_AEPAuth(_AEPAuthInfo* info) {
  if (!info) return true;
  info->out_code = 0;
  const std::string key = info->app_key ? info->app_key : "";
  const std::string secret = info->app_secret ? info->app_secret : "";
  const std::string client_id = getRandomGUID(16);
  const std::string serial = getRandomGUID(32);
  // Integer division drops the last three digits: 1700000000123 becomes 1700000000000. The
  // signature and the request must carry the same text, so it is computed once.
  const std::string stamp = std::to_string(get_time() / 1000 * 1000);
  // The signed text joins names and values without separators, in alphabetical order of the names.
  // Changing the order, or a value sent in authInfo below, would break the match with the
  // signature.
  const std::string sign = HmacSha1Hex(
      secret, "appKey" + key + "clientId" + client_id + "deviceSn" + serial + "timestamp" + stamp);
  cJSON* params = cJSON_CreateObject();
  cJSON* auth = cJSON_CreateObject();
  cJSON_AddStringToObject(auth, "deviceSn", serial.c_str());
  cJSON_AddStringToObject(auth, "sign", sign.c_str());
  cJSON_AddStringToObject(auth, "clientId", client_id.c_str());
  cJSON_AddStringToObject(auth, "timestamp", stamp.c_str());
  cJSON_AddItemToObject(params, "authInfo", auth);
  std::string answer;
  if (gateway_call(GetOMPAddress(), "/app/aepauth/handle", "1.0.3", params, "", key.c_str(), secret.c_str(),
                   answer) < 0)
    return true;
  geturl::ParseAEPAuth(answer.c_str(), info);
  return true;
}

// Unlike Quellix_AEPAuth, this returns false for a null record or a failed call. True only means
// an answer was parsed; out_code tells whether it was a success.
bool Quellix_QueryZRKToekn(_ZRKTokenInfo* info) {
  if (!info) return false;
  info->out_code = 0;
  std::string answer;
  if (gateway_call(GetOMPAddress(), "/vision/customer/zrk/token/query", "1.0.0", nullptr, "", ftext(info->app_key).c_str(),
                   ftext(info->app_secret).c_str(), answer) < 0)
    return false;
  geturl::ParseZRKToken(answer.c_str(), info);
  return true;
}
