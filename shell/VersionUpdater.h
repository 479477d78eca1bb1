#pragma once

#include <QObject>
#include <QString>
#include <QVersionNumber>

class QNetworkAccessManager;

// Learns whether a newer release is offered: fetches the version document at
// most once per "update_days" calendar days, keeps the answer in the JSON
// settings store (group "updater") and answers from memory.
class VersionUpdater : public QObject {
  Q_OBJECT
 public:
  enum PromptPolicy { PromptOnRequest = 1, PromptAtStartup = 2 };
  Q_ENUM(PromptPolicy)

  explicit VersionUpdater(QObject* parent);

  void init();
  void checkVersion();

  QVersionNumber localVersion() const { return local_version_; }
  QVersionNumber netVersion() const { return net_version_; }
  QString netVersionUrl() const { return net_version_url_; }
  int promptPolicy() const { return prompt_policy_; }

  // Path of the version document below the "version_base_url" setting.
  static const char* documentPath();
  // Overall time-out of one check; tests shorten it.
  static void setCheckTimeoutMs(int ms);

 Q_SIGNALS:
  void onNetVersionGot(QVersionNumber version, VersionUpdater::PromptPolicy policy);

 public Q_SLOTS:
  void onCheckVersionFinished();

 private:
  QNetworkAccessManager* manager();

  QVersionNumber local_version_;
  QVersionNumber net_version_;
  QString net_version_url_;
  int prompt_policy_ = PromptOnRequest;
  QNetworkAccessManager* own_manager_ = nullptr;
};
