#pragma once

#include <QString>

// Opens a web address that came from outside (a downloaded document, a
// setting) in the system browser, but only an http or https one; anything
// else (file:, custom schemes) is refused with a warning.
namespace WebLink {
bool open(const QString& address);
bool isWebAddress(const QString& address);
}  // namespace WebLink
