#pragma once

#include <QString>

namespace qivtest {
// The keychain service every test program that links the application core
// uses instead of the program's own: one per process, so test programs
// running side by side never meet and no test reads or deletes a user's
// stored account. Set for the whole run before the first test starts.
QString keychainServiceForTest();
}  // namespace qivtest
