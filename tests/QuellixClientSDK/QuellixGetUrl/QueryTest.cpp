// Device lists, recordings, month flags, events and pictures against the emulated gateway.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GatewayEnv.h"
#include "common/QuellixGetUrl/Quellix_GetUrl.h"
#include "common/QuellixGetUrl/ZanxClient.h"
#include "common/SdkSettings.h"

using namespace gwtest;

namespace {

// Builds a JSON array of n devices named dev-0 to dev-(n-1). A nonzero net_other_every marks index
// 0 and each multiple of it as NET_OTHER: 20 devices with 5 mark 0, 5, 10 and 15, which leaves 16
// others. Zero marks none, and testing it first keeps the modulo from dividing by zero.
std::string devices(int n, int net_other_every = 0) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) {
    s += std::string(i ? "," : "") + "{\"iotId\":\"dev-" + std::to_string(i) + "\",\"status\":1,\"netType\":\"" +
         (net_other_every && i % net_other_every == 0 ? "NET_OTHER" : "NET_WIFI") + "\"}";
  }
  return s + "]";
}

// Each test starts on a fresh gateway with two devices, one online and one offline, and with auth_
// signed in. A test that needs other data replaces the model or sets a behaviour for one path.
class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(freshGateway(R"({"behaviour": {}, "iot": {}, "devices": [
        {"iotId": "iot-cam-1", "productKey": "pk-cam", "deviceName": "cam1", "nickName": "Front door",
         "status": 1, "owned": true},
        {"iotId": "iot-cam-2", "productKey": "pk-ptz", "deviceName": "cam2", "nickName": "Garden",
         "status": 0, "owned": true}]})"));
    ASSERT_TRUE(signedIn(auth_));
  }
  // Counts the logged requests for one path, starting at index before. Callers take requestCount()
  // just ahead of the call under test, so the sign-in and earlier rounds are not counted.
  size_t requestsSince(size_t before, const char* path) {
    auto log = requests();
    size_t n = 0;
    for (size_t i = before; i < log->size(); ++i) n += str(log->entries[i], "path") == path;
    return n;
  }
  _AuthCode auth_;
  // Names the first device of the SetUp model; the sub-device test also uses this id as the key of
  // its model, so the two must stay the same.
  char cam_[16] = "iot-cam-1";
};

TEST_F(QueryTest, DeviceListPages) {
  // Each call gets a newly zeroed list, so a value left by an earlier round cannot satisfy a
  // check.
  auto list = zeroed<_DeviceList>();
  Quellix_GetDeviceList(&auth_, list.get());
  ASSERT_EQ(list->out_code, 200);
  ASSERT_EQ(list->total, 2);
  EXPECT_STREQ(list->devs[0].iot_id, "iot-cam-1");
  EXPECT_STREQ(list->devs[0].nick_name, "Front door");
  EXPECT_STREQ(list->devs[1].product_key, "pk-ptz");
  EXPECT_EQ(list->devs[0].status, 1);
  EXPECT_EQ(list->devs[1].owned, 1);
  EXPECT_STREQ(list->devs[0].identity_id, "identity-0001");

  // A page holds 16 devices. 20 devices take two requests; with every fifth marked NET_OTHER the
  // total drops to 16 but the second page is still fetched, so paging must not go by the number of
  // devices kept. Exactly 16 devices fill one page and must not cause a request for an empty
  // second one.
  const struct {
    int devices;
    int net_other_every;
    int total;
    size_t pages;
  } table[] = {{20, 0, 20, 2}, {20, 5, 16, 2}, {16, 0, 16, 1}};
  for (const auto& t : table) {
    ASSERT_TRUE(setModel("{\"devices\": " + devices(t.devices, t.net_other_every) + "}"));
    list = zeroed<_DeviceList>();
    const size_t before = requestCount();
    Quellix_GetDeviceList(&auth_, list.get());
    EXPECT_EQ(list->out_code, 200);
    EXPECT_EQ(list->total, t.total) << t.devices;
    EXPECT_EQ(requestsSince(before, "/uc/listBindingByAccount"), t.pages) << t.devices;
    for (int i = 0; i < list->total; ++i) ASSERT_STRNE(list->devs[i].net_type, "NET_OTHER");
  }
}

