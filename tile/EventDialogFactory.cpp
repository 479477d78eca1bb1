/*
 * Keeps one dialog builder per family in a table; registering replaces the entry, and creation
 * picks it by the camera's storage kind.
 */
#include "tile/EventDialogFactory.h"

#include <QDebug>
#include <QDialog>

#include "events/optParams.h"

namespace eventdialogs {
namespace {
// Built on first use, so even another file's static initialiser can register a builder.
Builder& slot(Family family) {
  static Builder builders[2];
  return builders[family == Vendor ? 1 : 0];
}
}  // namespace

Family familyOf(int cloudStorage) { return cloudStorage == 1 ? Vendor : Platform; }

void registerBuilder(Family family, Builder builder) { slot(family) = std::move(builder); }

QDialog* create(const optParams& params, int cloudStorage) {
  const Family family = familyOf(cloudStorage);
  const Builder& builder = slot(family);
  if (!builder) {
    qWarning("camera %s: no event dialog for cloud storage %d", qPrintable(params.iotId), cloudStorage);
    return nullptr;
  }
  return builder(params);
}

}  // namespace eventdialogs
