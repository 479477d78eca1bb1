#pragma once

#include <QFrame>
#include <QPoint>
#include <QSize>

class QLabel;
class QPushButton;

// Shared parts of the two frameless-window title bars.
class TitleBarBase : public QFrame {
  Q_OBJECT
 public:
  typedef int BtnType;
  // Stores the type and hides the buttons it does not mean; never shows one.
  void setButtonType(BtnType type);
  BtnType buttonType() const { return m_buttonType; }
  QWidget* subControlArea() const { return m_subControls; }

 Q_SIGNALS:
  void minButtonClicked();
  void restoreButtonClicked();
  void maxButtonClicked();
  void closeButtonClicked();

 protected:
  struct Look {
    int height;
    const char* logo;
    int logoHeight;
    const char* logoName;
    const char* titleName;
    int subHeight;
    bool placeMaxRestore;
  };
  TitleBarBase(QWidget* parent, QWidget* window, const Look& look);
  // Maximise to the available area of the window's screen / give the stored
  // geometry back; only the buttons and geometry, no signal.
  void doMaximize();
  void doRestore();
  void startDrag(const QPoint& globalPos);
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void setTexts(const QString& title, const QString& min, const QString& restore, const QString& max,
                const QString& close);

  QWidget* m_window;
  BtnType m_buttonType = 1;
  QLabel* m_logo = nullptr;
  QLabel* m_title = nullptr;
  QWidget* m_subControls = nullptr;
  QPushButton* m_minBtn = nullptr;
  QPushButton* m_restoreBtn = nullptr;
  QPushButton* m_maxBtn = nullptr;
  QPushButton* m_closeBtn = nullptr;
  QPoint m_restorePos;
  QSize m_restoreSize;
  bool m_dragging = false;
  QPoint m_lastPos;
};

// The main window's title bar.
class TitleBar : public TitleBarBase {
  Q_OBJECT
 public:
  TitleBar(QWidget* parent, QWidget* window);
  void retranslateUi();
  // Set by the maximise button or when the window becomes maximised some
  // other way (the window manager); cleared by the restore button or when
  // the window stops being maximised.
  bool isMaximizedState() const { return m_maximized; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;

 private Q_SLOTS:
  void onButtonMinClicked();
  void onButtonRestoreClicked();
  void onButtonMaxClicked();
  void onButtonCloseClicked();

 private:
  bool m_maximized = false;
};

// The sign-in dialog's title bar: minimise and close only.
class LoginDlgTitleBar : public TitleBarBase {
  Q_OBJECT
 public:
  LoginDlgTitleBar(QWidget* parent, QWidget* window);
  void retranslateUi();

 protected:
  void mousePressEvent(QMouseEvent* e) override;

 private Q_SLOTS:
  void onButtonMinClicked();
  void onButtonRestoreClicked();
  void onButtonMaxClicked();
  void onButtonCloseClicked();
};
