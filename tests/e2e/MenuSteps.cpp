// The user menu under the user's picture: how the screen shows it (the
// language row with the current language), the language switch (to Chinese
// and back, texts of the menu, the view-mode picker and the room bar),
// Manage Files with the storage folder, About with the running version.
// Start A leaves the program in Chinese; start B finds it so and switches
// back to English.
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QWindow>
#include <QTimer>
#include <QToolButton>

#include <memory>

#include "QIVWidgets/MMessageBox.h"
#include "QIVWidgets/QIVChildWindow2.h"
#include "Screenshot.h"
#include "WalkSteps.h"
#include "core/ClientContext.h"
#include "core/LanguagePack.h"
#include "shell/FaceMenu.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowUI.h"
#include "shell/ManageFilesWidget.h"
#include "shell/RoomListBar.h"
#include "shell/VersionUpdater.h"
#include "shell/ViewModeWidget.h"

namespace walk {

namespace {

// The menus' grey.
const QColor kMenuGrey(68, 68, 68);

bool hasChinese(const QString& s) {
  for (QChar c : s)
    if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF) return true;
  return false;
}

FaceMenu* faceMenu() {
  return window() ? window()->findChild<FaceMenu*>() : nullptr;
}

// Hovers the user's picture; true once the menu shows.
bool openMenu(QString& why) {
  QWidget* icon = window()->findChild<QWidget*>("user_icon_");
  why = "no user icon";
  if (!icon) return false;
  FaceMenu* m = faceMenu();
  if (!m || !m->mainMenu()->isVisible()) {
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(icon, &enter);
    m = faceMenu();
  }
  why = "no user menu";
  return m && m->mainMenu()->isVisible();
}

// What the language changes: the menu's items, the picker, the room bar.
QStringList languageTexts() {
  QStringList texts;
  if (FaceMenu* m = faceMenu())
    texts << m->actionManageFiles()->text() << m->actionAbout()->text() << m->actionLogout()->text()
          << m->languageRow()->text();
  MainWindowUI* ui = window()->contents();
  texts << ui->picker()->text();
  if (RoomListBar* bar = ui->roomBar()) {
    if (bar->defaultButton()) texts << bar->defaultButton()->toolTip();
    if (bar->allButton()) texts << bar->allButton()->toolTip();
  }
  return texts;
}

// Chooses a language in the menu's language list (posted, as a click).
bool chooseLanguage(LanguageID id, QString& why) {
  FaceMenu* m = faceMenu();
  why = "no user menu";
  if (!m) return false;
  for (QAction* a : m->languageGroup()->actions()) {
    auto* pack = static_cast<LanguagePack*>(a->data().value<void*>());
    if (pack && pack->id == id) {
      QTimer::singleShot(0, a, [a] { a->trigger(); });
      return true;
    }
  }
  why = "no such language in the menu";
  return false;
}

bool languageIs(LanguageID id) {
  LanguagePack* pack = ClientContext::currentLanguagePack();
  return pack && pack->id == id;
}

// All texts in Chinese (when `chinese`), or all free of it.
bool textsIn(bool chinese, const QStringList& texts, QString& why) {
  why = "texts: " + texts.join(" | ");
  if (texts.size() < 7) return false;
  for (const QString& t : texts)
    if (hasChinese(t) != chinese) return false;
  return true;
}

QWidget* menuShot() {
  FaceMenu* m = faceMenu();
  return m ? static_cast<QWidget*>(m->mainMenu()) : static_cast<QWidget*>(window());
}

template <class T>
T* visibleTop() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* t = qobject_cast<T*>(w))
      if (t->isVisible()) return t;
  return nullptr;
}

struct State {
  QStringList english;
  bool chosen = false, chosenBack = false, chosenAgain = false, filesAsked = false, filesClosed = false,
       aboutAsked = false;
  QPointer<QIVChildWindow2> files;
  QPointer<MMessageBox> about;
};

// Chooses a language once and waits for the program to show it.
// Its shot shows the grid's picker in the new language: the picker's
// picture differs from the one before the switch.
Step switchTo(const QString& name, LanguageID id, bool State::*chosen, std::shared_ptr<State> st) {
  auto before = std::make_shared<QImage>();
  return Step{name, 10000,
              [id, chosen, st, before](QString& why) {
                if (!(st.get()->*chosen)) {
                  if (before->isNull()) *before = window()->grab().toImage();
                  if (!openMenu(why) || !chooseLanguage(id, why)) return false;
                  st.get()->*chosen = true;
                }
                const bool chinese = id == LANG_CHINESE;
                if (!languageIs(id)) {
                  why = "the language did not change";
                  return false;
                }
                return textsIn(chinese, languageTexts(), why);
              },
              {},
              false,
              [before](const QImage& shot, QString& why) {
                const QRect picker = areaIn(window(), window()->contents()->picker());
                const ::testing::AssertionResult changed = qivtest::differIn(*before, shot, picker);
                why = QString("the picker looks as before the switch: ") + changed.message();
                return bool(changed);
              }};
}

