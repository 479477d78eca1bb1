// The first-run guide starts once, from the manifest of the current language.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "QtTestEnv.h"
#include "app/InitCompletedHandler.h"
#include "core/ClientContext.h"
#include "core/QivAppFS.h"
#include "core/QivUserConfig.h"
#include "shell/GuideWindow.h"

namespace {

// Goes through the application's top-level widgets and counts those that qobject_cast accepts as
// GuideWindow; for other windows the cast gives null.
int guideWindows() {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<GuideWindow*>(w)) ++n;
  return n;
}

// Deletes at once instead of with deleteLater(), so guideWindows() is back to 0 without an event
// loop. The loop walks the list topLevelWidgets() returned, which the deletions do not change.
void closeGuides() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<GuideWindow*>(w)) delete w;
}

// The order matters: the old context is dropped first, config.json is written and closed so its
// content is on disk, and only then does initialize() run. In these tests id 0 goes with
// guides_cn.json and id 1 with guides_en.json.
void useLanguage(int id) {
  ClientContext::resetForTest();
  QDir().mkpath(QivAppFS::getUserDataDir());
  QFile f(QivAppFS::getUserDataDir() + "/config.json");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QJsonDocument(QJsonObject{{"language", id}, {"domainAbbreviation", "US"}, {"filestorage", ""}}).toJson());
  f.close();
  ClientContext::initialize();
  // Empties the record of shown manifests, so content recorded by an earlier test cannot keep this
  // one's guide from opening.
  QivUserConfig::getInstance()->setValue("settings", InitCompletedHandler::shownManifestsKey(), QString());
}

// The manifests lie beside the test executable, outside any per-test folder, so the destructor
// removes them before the next test starts.
struct Manifests {
  QString cn = QCoreApplication::applicationDirPath() + "/guides_cn.json";
  QString en = QCoreApplication::applicationDirPath() + "/guides_en.json";
  // Both files go first, so afterwards exactly the requested ones exist, whatever the handler left
  // behind.
  void write(bool withCn, bool withEn, const QByteArray& content = "{\"guides\": []}") {
    QFile::remove(cn);
    QFile::remove(en);
    for (auto [want, path] : {std::pair<bool, QString>{withCn, cn}, {withEn, en}}) {
      if (!want) continue;
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(content);
    }
  }
  ~Manifests() {
    QFile::remove(cn);
    QFile::remove(en);
  }
};

TEST(GuideTest, EnglishNeedsTheEnglishManifestAndBothGoAfterTheGuideRan) {
  useLanguage(1);
  Manifests m;
  InitCompletedHandler handler;

  // With only the other language's manifest there, no guide opens and that file is not used up.
  m.write(true, false);
  handler.slotInitCompleted();
  EXPECT_EQ(guideWindows(), 0);
  EXPECT_TRUE(QFile::exists(m.cn));

  m.write(true, true);
  handler.slotInitCompleted();
  EXPECT_EQ(guideWindows(), 1);
  EXPECT_FALSE(QFile::exists(m.cn));
  EXPECT_FALSE(QFile::exists(m.en));
  closeGuides();

  handler.slotInitCompleted();  // nothing left: shown once per installation
  EXPECT_EQ(guideWindows(), 0);
}

TEST(GuideTest, ChineseUsesTheChineseManifest) {
  useLanguage(0);
  Manifests m;
  InitCompletedHandler handler;
  m.write(false, true);
  handler.slotInitCompleted();
  EXPECT_EQ(guideWindows(), 0);
  EXPECT_TRUE(QFile::exists(m.en));
  m.write(true, false);
  handler.slotInitCompleted();
  EXPECT_EQ(guideWindows(), 1);
  EXPECT_FALSE(QFile::exists(m.cn));
  closeGuides();
}

// A manifest shipped by a later update shows although an earlier one did.
TEST(GuideTest, AManifestThatComesBackShowsAgain) {
  useLanguage(1);
  Manifests m;
  InitCompletedHandler handler;
  m.write(true, true);
  handler.slotInitCompleted();
  EXPECT_EQ(guideWindows(), 1);
  closeGuides();
  EXPECT_FALSE(QFile::exists(m.en));

  QivUserConfig::resetForTest();  // as after a restart: read back from the file
  m.write(true, true, "{\"version\": 2, \"guides\": []}");
  handler.slotInitCompleted();
  EXPECT_EQ(guideWindows(), 1);
  closeGuides();
}

// Where the program's folder is read-only the manifests stay: the same
// content does not show again (either language), a new one does.
class UndeletableManifests : public InitCompletedHandler {
 protected:
  // Reports a failed removal and leaves the file alone, which is how a read-only folder looks to
  // the handler.
  bool removeManifest(const QString&) override { return false; }
};

TEST(GuideTest, ReadOnlyManifestsShowOncePerContent) {
  useLanguage(1);
  Manifests m;
  UndeletableManifests handler;
  m.write(true, true);
  handler.slotInitCompleted();
  EXPECT_EQ(guideWindows(), 1);
  closeGuides();
  ASSERT_TRUE(QFile::exists(m.en));

  QivUserConfig::resetForTest();
  handler.slotInitCompleted();
  EXPECT_EQ(guideWindows(), 0);
  // The other language's manifest was there too.
  const QString shown = QivUserConfig::getInstance()->getValue("settings", InitCompletedHandler::shownManifestsKey(), QString());
  // useLanguage() empties the record of shown manifests, so the value read above is put back by
  // hand before the handler runs in the other language.
  useLanguage(0);
  QivUserConfig::getInstance()->setValue("settings", InitCompletedHandler::shownManifestsKey(), shown);
  handler.slotInitCompleted();
  EXPECT_EQ(guideWindows(), 0);

  m.write(true, true, "{\"version\": 2, \"guides\": []}");
  handler.slotInitCompleted();
  EXPECT_EQ(guideWindows(), 1);
  closeGuides();
}

}  // namespace