// Every gateway request carries a signature and most an IoT token: a
// deployment address that is not https is refused with a log line naming its
// scheme, and nothing reaches the address.
TEST_F(QueryTest, AGatewayAddressThatIsNotHttpsIsNeverSent) {
  // Non-blocking, so that accept below returns at once when nobody has connected; a blocking
  // socket would hang the test in the very case it expects.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(fd, 0);
  // The port stays zero, which lets the kernel pick a free one; getsockname reads it back for the
  // address.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Listening matters: the kernel completes a connection to a listening socket by itself, so even
  // an attempt the client has since given up would be waiting for accept.
  ASSERT_EQ(listen(fd, 8), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string port = std::to_string(ntohs(a.sin_port));
  // A request that did go out would wait for an answer that never comes.
  GetUrl_SetTimeoutMsForTest(3000);
  // The upper-case spelling must be refused too, and the log must name each scheme as it was
  // written in the setting.
  for (const char* scheme : {"http", "HTTP", "ftp"}) {
    Quex_SetSetting("iot.gateway.cn", (std::string(scheme) + "://127.0.0.1:" + port).c_str());
    auto list = zeroed<_DeviceList>();
    // The log keeps growing over the rounds. Searching from this offset keeps an earlier round's
    // line from passing for this one.
    const size_t log_before = sdkLog().size();
    Quellix_GetDeviceList(&auth_, list.get());
    EXPECT_NE(list->out_code, 200) << scheme;
    EXPECT_NE(sdkLog().substr(log_before).find(std::string("scheme \"") + scheme + "\" is not https"),
              std::string::npos)
        << scheme << ": " << sdkLog().substr(log_before);
    const int conn = accept(fd, nullptr, nullptr);
    EXPECT_LT(conn, 0) << scheme << ": a connection was made";
    if (conn >= 0) close(conn);
  }
  // The limit outlives this test, so the usual one is put back for those that follow.
  GetUrl_SetTimeoutMsForTest(testRequestTimeoutMs());
  close(fd);
}

// 20 devices make a full page of 16 and a second one of 4, so a rule for page 2 strikes when the
// first page has already been read.
TEST_F(QueryTest, DeviceListFailures) {
  ASSERT_TRUE(setModel("{\"devices\": " + devices(20) + "}"));
  // Second page empty after a full first page: the first page's devices.
  ASSERT_TRUE(behave("/uc/listBindingByAccount",
                     R"({"onPage": 2, "json": {"code": 200, "data": {"total": 20, "data": []}}})"));
  auto list = zeroed<_DeviceList>();
  Quellix_GetDeviceList(&auth_, list.get());
  EXPECT_EQ(list->total, 16);
  // Second page refused: nothing counts.
  ASSERT_TRUE(behave("/uc/listBindingByAccount", R"({"onPage": 2, "code": 500, "message": "busy"})"));
  list = zeroed<_DeviceList>();
  Quellix_GetDeviceList(&auth_, list.get());
  EXPECT_EQ(list->out_code, 500);
  // The first page had brought 16 devices, so zero shows that a refusal on a later page discards
  // what came before it, unlike the empty page above.
  EXPECT_EQ(list->total, 0);
  EXPECT_STREQ(list->error_message, "busy");
}

TEST_F(QueryTest, SubDevices) {
  ASSERT_TRUE(setModel(R"({"iot": {"subDevices": {"iot-cam-1": )" + devices(20) + "}}}"));
  auto list = zeroed<_DeviceList>();
  const size_t before = requestCount();
  Quellix_GetSubDeviceList(&auth_, cam_, list.get());
  EXPECT_EQ(list->out_code, 200);
  EXPECT_EQ(list->total, 20);
  // Index 19 lies on the second page, so this shows that later pages are appended behind the first
  // 16 and do not overwrite them.
  EXPECT_STREQ(list->devs[19].iot_id, "dev-19");
  EXPECT_EQ(requestsSince(before, "/subdevices/list"), 2u);
}

TEST_F(QueryTest, MemoryCardRecords) {
  // The range spans 86400 seconds, one day. The last member asks for 500 records, but the request
  // must carry a QuerySize of 128, as checked below.
  _RecordQuery q{1765000000, 1765086400, 0, 500};
  auto list = zeroed<_RecordList>();
  Quellix_QueryRecordList(&auth_, cam_, &q, list.get());
  ASSERT_EQ(list->out_code, 200);
  ASSERT_EQ(list->total, 3);
  EXPECT_EQ(list->records[1].start_time, 1765000600);
  EXPECT_EQ(list->records[1].end_time, 1765000900);
  EXPECT_STREQ(list->records[1].file_name, "");
  auto log = requests();
  EXPECT_EQ(str(log->last(), "envelope.params.identifier"), "QueryRecordTimeList");
  EXPECT_EQ(str(log->last(), "envelope.params.args.QuerySize"), "128");

  // A refusal by the gateway hands its own code and message on to the caller.
  ASSERT_TRUE(behave("/thing/service/invoke", R"({"code": 9201, "message": "offline"})"));
  list = zeroed<_RecordList>();
  Quellix_QueryRecordList(&auth_, cam_, &q, list.get());
  EXPECT_EQ(list->out_code, 9201);
  EXPECT_STREQ(list->error_message, "offline");

  applySettings();
  // Nothing is expected to listen on port 1, so the transfer itself fails and no gateway code
  // exists. The record query then reports 400, while the picture calls further down report -1 for
  // the same address.
  Quex_SetSetting("iot.gateway.cn", "https://127.0.0.1:1");
  list = zeroed<_RecordList>();
  Quellix_QueryRecordList(&auth_, cam_, &q, list.get());
  EXPECT_EQ(list->out_code, 400);
  EXPECT_EQ(list->total, 0);
}

TEST_F(QueryTest, CloudRecordsAndEventsPage) {
  // 250 entries in three requests mean a page of 84 to 124 entries, as a larger page would need
  // two and a smaller one four. Three entries fit on one page.
  const struct {
    int count;
    int total;
    size_t pages;
  } table[] = {{3, 3, 1}, {250, 250, 3}};  // the 512 cap: ParseTest.ListsStopAtTheirCapacity
  for (const auto& t : table) {
    ASSERT_TRUE(setModel("{\"iot\": {\"cloudRecords\": " + std::to_string(t.count) +
                         ", \"events\": " + std::to_string(t.count) + "}}"));
    _RecordQuery q{1765000000, 1765086400, 1, 0};
    auto list = zeroed<_RecordList>();
    size_t before = requestCount();
    Quellix_QueryCloudRecordList(&auth_, cam_, &q, list.get());
    EXPECT_EQ(list->out_code, 200);
    EXPECT_EQ(list->total, t.total) << t.count;
    EXPECT_EQ(requestsSince(before, "/vision/customer/record/query"), t.pages) << t.count;
    // Record 2 starts at 2026-12-01 00:02:00: years count from 1900 and months from 0. The time is
    // read as local time, and tm_isdst of -1 lets mktime find out about daylight saving, so the
    // check holds in any time zone.
    struct tm tm0 = {};
    tm0.tm_year = 126;
    tm0.tm_mon = 11;
    tm0.tm_mday = 1;
    tm0.tm_min = 2;
    tm0.tm_isdst = -1;
    EXPECT_EQ(list->records[2].start_time, static_cast<int>(mktime(&tm0)));
    EXPECT_STREQ(list->records[2].file_name, "rec-0002.mp4");
    EXPECT_EQ(list->records[2].type, 1);

    // Event times are in milliseconds, unlike the seconds of the record query. 1765000000123 does
    // not fit 32 bits, so a begin time that was narrowed or rounded to seconds would fail the
    // check on beginTime below.
    _EventQuery eq{1765000000123ULL, 1765086400999ULL, 5};
    auto events = zeroed<_EventList>();
    before = requestCount();
    Quellix_QueryEventList(&auth_, cam_, &eq, events.get());
    EXPECT_EQ(events->out_code, 200);
    EXPECT_EQ(events->total, t.total) << t.count;
    EXPECT_EQ(requestsSince(before, "/vision/customer/event/query"), t.pages) << t.count;
    EXPECT_EQ(events->events[1].event_type, 5);
    EXPECT_EQ(std::string(events->events[1].event_ipc_url), base() + "/pic/ev-0001.jpg");
    EXPECT_STREQ(events->events[1].event_time, "2026-12-01 10:00:01");
    auto log = requests();
    EXPECT_EQ(str(log->last(), "envelope.params.beginTime"), "1765000000123");
  }
  ASSERT_TRUE(behave("/vision/customer/event/query", R"({"code": 401, "message": "token"})"));
  _EventQuery eq{1, 2, 0};
  auto events = zeroed<_EventList>();
  Quellix_QueryEventList(&auth_, cam_, &eq, events.get());
  EXPECT_EQ(events->out_code, 401);
  EXPECT_STREQ(events->error_message, "token");
}

TEST_F(QueryTest, MonthRecord) {
  char month[] = "202612";
  _MonthRecord m{};
  Quellix_QueryMonthRecord(&auth_, cam_, month, &m);
  EXPECT_EQ(m.out_code, 200);
  // One character per day, counted from the first of the month: here the second and the last day
  // have recordings.
  EXPECT_STREQ(m.record_flag, "0100000000000000000000000000001");
  // Only the form without a dash is accepted. The result struct is reused, so the 200 of the first
  // call must be overwritten by 460.
  char bad[] = "2026-12";
  Quellix_QueryMonthRecord(&auth_, cam_, bad, &m);
  EXPECT_EQ(m.out_code, 460);
  EXPECT_STREQ(m.error_message, "invalid parameter: month");
}

TEST_F(QueryTest, Pictures) {
  std::vector<std::string> ids;
  for (int i = 0; i < 100; ++i) ids.push_back("pic-" + std::to_string(i));
  auto info = zeroed<_BatchDownloadPicInfo>();
  // The entries hold pointers into the strings of ids. They are taken only after the vector is
  // filled, because growing it would move the strings, and ids must outlive every call that uses
  // info.
  for (int i = 0; i < 100; ++i) info->pics[i].pic_id = &ids[static_cast<size_t>(i)][0];
  // The accepted count runs from 1 to 99. Values on either side return false before any request is
  // made, which the unchanged request count proves.
  for (int n : {0, 100, -1}) {
    info->pic_num = n;
    const size_t before = requestCount();
    EXPECT_FALSE(Quellix_BatchDownloadPicByIds(&auth_, cam_, info.get())) << n;
    EXPECT_EQ(requestCount(), before);
  }
  // 99 is the largest accepted count: index 98 is the last entry filled, and index 99 keeps its
  // empty address although it has an id.
  info->pic_num = 99;
  EXPECT_TRUE(Quellix_BatchDownloadPicByIds(&auth_, cam_, info.get()));
  EXPECT_EQ(info->out_code, 200);
  EXPECT_EQ(std::string(info->pics[98].pic_url), base() + "/pic/pic-98.jpg");
  EXPECT_STREQ(info->pics[99].pic_url, "");
  auto log = requests();
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(params(log->last()), "pictureIdList")), 99);

  _TriggerPicInfo t{};
  EXPECT_TRUE(Quellix_TriggerPicture(&auth_, cam_, &t));
  EXPECT_EQ(t.out_code, 200);
  EXPECT_EQ(std::string(t.pic_id).rfind("trig-", 0), 0u);

  applySettings();
  Quex_SetSetting("iot.gateway.cn", "https://127.0.0.1:1");
  // The return value stays true although the transfer fails; it turned false only for a bad count.
  // Callers learn of a failed transfer from out_code, which must replace the 200 left in t.
  EXPECT_TRUE(Quellix_TriggerPicture(&auth_, cam_, &t));
  EXPECT_EQ(t.out_code, -1);
  info->pic_num = 1;
  EXPECT_TRUE(Quellix_BatchDownloadPicByIds(&auth_, cam_, info.get()));
  EXPECT_EQ(info->out_code, -1);
}

}  // namespace