// The program's windows shown at the screen's top-left corner, where a stray
// empty window of the menu once stood (the walk's screen is black there
// either way, so the windows are asked), the main window aside.
QStringList windowsAtCorner() {
  QStringList out;
  const QRect corner(0, 0, 200, 200);
  for (QWindow* w : QGuiApplication::topLevelWindows())
    if (w->isVisible() && w->geometry().intersects(corner) && w != window()->windowHandle())
      out << QString("%1 %2x%3+%4+%5")
                 .arg(w->objectName())
                 .arg(w->width())
                 .arg(w->height())
                 .arg(w->x())
                 .arg(w->y());
  return out;
}

// Pixels of `r` far from the menu's grey: text, or anything else drawn.
int marks(const QImage& img, const QRect& r) {
  return r.intersected(img.rect()).width() * r.intersected(img.rect()).height() -
         qivtest::pixelsNear(img, r, kMenuGrey, 24);
}

}  // namespace

Step menuLook() {
  auto asked = std::make_shared<bool>(false);
  return Step{
      "menu-look", 10000,
      [asked](QString& why) {
        if (!*asked) {
          // Opened over a screen that showed no menu.
          FaceMenu* m = faceMenu();
          if (m && m->mainMenu()->isVisible()) {
            m->mainMenu()->hide();
            why = "the menu left open is closing";
            return false;
          }
          *asked = true;
        }
        if (!openMenu(why)) return false;
        // The language row's labels name the row and the current language.
        QMenu* menu = faceMenu()->mainMenu();
        auto* caption = menu->findChild<QLabel*>("QLabelLanguage");
        auto* value = menu->findChild<QLabel*>("QLabelSelectedLanguage");
        LanguagePack* pack = ClientContext::currentLanguagePack();
        why = "no language row labels";
        if (!caption || !value || !pack) return false;
        why = QString("row shows '%1' and '%2' (shown %3, %4), language %5")
                  .arg(caption->text(), value->text())
                  .arg(caption->isVisible())
                  .arg(value->isVisible())
                  .arg(pack->displayName);
        return caption->isVisible() && value->isVisible() && !pack->displayName.isEmpty() &&
               value->text() == pack->displayName + " >" &&
               caption->text() == QCoreApplication::translate("FaceMenu", "QMenuLanguage");
      },
      &menuShot, true,
      [](const QImage& shot, QString& why) {
        // What the screen shows of the menu: the row is its two labels as
        // they draw themselves (caption where it lies on top, the value
        // elsewhere: no doubled text, no black bar), both texts drawn, and
        // no window at the screen's top-left corner.
        QMenu* menu = faceMenu()->mainMenu();
        auto* caption = menu->findChild<QLabel*>("QLabelLanguage");
        auto* value = menu->findChild<QLabel*>("QLabelSelectedLanguage");
        const QRect row = areaIn(menu, value);
        const QRect captionArea = areaIn(menu, caption);
        const QImage captionOwn = caption->grab().toImage();
        const QImage valueOwn = value->grab().toImage();
        int differing = 0;
        for (int y = 0; y < row.height(); ++y)
          for (int x = 0; x < row.width(); ++x) {
            const QPoint at = row.topLeft() + QPoint(x, y);
            if (!shot.rect().contains(at)) continue;
            const QPoint inCaption = at - captionArea.topLeft();
            const bool onCaption = captionArea.contains(at) && (caption->mask().isEmpty() || caption->mask().contains(inCaption));
            const QRgb want = onCaption ? captionOwn.pixel(inCaption) : valueOwn.pixel(QPoint(x, y));
            if (!qivtest::colourNear(shot, at, QColor(want), 40)) ++differing;
          }
        const int captionEnd = captionArea.left() + 8 + caption->fontMetrics().horizontalAdvance(caption->text());
        const int valueStart = row.right() - value->fontMetrics().horizontalAdvance(value->text());
        const QRect captionText(captionArea.left() + 8, row.top() + 8, captionEnd - captionArea.left() - 8, 24);
        const QRect valueText(valueStart, row.top() + 8, row.right() - valueStart, 24);
        // The menu's rounded corners show what lies beneath: left out.
        const int dark = qivtest::pixelsNear(shot, row.adjusted(4, 0, -4, 0), Qt::black, 30);
        const QStringList atCorner = windowsAtCorner();
        why = QString("row %1x%2+%3+%4: %5 pixels unlike its labels, %6 dark; caption text %7 marks, language %8 marks; "
                      "windows at the screen's corner: %9")
                  .arg(row.width())
                  .arg(row.height())
                  .arg(row.x())
                  .arg(row.y())
                  .arg(differing)
                  .arg(dark)
                  .arg(marks(shot, captionText))
                  .arg(marks(shot, valueText))
                  .arg(atCorner.isEmpty() ? QString("none") : atCorner.join(", "));
        return captionEnd < valueStart && differing < 20 && dark == 0 && marks(shot, captionText) > 20 &&
               marks(shot, valueText) > 20 && atCorner.isEmpty();
      }};
}

