#pragma once

#include <functional>

class QDialog;
struct optParams;

// Builds the event-history dialog of a camera. The two dialog families
// register their builders at start-up; the tile asks for the dialog of its
// camera's cloud-storage kind (1: the vendor cloud keeps the events, any
// other value: the IoT platform).
namespace eventdialogs {

using Builder = std::function<QDialog*(const optParams& params)>;

enum Family { Platform = 0, Vendor = 1 };

// The family whose dialog serves a camera of this cloud-storage kind.
Family familyOf(int cloudStorage);

// Installs (or, with an empty builder, removes) the builder of a family.
void registerBuilder(Family family, Builder builder);

// A new dialog without parent for the camera, or null (with a warning) when
// no builder of its family is registered. The caller runs and deletes it.
QDialog* create(const optParams& params, int cloudStorage);

}  // namespace eventdialogs
