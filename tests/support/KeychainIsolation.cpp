// Linked into every test program of the application side (see qiv_test):
// before the first test runs, the keychain calls of the process are pointed
// at a service name of this process only.
#include "KeychainIsolation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/QIVKeyChain.h"

namespace qivtest {

QString keychainServiceForTest() { return QString("qivora.camera.test.%1").arg(getpid()); }

namespace {
class KeychainIsolation : public ::testing::Environment {
 public:
  void SetUp() override { QIVKeyChain::setServiceNameForTest(keychainServiceForTest()); }
};
[[maybe_unused]] ::testing::Environment* const g_isolation =
    ::testing::AddGlobalTestEnvironment(new KeychainIsolation);
}  // namespace

}  // namespace qivtest
