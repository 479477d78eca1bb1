// The device library without a broker: options, calls out of order, signals.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>

#include "ZankitIot.h"
#include "common/SdkSettings.h"

namespace {

// Calls the library's C functions directly and judges them by return code: 0 where a call is
// accepted, a negative value where it is refused. The cases that open the master device use the
// same made-up identity and close device 0 again before they end. Between open and close they look
// at one effect each: a connect without a broker, or the process's signal handlers. The password
// derivation needs no open device and is compared with a fixed digest.
TEST(Zankit, OptionsAcceptOnlyKnownValues) {
  struct {
    int option;
    int value;
    int rc;
  } cases[] = {
      {ZANKIT_IOCTL_SET_REGION, 0, 0}, {ZANKIT_IOCTL_SET_REGION, 5, 0},  {ZANKIT_IOCTL_SET_REGION, 6, -1},
      {ZANKIT_IOCTL_SET_REGION, -1, -1}, {ZANKIT_IOCTL_SET_ENV, 2, 0},   {ZANKIT_IOCTL_SET_ENV, 3, -1},
      {ZANKIT_IOCTL_SET_DYNAMIC_REG, 0, 0}, {ZANKIT_IOCTL_SET_DYNAMIC_REG, 1, -1}, {3, 0, -1},
  };
  for (auto& c : cases) {
    int v = c.value;
    EXPECT_EQ(IOT_Ioctl(c.option, &v), c.rc) << c.option << " " << c.value;
  }
  // A known option is still refused when the pointer to its value is null.
  EXPECT_EQ(IOT_Ioctl(ZANKIT_IOCTL_SET_ENV, nullptr), -1);
}

TEST(Zankit, NothingWorksBeforeOpenAndConnect) {
  ZankitMqttTopicInfo info{};
  info.payload = "x";
  info.payload_len = 1;
  EXPECT_LT(IOT_Zankit_Connect(0), 0);
  EXPECT_LT(IOT_MQTT_Subscribe(nullptr, "/a", 1, nullptr, nullptr), 0);
  EXPECT_LT(IOT_MQTT_Publish(nullptr, "/a", &info), 0);
  EXPECT_LT(IOT_MQTT_Yield(nullptr, 0), 0);
  EXPECT_LT(IOT_Zankit_Close(0), 0);

  ZankitDeviceMeta meta;
  // Zeroing leaves the identity strings empty, which is what the first open must refuse.
  memset(&meta, 0, sizeof(meta));
  EXPECT_LT(IOT_Zankit_Open(ZANKIT_DEV_MASTER, &meta), 0);  // no identity
  strcpy(meta.product_key, "pk");
  strcpy(meta.device_name, "dn");
  strcpy(meta.device_secret, "secret");
  EXPECT_LT(IOT_Zankit_Open(1, &meta), 0);  // only the master device
  // Leftover broker settings would let the connect below get further; with none, it must fail
  // although the device is now open.
  qx::ClearSettings();
  ASSERT_EQ(IOT_Zankit_Open(ZANKIT_DEV_MASTER, &meta), 0);
  EXPECT_LT(IOT_Zankit_Connect(0), 0);  // no broker set
  EXPECT_LT(IOT_MQTT_Publish(nullptr, "/a", &info), 0);
  EXPECT_EQ(IOT_Zankit_Close(0), 0);
}

TEST(Zankit, PasswordIsKeyedHashOfClientId) {
  // 32 hash bytes make 64 hex digits, plus one byte for the terminating null: 65. The last call
  // offers 64 and must be refused.
  char out[65];
  ASSERT_EQ(Zankit_DerivePassword("dn&pk", "key", out, sizeof(out)), 0);
  // HMAC-SHA256 keyed "key" of "dn&pk", as the openssl tool gives it.
  EXPECT_STREQ(out, "7f591240a5b868dd3412c5d528ec3759dc5609b5af37fd05bfae7f3947212fbd");
  char other[65];
  ASSERT_EQ(Zankit_DerivePassword("dn&pk", "key2", other, sizeof(other)), 0);
  EXPECT_STRNE(out, other);
  EXPECT_EQ(Zankit_DerivePassword("dn&pk", "key", out, 64), -1);
}

TEST(Zankit, OpeningIgnoresBrokenPipesOnly) {
  // Start from the default handlers, since an earlier open in the same process may already have
  // changed them.
  signal(SIGPIPE, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  ZankitDeviceMeta meta;
  memset(&meta, 0, sizeof(meta));
  strcpy(meta.product_key, "pk");
  strcpy(meta.device_name, "dn");
  strcpy(meta.device_secret, "secret");
  ASSERT_EQ(IOT_Zankit_Open(ZANKIT_DEV_MASTER, &meta), 0);
  struct sigaction sa;
  sigaction(SIGPIPE, nullptr, &sa);
  EXPECT_EQ(sa.sa_handler, SIG_IGN);
  sigaction(SIGTERM, nullptr, &sa);
  EXPECT_EQ(sa.sa_handler, SIG_DFL);
  sigaction(SIGHUP, nullptr, &sa);
  EXPECT_EQ(sa.sa_handler, SIG_DFL);
  EXPECT_EQ(IOT_Zankit_Close(0), 0);
}

}  // namespace
