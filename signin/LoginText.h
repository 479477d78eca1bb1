#pragma once

#include <QString>

// How the code page shows where the code went.
namespace LoginText {
// The four characters from position 3 become "****" (fewer are replaced to
// the end, three characters get "****" appended); shorter texts stay.
QString maskPhone(const QString& phone);
// The local part keeps its first three characters, the rest become "*".
QString maskEmail(const QString& email);
}  // namespace LoginText
