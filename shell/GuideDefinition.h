#pragma once

#include <QString>

class QWidget;

// Where a callout's box and arrow sit inside its rectangle.
enum Placement { PlacementBelowArrow = 0, PlacementTop = 1, PlacementLeft = 2, PlacementRight = 3 };

// One callout of a guide manifest.
struct GuideDefinition {
  QString id;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int closePolicy = 0;
  int placement = PlacementBelowArrow;
  QWidget* target = nullptr;
  int offsetX = 0;
  int offsetY = 0;
  QString background;
  QString title;
  QString titleStyle;
  QString content;
  QString contentStyle;
};
