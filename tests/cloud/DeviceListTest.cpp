// The device list: the SDK's record turned into camera records. This
// program stands in for the SDK's stream function itself.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "QtTestEnv.h"
#include "QuellixPullStream/Quex_Stream.h"
#include "cloud/QIViotApi.h"
#include "core/ClientContext.h"

namespace {

// Checks how QIViotApi turns the SDK's device record into cameras, with the SDK call replaced by a
// function that copies out a prepared record. A test fills g_answer with reset and then add,
// starts the query, and waits for its signal. The query runs on another thread, so g_mu guards the
// gate g_hold and the mark g_inside, while the call count and calling thread are atomics. Closing
// the gate freezes a query midway, which lets a test look at the caller or delete the request
// while it runs; the gate must be opened again for the query to end.
std::mutex g_mu;
std::condition_variable g_cv;
bool g_hold = false;
bool g_inside = false;
_Stream_DeviceList g_answer;
std::atomic<int> g_calls{0};
std::atomic<QThread*> g_callThread{nullptr};

// The flag changes under the mutex the waiting query checks it with, so an opening between its
// check and its sleep cannot be missed.
void hold(bool on) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_hold = on;
  g_cv.notify_all();
}

bool inside() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_inside;
}

// Clears the whole field and then copies at most its size, so a text as long as the field or
// longer is stored without a terminator.
void copy(char* dst, size_t size, const QByteArray& text) {
  std::memset(dst, 0, size);
  std::memcpy(dst, text.constData(), std::min(size, static_cast<size_t>(text.size())));
}

void add(const char* iot, const char* pk, const QByteArray& nick = "", int status = 1, int owned = 1) {
  // Takes the next free slot and raises the total in one step, so a reset has to come first to
  // start at slot 0.
  _Stream_DeviceInfo& d = g_answer.devs[g_answer.total++];
  copy(d.iot_id, sizeof d.iot_id, iot);
  copy(d.product_key, sizeof d.product_key, pk);
  copy(d.nick_name, sizeof d.nick_name, nick);
  copy(d.identity_id, sizeof d.identity_id, QByteArray("id-") + iot);
  copy(d.device_name, sizeof d.device_name, QByteArray("dn-") + iot);
  copy(d.product_name, sizeof d.product_name, "Cam");
  copy(d.product_model, sizeof d.product_model, "QC-1");
  copy(d.net_type, sizeof d.net_type, "NET_WIFI");
  copy(d.thing_type, sizeof d.thing_type, "DEVICE");
  copy(d.node_type, sizeof d.node_type, "DEVICE");
  copy(d.identity_alias, sizeof d.identity_alias, "alias");
  d.status = status;
  d.owned = owned;
}

void reset(int code) {
  // Zeroing the record also puts the total back to 0 and leaves unused slots with empty strings,
  // which the oversized count test relies on.
  std::memset(&g_answer, 0, sizeof g_answer);
  g_answer.out_code = code;
}

}  // namespace

extern "C" bool Quex_Stream_GetDeviceList(_Stream_DeviceList* list) {
  g_callThread = QThread::currentThread();
  std::unique_lock<std::mutex> lock(g_mu);
  // Set before the wait, and the wait releases the mutex, so inside() can see the query blocked
  // here while the gate is closed.
  g_inside = true;
  g_cv.wait(lock, [] { return !g_hold; });
  std::memcpy(list, &g_answer, sizeof g_answer);
  g_inside = false;
  ++g_calls;
  return true;
}

namespace {

class DeviceListTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Device profiles as the last start left them in the user data folder.
    const QString dir = qivtest::userDataDir();
    // The profiles have to be in place before ClientContext::initialize runs, as the tests sort
    // cameras from other devices by them.
    QDir().mkpath(dir);
    QFile f(dir + "/device_profile.json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"devices": [{"ProductKey": "pk-cam", "not_camera": false},
                            {"ProductKey": "pk-ptz", "not_camera": false, "ptz_direction": 2},
                            {"ProductKey": "pk-plug", "not_camera": true}]})");
    f.close();
    ClientContext::initialize();
    ASSERT_FALSE(ClientContext::queryDevProfile("pk-cam")->notCamera);
  }
  // Opens the gate again in case an earlier test stopped at a failed assertion while it was
  // closed; otherwise the next query would block.
  void SetUp() override { hold(false); }

  struct Result {
    // A value the tests expect from no query, so an answer that never came cannot pass for a
    // success or a failure.
    int ret = -99;
    QList<QIViotCameraStat> cameras;
    bool answered = false;
  };
  // The signal is connected before the query starts, and the result is filled in while waitUntil
  // runs; the request is deleted later through the event loop.
  static Result list() {
    Result r;
    auto* api = new QIViotApi(nullptr);
    QObject::connect(api, &QIViotApi::getDeviceListFinished, [&r](int ret, QList<QIViotCameraStat> c) {
      r.ret = ret;
      r.cameras = c;
      r.answered = true;
    });
    api->getDeviceList();
    EXPECT_TRUE(qivtest::waitUntil([&] { return r.answered; }, 10000));
    api->deleteLater();
    return r;
  }
};

