// The camera tile's event button opens the dialog of its camera's family,
// and the vendor-cloud cache is gone once that dialog is.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPushButton>

#include "ModalCloser.h"
#include "QtTestEnv.h"
#include "core/ClientConfig.h"
#include "events/EventDialogBuilders.h"
#include "tile/VadIdoeraWidgetUI.h"

namespace {

// Clicks the event button of a real tile once per cloudStorage value and checks by class name
// which dialog came up. The builders are registered first, and a segment file is put into today's
// event cache before the loop. In each round the ModalCloser records the dialogs it meets, and the
// checks read that list as soon as the click returns.
TEST(EventWiring, TilesOfBothFamiliesOpenTheirDialog) {
  registerEventDialogBuilders();
  const QString segment =
      ClientConfig::FileFullPath({"event", QDate::currentDate().toString("yyyyMMdd"), "video", "s-1"}) + "/0.mp4";
  // QFile creates the file but no folders, so the folder must exist by the time the path has been
  // built.
  QFile f(segment);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("segment");
  f.close();

  struct Case {
    int cloudStorage;
    const char* dialog;
    const char* other;
  };
  for (const Case& c : {Case{1, "HouseKeepingWidgetQivora", "HouseKeepingWidgetZan"},
                        Case{0, "HouseKeepingWidgetZan", "HouseKeepingWidgetQivora"},
                        Case{2, "HouseKeepingWidgetZan", "HouseKeepingWidgetQivora"}}) {
    QWidget root;
    root.resize(480, 300);
    VadIdoeraWidgetUI::Option o;
    o.profile.productKey = "pk-wiring";
    o.profile.cloudStorage = c.cloudStorage;
    o.profile.videoSolutions = DeviceProfile::defaultVideoSolutions();
    o.did = "cam-wiring";
    o.quality = 1;
    o.owned = 1;
    auto* ui = new VadIdoeraWidgetUI(&root, o);
    ui->setName("Door");
    root.show();
    ui->setStatus(VadIdoeraWidgetUI::Playing);
    QStringList seen;
    qivtest::ModalCloser closer([&](QDialog* d) { seen << d->metaObject()->className(); });
    root.findChild<QPushButton*>("house_keeping_btn_")->click();
    EXPECT_TRUE(seen.contains(c.dialog)) << c.cloudStorage << qPrintable(seen.join(","));
    EXPECT_FALSE(seen.contains(c.other)) << c.cloudStorage;
    EXPECT_EQ(ui->houseKeepingDialog(), nullptr);
    if (c.cloudStorage == 1) {
      // The segment is written only once, before the loop, so a second case with value 1 would
      // pass here without proving anything.
      EXPECT_FALSE(QFile::exists(segment));  // the tile emptied the cache
    }
  }
}

}  // namespace
