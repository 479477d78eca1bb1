/*
 * Feeds small JSON replies to the cloud reply parsers and pins down which envelopes they accept
 * and how each field type is converted. The parsers share no single envelope rule: some need
 * "message", some need a zero "code", and some need just "result". Most tests start from a JSON
 * literal that obj() turns into a QJsonObject, call a fromJson, then check the success flag and
 * the parsed values separately. Keeping the two apart matters because a reply can succeed and
 * still yield nothing.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "cloud/QIViotCameraStat.h"
#include "cloud/ReplyModels.h"

namespace {

// A parse error is recorded without stopping the test, and the text is printed with it. The caller
// then carries on with an empty object, so later failures in the same test may stem from a
// malformed literal.
QJsonObject obj(const char* text) {
  QJsonParseError err;
  const QJsonDocument doc = QJsonDocument::fromJson(text, &err);
  EXPECT_EQ(err.error, QJsonParseError::NoError) << text;
  return doc.object();
}

TEST(DeviceRecordTest, EnvelopeAndElementRules) {
  struct Case {
    const char* json;
    bool ok;
    QStringList ids;
  };
  // A nonzero "code" does not reject the reply, but a missing "message" or a "result" that is not
  // an array does. Elements lacking identityId or iotId, and those that are not objects, are
  // dropped without failing the whole: the last case has six elements and keeps "a" and "b".
  const Case cases[] = {
      {R"({"code":0,"result":[{"identityId":"i","iotId":"a"}]})", false, {}},  // no "message"
      {R"({"code":0,"message":"","result":{"identityId":"i","iotId":"a"}})", false, {}},
      {R"({"code":0,"message":"","result":"x"})", false, {}},
      {R"({"code":0,"message":"","result":[]})", true, {}},
      {R"({"code":7,"message":"no","result":[{"identityId":"i","iotId":"a"}]})", true, {"a"}},
      {R"({"code":0,"message":"","result":[{"identityId":"i","iotId":"a"},{"identityId":"i"},5,"s",
          {"iotId":"c"},{"identityId":"i","iotId":"b"}]})",
       true,
       {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Starting from the opposite of the expected value makes the check fail if fromJson never
    // writes the flag.
    bool ok = !c.ok;
    const QList<QIViotCameraStat> list = QIViotCameraStat::fromJson(obj(c.json), ok);
    EXPECT_EQ(ok, c.ok);
    QStringList ids;
    for (const auto& s : list) ids << s.iotId;
    EXPECT_EQ(ids, c.ids);
  }
}

TEST(DeviceRecordTest, FieldConversions) {
  bool ok = false;
  const auto list = QIViotCameraStat::fromJson(obj(R"({"code":0,"message":"","result":[
      {"identityId":"i1","iotId":"d1","owned":1.0,"status":1,"isZan":true,"gmtCreate":12.9,
       "gmtModified":-3.7,"bindTime":1700000000123,"nickName":"Door","productKey":"pk","netType":5},
      {"identityId":"i2","iotId":"d2","owned":1.5,"status":"1","isZan":1,"useRn":"true","gmtCreate":"12"},
      {"identityId":"i3","iotId":"d3","owned":"1","status":true,"isCheckFirmware":true},
      {"identityId":"i4","iotId":"d4","owned":true,"status":4294967297}]})"),
                                               ok);
  ASSERT_TRUE(ok);
  // Later checks index up to list[3], so a wrong size must end the test here.
  ASSERT_EQ(list.size(), 4);
  EXPECT_EQ(list[0].owned, 1);
  EXPECT_EQ(list[0].status, 1);
  EXPECT_TRUE(list[0].isZan);
  // 64-bit times are cut toward zero, so 12.9 becomes 12 and -3.7 becomes -3, whereas the int
  // fields reject fractions: owned 1.5 below gives 0.
  EXPECT_EQ(list[0].gmtCreate, 12);
  EXPECT_EQ(list[0].gmtModified, -3);
  EXPECT_EQ(list[0].bindTime, 1700000000123LL);
  EXPECT_EQ(list[0].nickName, "Door");
  EXPECT_EQ(list[0].productKey, "pk");
  EXPECT_EQ(list[0].netType, "");  // not a string
  EXPECT_EQ(list[1].owned, 0);
  EXPECT_EQ(list[1].status, 0);
  EXPECT_FALSE(list[1].isZan);
  EXPECT_FALSE(list[1].useRn);
  EXPECT_EQ(list[1].gmtCreate, 0);
  EXPECT_EQ(list[2].owned, 0);
  EXPECT_EQ(list[2].status, 0);
  EXPECT_TRUE(list[2].isCheckFirmware);
  EXPECT_EQ(list[3].owned, 0);
  // 4294967297 is 2^32 + 1. Narrowing it to 32 bits would give 1, so the expected 0 shows that
  // out-of-range numbers fall back to the default.
  EXPECT_EQ(list[3].status, 0);
  for (const auto& s : list) {
    EXPECT_FALSE(s.pinCodeEnabled);
    EXPECT_EQ(s.reserved, 0);
    // Holds even for the first record, whose owned is 1.
    EXPECT_FALSE(s.isOwner());
  }
}

TEST(RoomListTest, ParsesRoomsAndFindsTheFirstRoomOfADevice) {
  RoomList none;
  EXPECT_FALSE(none.fromJson(obj(R"({"code":0,"message":""})")));
  EXPECT_TRUE(none.rooms.isEmpty());
  // "result" must be present, but neither "code" nor "message" is required, and an object in place
  // of the array just gives no rooms.
  EXPECT_TRUE(none.fromJson(obj(R"({"result":{}})")));
  EXPECT_TRUE(none.rooms.isEmpty());

  RoomList list;
  ASSERT_TRUE(list.fromJson(obj(R"({"code":5,"result":[
      {"id":"r1","name":"Hall","icon":"h","parentid":"p","shareflag":2,"dids":["d1","",7,"D2"]},
      {"id":"r2","name":"Yard","dids":"d1"},
      {"id":"r3","name":"Attic","dids":["d2","d1"]},
      3]})")));
  ASSERT_EQ(list.rooms.size(), 4);
  // The empty string and the number 7 are filtered out, while the order and letter case of the
  // rest are kept.
  EXPECT_EQ(list.rooms[0].dids, QStringList({"d1", "D2"}));
  EXPECT_EQ(list.rooms[0].shareflag, 2);
  EXPECT_EQ(list.rooms[0].icon, "h");
  EXPECT_EQ(list.rooms[1].shareflag, 0);
  EXPECT_TRUE(list.rooms[1].dids.isEmpty());
  EXPECT_EQ(list.rooms[3].id, "");  // not an object: a default room

  // "d1" is listed by both r1 and r3, and the earlier room wins. The null check must stop the test
  // before the pointer is dereferenced on the next line.
  ASSERT_NE(list.getHomeByDid("d1"), nullptr);
  EXPECT_EQ(list.getHomeByDid("d1")->id, "r1");
  ASSERT_NE(list.getHomeByDid("d2"), nullptr);
  EXPECT_EQ(list.getHomeByDid("d2")->id, "r3");
  // Matching is case-sensitive: "D2" was stored as written, and "D1" does not find "d1".
  EXPECT_EQ(list.getHomeByDid("D1"), nullptr);
  EXPECT_EQ(list.getHomeByDid(""), nullptr);

  // A second reply appends.
  ASSERT_TRUE(list.fromJson(obj(R"({"result":[{"id":"r4"}]})")));
  EXPECT_EQ(list.rooms.size(), 5);
}

TEST(StorageSessionTest, SessionsInNameOrderAndEnvelopeRules) {
  bool ok = false;
  auto sessions = StorageSession::fromJson(obj(R"({"code":3,"message":"","result":{"sessions":{
      "b":{"sessionId":"B","move":true,"duration":30,"startTime":1700000000000.7,"thumbKey":"k"},
      "a":{"sessionId":"A","pir":1,"humanShape":true},
      "10":{"sessionId":"ten"},
      "2":{"sessionId":"two"},
      "x":5}}})"),
                                           ok);
  ASSERT_TRUE(ok);
  QStringList ids;
  for (const auto& s : sessions) ids << s.sessionId;
  // QJsonObject iterates its keys in sorted string order, so "10" comes before "2", then "a", "b"
  // and "x". The value 5 under "x" is not an object, yet it still yields a default session with an
  // empty id.
  EXPECT_EQ(ids, QStringList({"ten", "two", "A", "B", ""}));
  EXPECT_FALSE(sessions[2].pir);
  EXPECT_TRUE(sessions[2].humanShape);
  EXPECT_TRUE(sessions[3].move);
  EXPECT_EQ(sessions[3].duration, 30);
  EXPECT_EQ(sessions[3].startTime, 1700000000000LL);
  EXPECT_EQ(sessions[3].thumbKey, "k");

  // Both "code" and "message" must be present, though "code" may be nonzero as above. A "sessions"
  // or "result" of the wrong type counts as success with an empty list.
  const struct {
    const char* json;
    bool ok;
  } edges[] = {
      {R"({"code":0,"message":"","result":{"sessions":[{"sessionId":"A"}]}})", true},
      {R"({"code":0,"result":{"sessions":{"a":{}}}})", false},
      {R"({"message":"","result":{"sessions":{"a":{}}}})", false},
      {R"({"code":0,"message":"","result":[]})", true},
  };
  for (const auto& e : edges) {
    SCOPED_TRACE(e.json);
    ok = !e.ok;
    EXPECT_TRUE(StorageSession::fromJson(obj(e.json), ok).isEmpty());
    EXPECT_EQ(ok, e.ok);
  }
}

TEST(StorageSessionTest, VideoRowsInOrder) {
  bool ok = false;
  auto rows = StorageVideoSession::fromJson(obj(R"({"code":0,"message":"","result":{"rows":[
      {"sessionId":"S","videoPath":"p/1.mp4","videoKey":"0123456789abcdef","indexPath":"ignored",
       "indexKey":"ik","endTime":-3.7,"cry":true},
      "junk",
      {"sessionId":"S","videoPath":"p/2.mp4"}]}})"),
                                            ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[0].videoPath, "p/1.mp4");
  EXPECT_EQ(rows[0].videoKey, "0123456789abcdef");
  // The key is present in the input, but the parser does not read it into the field.
  EXPECT_EQ(rows[0].indexPath, "");
  EXPECT_EQ(rows[0].indexKey, "ik");
  EXPECT_EQ(rows[0].endTime, -3);
  EXPECT_TRUE(rows[0].cry);
  // A row that is not an object keeps its place as a default entry, so later rows do not shift.
  EXPECT_EQ(rows[1].videoPath, "");
  EXPECT_EQ(rows[2].videoPath, "p/2.mp4");

  ok = false;
  EXPECT_TRUE(StorageVideoSession::fromJson(obj(R"({"code":0,"message":"","result":{"rows":{"a":{}}}})"), ok)
                  .isEmpty());
  EXPECT_TRUE(ok);
  // ok is still true from the previous call, so the parser itself has to clear it when "message"
  // is missing.
  EXPECT_TRUE(StorageVideoSession::fromJson(obj(R"({"code":0,"result":{"rows":[{}]}})"), ok).isEmpty());
  EXPECT_FALSE(ok);
}

TEST(PlanTest, StateReadsTheResultObjectOnlyWhenTheTopCodeIsZero) {
  bool ok = false;
  AppVipStatus s = AppVipStatus::fromJson(obj(R"({"code":0,"result":{"code":5,"state":1,"message":"m",
      "status":1,"orderId":"123","lifecycle":30,"hasShape":2,"isFree":true,"expireTime":1.9e12,"planName":"P"}})"),
                                          ok);
  ASSERT_TRUE(ok);
  // The 5 comes from inside "result"; the outer code of 0 only decides whether that object is
  // read.
  EXPECT_EQ(s.code, 5);
  EXPECT_EQ(s.state, 1);
  EXPECT_EQ(s.message, "m");
  // Types are not coerced: the number 1 is no string for status, and the string "123" is no number
  // for orderId.
  EXPECT_EQ(s.status, "");
  EXPECT_EQ(s.orderId, 0);
  EXPECT_EQ(s.lifecycle, 30);
  EXPECT_TRUE(s.hasShape);
  EXPECT_TRUE(s.isFree);
  EXPECT_EQ(s.expireTime, 1900000000000LL);
  EXPECT_EQ(s.planName, "P");

  s = AppVipStatus::fromJson(obj(R"({"code":0,"result":{"hasShape":true}})"), ok);
  EXPECT_TRUE(ok);
  // hasShape is read as a number, so 2 counts as true above while a JSON true does not.
  EXPECT_FALSE(s.hasShape);

  for (const char* bad : {R"({"code":1,"result":{"state":1}})", R"({"result":{"state":1}})",
                          R"({"code":0,"message":""})"}) {
    SCOPED_TRACE(bad);
    ok = true;
    s = AppVipStatus::fromJson(obj(bad), ok);
    EXPECT_FALSE(ok);
    // s still holds the previous reply until it is assigned, so this shows that a failed parse
    // returns default values.
    EXPECT_EQ(s.state, 0);
  }
}

TEST(PlanTest, Expiry) {
  bool ok = false;
  AppVipExpireTime t =
      AppVipExpireTime::fromJson(obj(R"({"code":0,"result":{"expireTime":1700.9,"expirationButShow":1}})"), ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(t.expireTime, 1700);
  EXPECT_EQ(t.expirationButShow, 1);
  // "code" is missing here, so the values in "result" are ignored and both fields stay 0.
  t = AppVipExpireTime::fromJson(obj(R"({"message":"","result":{"expireTime":5,"expirationButShow":1}})"), ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(t.expireTime, 0);
  EXPECT_EQ(t.expirationButShow, 0);
}

}  // namespace
