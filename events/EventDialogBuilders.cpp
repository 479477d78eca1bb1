/*
 * Registers one builder each for the Vendor and Platform dialogs, so the factory can create them
 * from parameters on demand.
 */
#include "events/EventDialogBuilders.h"

#include "events/HouseKeepingWidgetQivora.h"
#include "events/HouseKeepingWidgetZan.h"
#include "tile/EventDialogFactory.h"

void registerEventDialogBuilders() {
  eventdialogs::registerBuilder(eventdialogs::Vendor, [](const optParams& params) -> QDialog* {
    // Created without a parent, so no parent widget will delete it.
    return new HouseKeepingWidgetQivora(nullptr, params);
  });
  eventdialogs::registerBuilder(eventdialogs::Platform, [](const optParams& params) -> QDialog* {
    return new HouseKeepingWidgetZan(nullptr, params);
  });
}
