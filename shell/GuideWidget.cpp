#include "shell/GuideWidget.h"

#include <QEvent>
#include <QTimer>

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "QIVWidgets/DesktopLook.h"
#include "core/FileUtility.h"
#include "shell/ShellTunables.h"

namespace {
constexpr int kArrow = 8;  // arrow height and the box's inset on the arrow side
}

GuideWidget::GuideWidget(QWidget* parent, GuideDefinition& definition) : QFrame(parent), definition_(definition) {
  const auto placement = static_cast<Placement>(definition_.placement);
  desktop_look::makeSeeThrough(this, desktop_look::roundedRegion(createRectangle(placement), 4) |
                                         QRegion(createPolygon(placement)));
  // A window of the overlay's own (transient for it), not a window of the
  // program beside it: a window manager keeps it above the overlay, which it
  // otherwise stacks above every other window of the program (an
  // application-modal dialog), dimming or hiding the callout.
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
  setStyleSheet(FileUtility::readAll(":/res/css/GuideWidget.css"));
  setObjectName("GuideWidget");
  setFixedSize(definition_.width, definition_.height);

  placeByTarget();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(0);
  title_ = new QLabel(definition_.title, this);
  title_->setObjectName("QLabelTitle");
  title_->setStyleSheet(definition_.titleStyle);
  content_ = new QLabel(definition_.content, this);
  content_->setObjectName("QLabelContent");
  content_->setStyleSheet(definition_.contentStyle);
  content_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  content_->setWordWrap(true);
  layout->addWidget(title_, 0);
  layout->addWidget(content_, 1);
}

QPoint GuideWidget::wantedPos() const {
  const QPoint top = definition_.target->mapToGlobal(QPoint(definition_.target->width() / 2, 0));
  return QPoint(top.x() - definition_.width / 2 + definition_.offsetX, top.y() - definition_.height + definition_.offsetY);
}

void GuideWidget::placeByTarget() {
  if (definition_.target) move(wantedPos());
}

bool GuideWidget::event(QEvent* event) {
  const bool handled = QFrame::event(event);
  // A window manager may place a newly mapped callout by its own rule (the
  // screen's corner) in place of where it was asked to stand: it is put by
  // its control again, a bounded number of times.
  if ((event->type() == QEvent::Move || event->type() == QEvent::Show) && definition_.target && isVisible() &&
      pos() != wantedPos() && corrections_ < shell_tunables::kMaxGuidePlacementCorrections) {
    ++corrections_;
    QTimer::singleShot(0, this, &GuideWidget::placeByTarget);
  }
  return handled;
}

QRect GuideWidget::createRectangle(Placement placement) const {
  const int w = definition_.width;
  const int h = definition_.height;
  switch (placement) {
    case PlacementBelowArrow:
      return QRect(0, 0, w, h - kArrow);
    case PlacementTop:
      return QRect(0, kArrow, w, h - kArrow);
    case PlacementLeft:
      return QRect(0, 0, w - kArrow, h);
    case PlacementRight:
      return QRect(kArrow, 0, w - kArrow, h);
  }
  return QRect();
}

QPolygon GuideWidget::createPolygon(Placement placement) const {
  if (placement != PlacementBelowArrow) return QPolygon();
  const int h = definition_.height;
  const int tip = definition_.width / 2 - definition_.offsetX;
  QPolygon arrow;
  arrow << QPoint(tip, h) << QPoint(tip - 4, h - kArrow) << QPoint(tip + 4, h - kArrow);
  return arrow;
}

QBrush GuideWidget::createBrush(QString& background) {
  if (!background.startsWith("rgb(")) return QBrush(Qt::black, Qt::SolidPattern);
  const QStringList parts = background.mid(4, background.size() - 5).split(',');
  int rgb[3] = {0, 0, 0};
  if (parts.size() < 3) return QBrush(Qt::black, Qt::SolidPattern);
  for (int i = 0; i < 3; ++i) {
    bool ok = false;
    rgb[i] = parts[i].trimmed().toInt(&ok, 10);
    if (!ok) return QBrush(Qt::black, Qt::SolidPattern);
  }
  return QBrush(QColor(rgb[0], rgb[1], rgb[2], 255), Qt::SolidPattern);
}

void GuideWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QBrush brush = createBrush(definition_.background);
  painter.setBrush(brush);
  painter.setPen(Qt::transparent);
  const auto placement = static_cast<Placement>(definition_.placement);
  painter.drawRoundedRect(createRectangle(placement), 4, 4, Qt::AbsoluteSize);
  const QPolygon arrow = createPolygon(placement);
  if (!arrow.isEmpty()) painter.drawPolygon(arrow);
}
