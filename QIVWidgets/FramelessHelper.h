#pragma once

#include <QHash>
#include <QObject>
#include <QPoint>
#include <QRect>

class QWidget;
class WidgetData;

// Classifies a global point against a window's frame rectangle: which edges
// and corners it lies on, within the process-wide border width.
class CursorPosCalculator {
 public:
  CursorPosCalculator() = default;
  void reset();
  void recalculate(const QPoint& globalPos, const QRect& frameRect);

  bool m_bOnEdges = false;
  bool m_bOnLeftEdge = false;
  bool m_bOnRightEdge = false;
  bool m_bOnTopEdge = false;
  bool m_bOnBottomEdge = false;
  bool m_bOnTopLeftEdge = false;
  bool m_bOnBottomLeftEdge = false;
  bool m_bOnTopRightEdge = false;
  bool m_bOnBottomRightEdge = false;

  static unsigned int s_border_width_;
};

struct FramelessHelperPrivate {
  QHash<QWidget*, WidgetData*> m_widgetDataHash;
  bool m_bWidgetResizable = true;
  bool m_bRubberBandOnResize = false;
  bool m_bRubberBandOnMove = false;
};

// Gives frameless top-level windows resize cursors near their edges and
// lets the user resize them by dragging an edge or corner.
class FramelessHelper : public QObject {
  Q_OBJECT
 public:
  explicit FramelessHelper(QObject* parent = nullptr);
  ~FramelessHelper() override;

  void activateOn(QWidget* widget);
  void removeFrom(QWidget* widget);
  void setWidgetResizable(bool resizable);
  bool widgetResizable() const;
  void setRubberBandOnMove(bool on);
  bool rubberBandOnMove() const;
  void setRubberBandOnResize(bool on);
  bool rubberBandOnResisze() const;
  // Process-wide; 0 is ignored.
  void setBorderWidth(unsigned int width);
  unsigned int borderWidth() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void updateRubberBands();
  FramelessHelperPrivate* d;
};
