#pragma once

#include <QBrush>
#include <QFrame>
#include <QPolygon>
#include <QRect>

#include "shell/GuideDefinition.h"

class QLabel;
class QPaintEvent;

// One callout of the first-run guide: a coloured box with a title and a
// text, standing centred above its target control.
class GuideWidget : public QFrame {
  Q_OBJECT
 public:
  GuideWidget(QWidget* parent, GuideDefinition& definition);

  QPolygon createPolygon(Placement placement) const;
  static QBrush createBrush(QString& background);
  QRect createRectangle(Placement placement) const;
  const GuideDefinition& definition() const { return definition_; }
  // Stands by its control where the control is now on the screen.
  void placeByTarget();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QPoint wantedPos() const;

  GuideDefinition definition_;
  int corrections_ = 0;  // placements a window manager overrode, put right again
  QLabel* title_ = nullptr;
  QLabel* content_ = nullptr;
};
