#pragma once

#include <QFrame>
#include <QList>
#include <QPixmap>

#include "shell/GuideDefinition.h"

class GuideWidget;
class QMouseEvent;

// The first-run guide: dims the covered window and shows the callouts of a
// manifest; each left click removes the newest callout, the last one closes
// the guide.
class GuideWindow : public QFrame {
  Q_OBJECT
 public:
  explicit GuideWindow(QWidget* parent = nullptr);
  ~GuideWindow() override;

  void setGuidableWidget(const QWidget* widget);
  void runGuide(const QString& manifestPath);
  void parseManifest(const QString& path);
  void runGuidesCore(QList<GuideDefinition>& definitions);

  int manifestVersion() const { return version_; }
  const QList<GuideWidget*>& callouts() const { return callouts_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // Covers the guided window where it is now, the callouts by their controls.
  void followGuidable(bool resized);

  int version_ = 0;
  QList<GuideDefinition> definitions_;
  QList<GuideWidget*> callouts_;
  const QWidget* guidable_ = nullptr;
  QPixmap beneath_;  // the covered window, where the desktop cannot dim it
};