Steps menuStepsA() {
  auto st = std::make_shared<State>();
  Steps s;
  s.push_back(menuLook());
  s.push_back({"menu-open", 10000,
               [st](QString& why) {
                 if (!openMenu(why)) return false;
                 st->english = languageTexts();
                 return textsIn(false, st->english, why);
               },
               &menuShot});
  // The Chinese grid, then the Chinese menu.
  s.push_back(switchTo("menu-chinese", LANG_CHINESE, &State::chosen, st));
  s.push_back({"menu-chinese-menu", 10000, &openMenu, &menuShot});
  s.push_back(switchTo("menu-english", LANG_ENGLISH, &State::chosenBack, st));
  s.push_back({"menu-english-again", 10000,
               [st](QString& why) {
                 // Back to the very texts of the start.
                 const QStringList now = languageTexts();
                 why = "texts: " + now.join(" | ") + " were: " + st->english.join(" | ");
                 return now == st->english;
               },
               {}});

  // Manage Files names the storage folder.
  s.push_back({"menu-files", 10000,
               [st](QString& why) {
                 if (!st->filesAsked) {
                   if (!openMenu(why)) return false;
                   QAction* a = faceMenu()->actionManageFiles();
                   QTimer::singleShot(0, a, [a] { a->trigger(); });
                   st->filesAsked = true;
                 }
                 st->files = visibleTop<QIVChildWindow2>();
                 auto* page = st->files ? st->files->findChild<ManageFilesWidget*>() : nullptr;
                 why = "no Manage Files window";
                 if (!page || !page->pathField()) return false;
                 why = "the path field says " + page->pathField()->text();
                 return page->pathField()->text() == ClientContext::getFileStorage() &&
                        !ClientContext::getFileStorage().isEmpty();
               },
               [st]() -> QWidget* { return st->files.data(); }});
  s.push_back({"menu-files-close", 10000,
               [st](QString& why) {
                 if (!st->filesClosed && st->files) {
                   auto* close = st->files->findChild<QPushButton*>("QPushButtonClose");
                   why = "no close button";
                   if (!close) return false;
                   st->filesClosed = true;
                   postClick(close);
                 }
                 why = "the Manage Files window is still there";
                 return !visibleTop<QIVChildWindow2>();
               },
               {}});

  // About: the running version is the latest (the demo's version document
  // names it).
  s.push_back({"menu-about", 15000,
               [st](QString& why) {
                 if (!st->aboutAsked) {
                   if (!openMenu(why)) return false;
                   QAction* a = faceMenu()->actionAbout();
                   QTimer::singleShot(0, a, [a] { a->trigger(); });
                   st->aboutAsked = true;
                 }
                 MMessageBox* box = visibleBox();
                 why = "no About box";
                 if (!box) return false;
                 auto* body = box->findChild<QWidget*>("msg_body_");
                 const QString text = body ? body->property("plainText").toString() : QString();
                 VersionUpdater* updater = window()->updater();
                 const QString local = updater ? updater->localVersion().toString() : QString();
                 const QString expected =
                     QCoreApplication::translate("MainWindow", "current_version:%1, already latest").arg(local);
                 why = QString("box says '%1', expected '%2'").arg(text, expected);
                 if (local.isEmpty() || text != expected) return false;
                 st->about = box;
                 return true;
               },
               [st]() -> QWidget* {
                 if (st->about)
                   if (auto* ok = st->about->findChild<QPushButton*>("msg_ok_btn_")) postClick(ok);
                 return st->about.data();
               }});
  s.push_back({"menu-about-closed", 10000,
               [](QString& why) {
                 why = "the About box is still there";
                 return visibleBox() == nullptr;
               },
               {}});
  // Start B finds the language as start A left it: Chinese.
  s.push_back(switchTo("menu-chinese-left", LANG_CHINESE, &State::chosenAgain, st));
  return s;
}

Steps menuStepsB() {
  auto st = std::make_shared<State>();
  Steps s;
  s.push_back({"menu-chinese-kept", 10000,
               [](QString& why) {
                 why = "the language is not Chinese";
                 if (!languageIs(LANG_CHINESE)) return false;
                 return textsIn(true, languageTexts(), why) || (openMenu(why) && textsIn(true, languageTexts(), why));
               },
               {}});
  s.push_back(switchTo("menu-english-restored", LANG_ENGLISH, &State::chosen, st));
  return s;
}

}  // namespace walk
