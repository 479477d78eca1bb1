/*
 * Checks how RDTUpdatethread turns month flags into day queries and the returned records into
 * timeline spans. A fake stream answers both kinds of request and records the calls, while a clock
 * passed to the constructor fixes today's date. Tests install the fake answers first, then run a
 * pass directly in the test thread through runPass; the last one starts the real thread so that it
 * can stop a pass midway. The fake's state is global, so the fixture resets it before and after
 * each test.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "TestTime.h"
#include "FakeStream.h"
#include "QtTestEnv.h"
#include "SessionTestUtil.h"
#include "camera/RDTUpdatethread.h"

namespace {

// Today is given as local time, while dayStart below takes UTC midnight: the expected query bounds
// are the UTC day carrying the local calendar date.
QDateTime at(int y, int m, int d, int h = 10) { return QDateTime(QDate(y, m, d), QTime(h, 0), Qt::LocalTime); }

int dayStart(int y, int m, int d) { return static_cast<int>(QDateTime(QDate(y, m, d), QTime(0, 0), Qt::UTC).toSecsSinceEpoch()); }

// Day d sits at index d - 1, so every day must lie within 1..length. For example, flags({1}, 30)
// is a '1' followed by 29 zeros.
QString flags(std::initializer_list<int> days, int length = 31) {
  QString s(length, '0');
  for (int d : days) s[d - 1] = '1';
  return s;
}

// Month key -> flag string; a month not in the map fails its request.
void answerMonths(std::map<std::string, QString> months, std::atomic<int>* month_calls = nullptr) {
  // The map is copied into the handler, which outlives this call; month_calls stays a plain
  // pointer, so the counter must live as long as passes can run.
  fakestream::setThingService([months, month_calls](const std::string&, const std::string& id, const std::string& args,
                                                    std::string& reply) {
    if (id != "QueryMonthRecord") return false;
    // Counted before the lookup, so attempts for a month that is not in the map count too.
    if (month_calls) ++*month_calls;
    QString month = QJsonDocument::fromJson(QByteArray::fromStdString(args)).object().value("Month").toString();
    auto it = months.find(month.toStdString());
    if (it == months.end()) return false;
    QJsonObject data{{"RecordFlags", it->second}};
    reply = QJsonDocument(QJsonObject{{"code", 200}, {"data", data}}).toJson().toStdString();
    return true;
  });
}

struct Pass {
  int emissions = 0;
  QVector<RecordFileHeader> spans;
};

Pass runPass(RDTUpdatethread& t) {
  Pass p;
  // The direct connection fills p before handleGetTimeLine() returns, without an event loop. The
  // slot refers to this function's p and stays connected, so t must not run another pass
  // afterwards.
  QObject::connect(&t, &RDTUpdatethread::timeLineReady, &t,
                   [&p](QVector<RecordFileHeader> v) {
                     ++p.emissions;
                     p.spans = v;
                   },
                   Qt::DirectConnection);
  t.handleGetTimeLine();
  return p;
}

class TimelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sessiontest::workFolder();
    fakestream::reset();
  }
  void TearDown() override { fakestream::reset(); }
};

TEST_F(TimelineTest, QueriesFlaggedDaysUpToTodayAndBuildsSpansInOrder) {
  // 15 March: February has 28 days, so flags past its end are never looked at;
  // March is queried up to and including the 15th.
  answerMonths({{"202602", flags({1, 28, 29, 31})}, {"202603", flags({1, 15, 16, 31})}});
  fakestream::setQueryRecordList([](const _Stream_RecordQuery& q, _Stream_RecordList& l) {
    l.out_code = 200;
    l.total = 3;
    // The only one of the three records that survives, so each queried day yields one span of 120
    // - 60 = 60 seconds.
    l.records[0].start_time = q.start_time + 60;
    l.records[0].end_time = q.start_time + 120;
    l.records[1].start_time = 0;  // no begin: dropped
    l.records[1].end_time = q.start_time + 10;
    l.records[2].start_time = q.start_time + 500;  // ends before it begins: dropped
    l.records[2].end_time = q.start_time + 400;
  });
  RDTUpdatethread t("dev1", [] { return at(2026, 3, 15); });
  Pass p = runPass(t);

  auto queries = fakestream::calls("QueryRecordList");
  ASSERT_EQ(queries.size(), 4u);
  // Each pair is the year and month * 100 + day: 315 splits into month 3, day 15. The order
  // matters too, with the previous month before the current one.
  const int expected[][2] = {{2026, 201}, {2026, 228}, {2026, 301}, {2026, 315}};
  for (size_t i = 0; i < queries.size(); ++i) {
    int y = expected[i][0], m = expected[i][1] / 100, d = expected[i][1] % 100;
    EXPECT_EQ(queries[i].a, dayStart(y, m, d)) << i;
    // A day's range ends on its last second, 86400 - 1, rather than on the next midnight.
    EXPECT_EQ(queries[i].b, dayStart(y, m, d) + 86399) << i;
    EXPECT_EQ(queries[i].did, "dev1");
  }
  EXPECT_EQ(p.emissions, 1);
  ASSERT_EQ(p.spans.size(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(p.spans[i].start, queries[i].a + 60);
    EXPECT_EQ(p.spans[i].length, 60);
    EXPECT_EQ(p.spans[i].kind, 1);
    EXPECT_EQ(p.spans[i].flag, 0);
  }
  // Pins the struct's size, so an added field or changed padding fails here.
  EXPECT_EQ(sizeof(RecordFileHeader), 12u);
}

TEST_F(TimelineTest, MonthKeysShortFlagsAndRetries) {
  struct Case {
    const char* name;
    QDateTime now;
    std::map<std::string, QString> months;
    int month_calls;
    int day_queries;
  };
  // The last two numbers are the expected month requests and day queries. In "month fails",
  // February uses up three attempts and March needs one, which makes 4, and the single flag on 3
  // March gives 1 day query.
  const Case cases[] = {
      // January: the previous month is December of the year before.
      {"january", at(2026, 1, 2), {{"202512", flags({31})}, {"202601", flags({2})}}, 2, 2},
      // A flag string shorter than 31 characters switches the whole month off.
      {"short flags", at(2026, 3, 15), {{"202602", flags({1}, 30)}, {"202603", flags({1}, 30)}}, 2, 0},
      // A month whose request fails three times contributes nothing.
      {"month fails", at(2026, 3, 15), {{"202603", flags({3})}}, 4, 1},
  };
  for (const Case& c : cases) {
    fakestream::reset();
    std::atomic<int> month_calls{0};
    answerMonths(c.months, &month_calls);
    // Reports success without filling in a record, so the day queries can be counted while the
    // pass finds no spans.
    fakestream::setQueryRecordList([](const _Stream_RecordQuery&, _Stream_RecordList& l) { l.out_code = 200; });
    RDTUpdatethread t("dev1", [&c] { return c.now; });
    Pass p = runPass(t);
    EXPECT_EQ(month_calls.load(), c.month_calls) << c.name;
    EXPECT_EQ(fakestream::count("QueryRecordList"), c.day_queries) << c.name;
    EXPECT_EQ(p.emissions, 0) << c.name << ": a pass without spans emits nothing";
  }
  // Each round begins with a reset, so only the calls of the last case are left here. The first of
  // them must be for February, the previous month.
  auto services = fakestream::calls("ThingService");
  ASSERT_FALSE(services.empty());
  EXPECT_NE(services.front().text.find("QueryMonthRecord"), std::string::npos);
  EXPECT_NE(services.front().text.find("202602"), std::string::npos);
}

TEST_F(TimelineTest, MonthRequestIsRetriedOnBadAnswers) {
  // One counter runs across both months: calls 1 to 3 exhaust February's attempts, call 4 is
  // March's first and call 5 its successful retry.
  std::atomic<int> calls{0};
  fakestream::setThingService([&calls](const std::string&, const std::string&, const std::string&, std::string& reply) {
    int n = ++calls;
    if (n == 1) return false;                                   // transport failure
    if (n == 2) { reply = "not json"; return true; }            // unreadable
    if (n == 3) { reply = R"({"code":500})"; return true; }     // refused: previous month gives up
    if (n == 4) { reply = R"({"code":200})"; return true; }     // no data
    // A full 31 characters with only the first set, so 1 March is the one day queried.
    reply = R"({"code":200,"data":{"RecordFlags":"1000000000000000000000000000000"}})";
    return true;
  });
  fakestream::setQueryRecordList([](const _Stream_RecordQuery& q, _Stream_RecordList& l) {
    l.out_code = 200;
    l.total = 1;
    l.records[0].start_time = q.start_time;
    l.records[0].end_time = q.start_time + 5;
  });
  RDTUpdatethread t("dev1", [] { return at(2026, 3, 15); });
  Pass p = runPass(t);
  EXPECT_EQ(calls.load(), 5);
  ASSERT_EQ(p.spans.size(), 1);
  EXPECT_EQ(p.spans[0].start, dayStart(2026, 3, 1));
}

TEST_F(TimelineTest, BusyDayIsAskedOnceMore) {
  answerMonths({{"202603", flags({1, 2})}});
  fakestream::setQueryRecordList([](const _Stream_RecordQuery& q, _Stream_RecordList& l) {
    static int n = 0;
    ++n;
    // Day 1: busy twice (nothing); day 2: busy, then its spans.
    l.out_code = (n == 4) ? 200 : 6205;
    if (l.out_code == 200) {
      l.total = 1;
      l.records[0].start_time = q.start_time + 1;
      l.records[0].end_time = q.start_time + 3;
    }
  });
  RDTUpdatethread t("dev1", [] { return at(2026, 3, 15); });
  Pass p = runPass(t);
  // Two flagged days with two attempts each; a third attempt on day 1 would shift the numbering
  // and take the good answer meant for day 2.
  EXPECT_EQ(fakestream::count("QueryRecordList"), 4);
  ASSERT_EQ(p.spans.size(), 1);
  EXPECT_EQ(p.spans[0].start, dayStart(2026, 3, 2) + 1);
  EXPECT_EQ(p.spans[0].length, 2);
}

TEST_F(TimelineTest, StopDuringPassEndsItEarlyAndEmitsNothing) {
  answerMonths({{"202603", flags({1, 2, 3, 4, 5})}});
  std::mutex m;
  std::condition_variable cv;
  bool in_query = false, released = false;
  // Holds the worker inside its first day query until the test releases it, so stop() is certain
  // to arrive in the middle of a pass.
  fakestream::setQueryRecordList([&](const _Stream_RecordQuery& q, _Stream_RecordList& l) {
    std::unique_lock<std::mutex> lock(m);
    in_query = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
    l.out_code = 200;
    l.total = 1;
    l.records[0].start_time = q.start_time;
    l.records[0].end_time = q.start_time + 1;
  });
  std::atomic<int> emitted{0};
  std::atomic<bool> started{false};
  // On the heap, so that the test chooses when the destructor runs, while the mutex, condition
  // variable and counters used by the worker still exist.
  auto* t = new RDTUpdatethread("dev1", [] { return at(2026, 3, 15); });
  // Direct connections run the slots on the emitting thread. A queued call to t would wait for an
  // event loop that this test never spins, and the zero emissions checked below would then prove
  // nothing.
  QObject::connect(t, &RDTUpdatethread::timeLineReady, t, [&] { ++emitted; }, Qt::DirectConnection);
  QObject::connect(t, &RDTUpdatethread::rdtStarted, t, [&](bool ok) { started = ok; }, Qt::DirectConnection);
  t->start();
  {
    std::unique_lock<std::mutex> lock(m);
    // Waiting releases m, which lets the worker enter the query and set in_query.
    ASSERT_TRUE(cv.wait_for(lock, qivtest::giveUp(std::chrono::seconds(20)), [&] { return in_query; }));
  }
  // Must come before the release: otherwise the worker could move on to the second day before it
  // is told to stop.
  t->stop();
  {
    std::lock_guard<std::mutex> lock(m);
    released = true;
  }
  cv.notify_all();
  delete t;  // waits for the pass, which must not go on through the other days
  EXPECT_TRUE(started.load());
  // The released query did return a valid one-second span, so zero emissions shows that a stopped
  // pass discards what it has gathered.
  EXPECT_EQ(emitted.load(), 0);
  EXPECT_EQ(fakestream::count("QueryRecordList"), 1);
}

}  // namespace
