#pragma once

#include <QString>
#include <QStringList>

// The user's order of the camera grid: the device ids joined by "," in the
// file "DevicesSort.txt" of the user data folder. Written once, from the
// first device list, when it does not exist; the settings dialog's device
// table is where a user would change it.
namespace DeviceOrderFile {

QString path();

// The ids of the file in order, empty parts kept; `exists` tells whether the
// file was there. A file that exists but holds nothing logs "exists sort but
// is empty" and gives no ids.
QStringList read(bool& exists);

// Writes the ids joined by ","; false when the file cannot be written.
bool write(const QStringList& ids);

// The grid's rule: a missing file is written with `reported` ("not exists
// sort") and the reported order stays; otherwise the file's order is the one
// to apply (empty when there is nothing to apply).
QStringList orderFor(const QStringList& reported);

}  // namespace DeviceOrderFile
