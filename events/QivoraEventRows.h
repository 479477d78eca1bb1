#pragma once

#include <QIcon>
#include <QJsonArray>
#include <QList>
#include <QString>

#include "cloud/ReplyModels.h"
#include "core/DeviceProfile.h"

// The event list of the vendor-cloud dialog: event types, display texts and
// how a day query's reply joins the rows already listed.
namespace QivoraEventRows {

// The two rows used when the camera's profile lists no event types.
QList<DeviceEventType> builtInTypes();
// The profile's rows as they stand, or the built-in ones when it has none.
QList<DeviceEventType> typesFor(const DeviceProfile* profile);

// "intelligentTypeList" of a query: [] for "default", else the names split
// at every comma (empty names kept).
QJsonArray intelligentTypeList(const QString& types);

// The display key of a session: the first row whose types hold its kind
// ("linger" for a person, "bell" for the doorbell, "" for anything else,
// which matches the first row); "undefine event" when none does.
QString eventType2String(const StorageSession& session, const QList<DeviceEventType>& types);

// The reply's sessions from the last to the first, leaving out those whose
// endTime equals that of a session in `listed` or one taken before.
QList<StorageSession> newRows(const QList<StorageSession>& reply, const QList<qint64>& listedEnds);

// A row's icon showing this picture. A plain QIcon puts every pixmap it
// paints (and the tinted copy of the selected row) into the application's
// pixmap cache, which keeps them after the dialog is gone until its limit
// (megabytes of every dialog's row pictures); this one draws the picture,
// tinted by the style in the other modes, and keeps nothing else.
QIcon rowIcon(const QPixmap& picture);

}  // namespace QivoraEventRows
