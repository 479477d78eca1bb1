#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "core/DeviceProfile.h"
#include "core/LanguagePack.h"
#include "core/ReplyRecords.h"

// The process-wide application context: language packs and the current
// language, the file-storage folder, the current region gateway record, the
// countries, and the device profiles fetched at every start. Filled once by
// initialize() on the GUI thread, before other threads start. What changes
// later (the gateway record, the country, the folder, the language, the
// default profiles) may be read and written on any thread: each value is
// handed out as a copy taken under the context's lock.
//
// Deployment settings read here (deployment.json):
//   "object_storage_base_url"  base of the device-profile document
//   "document_base_url"        base of the agreement and privacy pages
class ClientContext {
 public:
  static void initialize();

  static const QList<DeviceProfile*>& devProfiles();
  // Never null; a product key without an entry gets the default profile.
  static DeviceProfile* queryDevProfile(const QString& productKey);

  // Never empty: falls back to the user data folder.
  static QString getFileStorage();
  static void setFileStorage(QString folder);
  static void saveConfig();

  // Renews the vendor tokens held by UserProfile; true when renewed.
  static bool refreshTokenQiv();

  static MainServerUrlIndexNew currentMainServerNew();
  static void setMainServerUrlIndexNew(MainServerUrlIndexNew record);

  static const QList<LanguagePack*>& languagePacks();
  static LanguagePack* queryLanguagePackage(LanguageID id);
  static LanguagePack* currentLanguagePack();
  static void setLanguagePack(const LanguagePack* pack);

  static const QList<MainServerCountryCode>& countryCodes();
  static MainServerCountryCode queryCountryCode(QString domainAbbreviation);
  static MainServerCountryCode currentCountryCode();
  static void setCountryCode(MainServerCountryCode country);

  static QString getUserAgreementUrl(QString unused, QString languageCode);
  static QString getPrivacyPolicyUrl(QString unused, QString languageCode);

  // Path of the device-profile document below the object-storage base.
  static const char* devProfilePath();
  // Parses a device-profile document into profiles (caller owns them);
  // `count` receives the number of elements of "devices". False when the
  // bytes are not JSON.
  static bool parseDevProfiles(const QByteArray& bytes, QList<DeviceProfile*>& out, int& count);

  // Tests only: forget everything so initialize() runs again.
  static void resetForTest();

 private:
  static void loadDevProfiles();
  static void loadGateway();
  static void loadCountries();
};