TEST_F(DeviceListTest, CamerasOnlyInTheSdkOrder) {
  reset(200);
  add("d-1", "pk-cam", "Front door");
  add("d-2", "pk-plug", "Plug");
  add("d-3", "pk-unknown", "Mystery");
  add("d-4", "pk-ptz", QByteArray("Gart\xc3\xa9n"), 0, 2);
  // A nick name filling its whole field, without a terminator.
  add("d-5", "pk-cam", QByteArray(sizeof(_Stream_DeviceInfo::nick_name), 'n'));
  qivtest::MessageCapture log;
  const Result r = list();
  log.stop();
  ASSERT_EQ(r.ret, 0);
  QStringList ids;
  for (const auto& c : r.cameras) ids << c.iotId;
  // The plug is dropped for its profile and d-3 for having none, which makes the two "ignore
  // device" messages; the logged total still counts all five.
  EXPECT_EQ(ids, QStringList({"d-1", "d-4", "d-5"}));
  EXPECT_EQ(log.messages().filter("ignore device").size(), 2);
  EXPECT_TRUE(log.joined().contains("out_code=200 total=5"));

  const QIViotCameraStat& c = r.cameras[1];
  EXPECT_EQ(c.identityId, "id-d-4");
  EXPECT_EQ(c.productKey, "pk-ptz");
  EXPECT_EQ(c.deviceName, "dn-d-4");
  EXPECT_EQ(c.productName, "Cam");
  EXPECT_EQ(c.productModel, "QC-1");
  EXPECT_EQ(c.nickName, QString::fromUtf8("Gart\xc3\xa9n"));
  EXPECT_EQ(c.netType, "NET_WIFI");
  EXPECT_EQ(c.thingType, "DEVICE");
  EXPECT_EQ(c.nodeType, "DEVICE");
  EXPECT_EQ(c.identityAlias, "alias");
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.owned, 2);
  EXPECT_EQ(c.gmtCreate, 0);
  EXPECT_FALSE(c.pinCodeEnabled);
  // The name must end at the field's size: reading on to the next zero byte would add the text of
  // whatever follows it.
  EXPECT_EQ(r.cameras[2].nickName, QString(sizeof(_Stream_DeviceInfo::nick_name), 'n'));
}

TEST_F(DeviceListTest, EmptyAndFailedLists) {
  reset(200);
  Result r = list();
  EXPECT_EQ(r.ret, 0);
  EXPECT_TRUE(r.cameras.isEmpty());

  for (int code : {401, 0}) {
    SCOPED_TRACE(code);
    reset(code);
    // The failed record still carries a valid camera, so the empty list shows that a code other
    // than 200 discards the devices too. Code 0 is a failure here, not a success.
    add("d-1", "pk-cam");
    copy(g_answer.error_message, sizeof g_answer.error_message, "session expired");
    r = list();
    EXPECT_EQ(r.ret, -1);
    EXPECT_TRUE(r.cameras.isEmpty());
  }

  // A count beyond the record's room reads only what is there.
  reset(200);
  add("d-1", "pk-cam");
  // Only one slot is filled; the others are zero and match no profile, so just one camera may come
  // out.
  g_answer.total = 5000;
  r = list();
  EXPECT_EQ(r.ret, 0);
  EXPECT_EQ(r.cameras.size(), 1);
}

TEST_F(DeviceListTest, QueryRunsOffTheCallingThread) {
  reset(200);
  add("d-1", "pk-cam");
  hold(true);
  // The counter runs on through all tests of the program, so only its growth from here means
  // anything.
  const int before = g_calls;
  Result r;
  auto* api = new QIViotApi(nullptr);
  QObject::connect(api, &QIViotApi::getDeviceListFinished, [&r](int ret, QList<QIViotCameraStat> c) {
    EXPECT_EQ(QThread::currentThread(), qApp->thread());
    r.ret = ret;
    r.cameras = c;
    r.answered = true;
  });
  api->getDeviceList();
  // The call returned while the SDK still blocks; the event loop runs on.
  ASSERT_TRUE(qivtest::waitUntil(inside, 5000));
  EXPECT_TRUE(QIViotApi::deviceListInFlight());
  bool ticked = false;
  QTimer::singleShot(10, [&] { ticked = true; });
  EXPECT_TRUE(qivtest::waitUntil([&] { return ticked; }, 5000));
  EXPECT_FALSE(r.answered);
  EXPECT_NE(g_callThread.load(), qApp->thread());

  hold(false);
  ASSERT_TRUE(qivtest::waitUntil([&] { return r.answered; }, 5000));
  EXPECT_EQ(r.ret, 0);
  EXPECT_EQ(r.cameras.size(), 1);
  EXPECT_EQ(g_calls, before + 1);
  EXPECT_FALSE(QIViotApi::deviceListInFlight());
  api->deleteLater();
}

TEST_F(DeviceListTest, RequestDeletedWhileTheQueryRuns) {
  reset(200);
  add("d-1", "pk-cam");
  hold(true);
  const int before = g_calls;
  bool answered = false;
  QPointer<QIViotApi> api = new QIViotApi(nullptr);
  QObject::connect(api.data(), &QIViotApi::getDeviceListFinished, [&] { answered = true; });
  api->getDeviceList();
  ASSERT_TRUE(qivtest::waitUntil(inside, 5000));
  delete api.data();
  hold(false);
  // Waits for both the SDK call to return and the query to be marked done; checking for a signal
  // any earlier would prove nothing.
  ASSERT_TRUE(qivtest::waitUntil([&] { return g_calls == before + 1 && !QIViotApi::deviceListInFlight(); }, 5000));
  qivtest::holdFor(qivtest::quietFor(100));  // let anything queued run
  EXPECT_FALSE(answered);
}

}  // namespace
