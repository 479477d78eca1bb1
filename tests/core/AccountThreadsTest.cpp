// The signed-in account and the gateway record are replaced while requests
// made on other threads read them: a token renewal and a sign-in write them
// on their threads while the vendor dialog's picture and calendar requests,
// made on thread-pool threads, take the token, the identity and the gateway
// address. A reader must only ever see one of the values written, whole, and
// a request's token and identity as the account held them at one moment.
#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestTime.h"
#include "core/ClientContext.h"
#include "core/ReplyRecords.h"
#include "core/UserProfile.h"

namespace {

// Two generations of every value, of different lengths, so that a reader
// seeing half of one or the bytes of another tells it at once. Each write
// makes its text anew, so the text it replaces is freed while readers may
// still be copying it.
QString valueOf(char what, int generation) {
  return QString(generation == 0 ? 23 : 71, QChar(what + generation));
}

bool isWritten(const QString& value, char what) { return value == valueOf(what, 0) || value == valueOf(what, 1); }

// The service token and the identity of a sign-in's step: its number, then
// the text of its generation (step & 1). -1 for any other text.
QString stepValue(char what, long step) {
  return QString::number(step) + QLatin1Char(':') + valueOf(what, static_cast<int>(step & 1));
}
long stepOf(const QString& value, char what) {
  const int colon = value.indexOf(QLatin1Char(':'));
  bool ok = false;
  const long step = colon > 0 ? value.left(colon).toLong(&ok) : -1;
  return ok && step >= 0 && value == stepValue(what, step) ? step : -1;
}

MainServerUrlIndexNew gatewayOf(int generation) {
  MainServerUrlIndexNew record;
  record.gatewayUrl = QStringLiteral("https://") + valueOf('g', generation) + QStringLiteral(".test/");
  record.abbreviation = generation == 0 ? QStringLiteral("CN") : QStringLiteral("US");
  return record;
}

bool isWrittenGateway(const MainServerUrlIndexNew& record) {
  for (int g = 0; g < 2; ++g) {
    const MainServerUrlIndexNew w = gatewayOf(g);
    if (record.gatewayUrl == w.gatewayUrl && record.abbreviation == w.abbreviation) return true;
  }
  return false;
}

struct Findings {
  std::mutex lock;
  std::vector<std::string> torn;
  void note(const std::string& what) {
    std::lock_guard<std::mutex> guard(lock);
    if (torn.size() < 8) torn.push_back(what);
  }
};

std::string shown(const QString& value) {
  return std::to_string(value.size()) + " characters \"" + value.left(24).toStdString() + "\"";
}

// One thread renews the vendor tokens and switches the gateway record as the
// renewal and the sign-in worker do; three read them as every request to the
// vendor gateway does (its token and identity headers, its address), for a
// few seconds. Ends the process: 0 when every value read was one written,
// and every token and identity read together were the account's at one
// moment. Each step of the writer gives the token and then the identity the
// step's number: the account holds the token of a step with the identity of
// that step or the one before, so a token and an identity read apart, with a
// whole step written between the two reads, show numbers that it never held
// together.
[[noreturn]] void readWhileRenewed() {
  UserProfile::setVendorTokens(valueOf('r', 0), stepValue('s', 0));
  UserProfile::setIdentityId(stepValue('i', 0));
  ClientContext::setMainServerUrlIndexNew(gatewayOf(0));

  std::atomic<bool> stop{false};
  std::atomic<long> writes{0};
  std::atomic<long> reads{0};
  Findings findings;

  std::thread writer([&] {
    for (long i = 1; !stop.load(std::memory_order_relaxed); ++i) {
      const int g = static_cast<int>(i & 1);
      // The renewal replaces both vendor tokens; a sign-in, the token, the
      // identity and the gateway record.
      UserProfile::setVendorTokens(valueOf('r', g), stepValue('s', i));
      UserProfile::setServiceToken(stepValue('s', i));
      UserProfile::setIdentityId(stepValue('i', i));
      ClientContext::setMainServerUrlIndexNew(gatewayOf(g));
      writes.fetch_add(1, std::memory_order_relaxed);
    }
  });

  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        const UserProfile::GatewayIdentity identity = UserProfile::gatewayIdentity();
        const QByteArray tokenHeader = identity.serviceToken.toLatin1();
        const QByteArray identityHeader = identity.identityId.toLatin1();
        const MainServerUrlIndexNew gateway = ClientContext::currentMainServerNew();
        const QString renewal = UserProfile::refreshTokenQiv();
        const long tokenStep = stepOf(QString::fromLatin1(tokenHeader), 's');
        const long identityStep = stepOf(QString::fromLatin1(identityHeader), 'i');
        if (tokenStep < 0) findings.note("token header: " + shown(QString::fromLatin1(tokenHeader)));
        if (identityStep < 0) findings.note("identity header: " + shown(QString::fromLatin1(identityHeader)));
        if (tokenStep >= 0 && identityStep >= 0 && tokenStep != identityStep && tokenStep != identityStep + 1)
          findings.note("the token of step " + std::to_string(tokenStep) + " with the identity of step " +
                        std::to_string(identityStep));
        if (!isWrittenGateway(gateway))
          findings.note("gateway: " + shown(gateway.gatewayUrl) + " " + gateway.abbreviation.toStdString());
        if (!isWritten(renewal, 'r')) findings.note("renewal token: " + shown(renewal));
        reads.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }

  std::this_thread::sleep_for(qivtest::quietFor(3000));
  stop = true;
  writer.join();
  for (std::thread& t : readers) t.join();

  bool sound = true;
  if (!findings.torn.empty()) {
    std::fprintf(stderr, "values read that were never written (%ld writes, %ld reads):\n", writes.load(),
                 reads.load());
    for (const std::string& t : findings.torn) std::fprintf(stderr, "  %s\n", t.c_str());
    sound = false;
  }
  // The hold overlapped writing and reading, or it showed nothing.
  if (writes.load() < 100 || reads.load() < 100) {
    std::fprintf(stderr, "too little overlap: %ld writes, %ld reads\n", writes.load(), reads.load());
    sound = false;
  }
  std::fflush(stderr);
  std::_Exit(sound ? 0 : 1);
}

}  // namespace

// Run in a process of its own: a value replaced while another thread copies
// it can also corrupt the heap, and the child's end then tells how it died.
TEST(AccountThreads, ReadersSeeOnlyWholeValuesWhileTheAccountIsRenewed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(readWhileRenewed(), ::testing::ExitedWithCode(0), "");
}
