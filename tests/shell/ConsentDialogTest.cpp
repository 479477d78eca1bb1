// The consent dialogs and their marker file.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QApplication>
#include <QTest>
#include <QTimer>

#include "QtTestEnv.h"
#include "Screenshot.h"
#include "ShellTestUtil.h"
#include "UrlCatcher.h"
#include "core/Deployment.h"
#include "core/FileUtility.h"
#include "core/QivUserConfig.h"
#include "shell/ConsentDialog.h"
#include "shell/ManageFilesWidget.h"

namespace {

// Clicks through the revocation and agreement dialogs and checks what each choice leaves behind:
// the signals sent, whether the dialog stays visible, and the marker file that revoking writes and
// accepting removes. The fixture starts each case with an empty user data directory and English
// texts. Later cases follow the agreement's links, run the revocation from the settings widget,
// where the dialog blocks its caller, and compare pictures of both dialogs in two languages.
class ConsentDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The marker lies under this directory, so a marker from an earlier case goes with it.
    QDir(QivAppFS::getUserDataDir()).removeRecursively();
    QivUserConfig::resetForTest();
    // No version check may start from here.
    Deployment::setForTest(QJsonObject{{"document_base_url", "https://docs.example.test/"}});
    shelltest::useLanguage(1);
  }
  static QByteArray marker() {
    QFile f(RevokePrivacyPolicy::markerPath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
  }
};

TEST_F(ConsentDialogTest, RevokingTwiceWritesTheMarkerOnce) {
  EXPECT_TRUE(RevokePrivacyPolicy::markerPath().startsWith(QivAppFS::getUserDataDir()));
  RevokePrivacyPolicy d(nullptr);
  QSignalSpy revoked(&d, &RevokePrivacyPolicy::sig_RevokePrivacyPolicy);
  d.show();
  d.firstButton()->click();
  EXPECT_EQ(revoked.count(), 1);
  EXPECT_FALSE(d.isVisible());
  EXPECT_NE(marker(), "<none>");
  EXPECT_FALSE(marker().endsWith('\n'));

  // Opening with WriteOnly truncates, so the marker now holds exactly "1.0.0". The second
  // revocation must still send its signal (count 2) but keep this content.
  QFile f(RevokePrivacyPolicy::markerPath());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("1.0.0");
  f.close();
  d.show();
  d.onRevoke();
  EXPECT_EQ(revoked.count(), 2);
  EXPECT_EQ(marker(), "1.0.0");  // left as it was
}

TEST_F(ConsentDialogTest, CancelAndCloseOfTheRevocationWriteNothing) {
  RevokePrivacyPolicy d(nullptr);
  QSignalSpy revoked(&d, &RevokePrivacyPolicy::sig_RevokePrivacyPolicy);
  QSignalSpy cancelled(&d, &RevokePrivacyPolicy::sig_CancelPrivacyPolicy);
  EXPECT_EQ(d.closeButton()->objectName(), "privacy_close_btn_");
  EXPECT_EQ(d.closeButton()->toolTip(), "Close");
  d.show();
  d.secondButton()->click();
  // Shown again so that the close button is tried on a visible dialog. Both ways out count as a
  // cancel, hence 2 below.
  d.show();
  d.closeButton()->click();
  EXPECT_EQ(cancelled.count(), 2);
  EXPECT_EQ(revoked.count(), 0);
  EXPECT_FALSE(d.isVisible());
  EXPECT_FALSE(QFile::exists(RevokePrivacyPolicy::markerPath()));
}

TEST_F(ConsentDialogTest, AcceptRemovesTheMarkerAndCloseRejects) {
  AcceptUserAgreement d(nullptr);
  QSignalSpy accepted(&d, &AcceptUserAgreement::sig_AcceptUserAgreement);
  QSignalSpy rejected(&d, &AcceptUserAgreement::sig_RejectUserAgreement);
  d.show();
  // The buttons' roles are swapped against the revocation dialog: here the second one accepts and
  // the first one rejects.
  d.secondButton()->click();  // no marker: nothing to remove
  EXPECT_EQ(accepted.count(), 1);
  // Accepting only reports the choice and leaves the dialog open, so the same dialog can be
  // clicked again below.
  EXPECT_TRUE(d.isVisible());

  QFile f(RevokePrivacyPolicy::markerPath());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("1.0.0");
  f.close();
  d.secondButton()->click();
  EXPECT_EQ(accepted.count(), 2);
  EXPECT_FALSE(QFile::exists(RevokePrivacyPolicy::markerPath()));

  // The close button and the first button both reject, which gives 2 rejections while the accepted
  // count stays at 2.
  d.closeButton()->click();
  d.firstButton()->click();
  EXPECT_EQ(rejected.count(), 2);
  EXPECT_EQ(accepted.count(), 2);
  EXPECT_TRUE(d.isVisible());
}

TEST_F(ConsentDialogTest, AgreementLinksOpenTheDocuments) {
  UrlCatcher browser;
  AcceptUserAgreement d(nullptr);
  const QString text = d.textLabel()->text();
  EXPECT_TRUE(text.contains("https://docs.example.test/")) << qPrintable(text);
  EXPECT_TRUE(text.contains("User Agreement")) << qPrintable(text);
  // A remaining "%1" would be a placeholder that never got its link or title filled in.
  EXPECT_FALSE(text.contains("%1"));
  // Emitting the label's signal stands in for a click on a link. Of the two addresses only the
  // https one may reach the browser; the file one must be dropped.
  Q_EMIT d.textLabel()->linkActivated("https://docs.example.test/en/license.html");
  Q_EMIT d.textLabel()->linkActivated("file:///etc/passwd");
  EXPECT_EQ(browser.seen, QStringList{"https://docs.example.test/en/license.html"});
}

TEST_F(ConsentDialogTest, SettingsRevokeActionEmitsAndClosesTheDialog) {
  ManageFilesWidget w(nullptr, 0);
  QSignalSpy revoked(&w, &ManageFilesWidget::revokePrivacyPolicy);
  // The call below blocks until the dialog closes, so the click has to be queued first. The zero
  // timer fires once the dialog's event loop runs, and the dialog is then found among the
  // top-level widgets.
  QTimer::singleShot(0, [] {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<RevokePrivacyPolicy*>(top)) d->firstButton()->click();
  });
  w.onRevokePrivacyPolicy();  // returns when the dialog closed
  EXPECT_EQ(revoked.count(), 1);
  EXPECT_NE(marker(), "<none>");
}

// What a consent dialog shows: the header in the dialog's colour with the
// title in it, the text drawn in black on white, the first button in its colour.
void expectConsentPicture(ConsentDialogFrame& d, const QImage& img, const QColor& accent, const QColor& first) {
  // The header is reached as the close button's parent, and the title as the first label found
  // inside it.
  QWidget* header = d.closeButton()->parentWidget();
  EXPECT_TRUE(qivtest::hasColour(img, qivtest::areaOf(&d, header, img), accent, 8));
  QLabel* title = header->findChild<QLabel*>();
  // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
  ASSERT_NE(title, nullptr);
  EXPECT_TRUE(qivtest::hasColour(img, qivtest::areaOf(&d, title, img), Qt::white, 30)) << "no title text";
  const QRect text = qivtest::areaOf(&d, d.textLabel(), img);
  EXPECT_TRUE(qivtest::hasColour(img, text, Qt::white, 4));
  EXPECT_TRUE(qivtest::hasColour(img, text, Qt::black, 60)) << "no body text";
  EXPECT_TRUE(qivtest::hasColour(img, qivtest::areaOf(&d, d.firstButton(), img), first, 8));
}

TEST_F(ConsentDialogTest, Screenshots) {
  // This style sheet applies to the whole application, so it is cleared again at the end for the
  // cases that follow.
  qApp->setStyleSheet(FileUtility::readAll(":/res/css/general.css"));
  QImage revokeShots[2], acceptShots[2];
  QRect revokeText, acceptText;
  // The language number is also the index into the picture arrays: English goes to slot 1, Chinese
  // to slot 0. The language is set before the dialogs are built.
  for (int lang : {1, 0}) {
    shelltest::useLanguage(lang);
    const QString suffix = lang ? "en" : "zh";
    RevokePrivacyPolicy revoke(nullptr);
    revoke.resize(500, 350);
    revoke.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&revoke, qivtest::giveUpMs()));
    revokeShots[lang] = qivtest::shoot(&revoke, "revoke_" + suffix);
    expectConsentPicture(revoke, revokeShots[lang], QColor("#4A70A5"), QColor("#4A70A5"));
    // Each pass overwrites this rectangle, so the comparison after the loop uses the one from the
    // Chinese pass. It fits both pictures only as long as the dialog has the same size in each
    // pass.
    revokeText = qivtest::areaOf(&revoke, revoke.textLabel(), revokeShots[lang]);
    AcceptUserAgreement accept(nullptr);
    accept.resize(560, 420);
    accept.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&accept, qivtest::giveUpMs()));
    acceptShots[lang] = qivtest::shoot(&accept, "accept_" + suffix);
    // Here the header and the first button differ in colour, while the revocation dialog uses one
    // colour for both.
    expectConsentPicture(accept, acceptShots[lang], QColor("#EA6719"), QColor(32, 91, 169));
    acceptText = qivtest::areaOf(&accept, accept.textLabel(), acceptShots[lang]);
  }
  // The texts are the language's own.
  EXPECT_TRUE(qivtest::differIn(revokeShots[0], revokeShots[1], revokeText));
  EXPECT_TRUE(qivtest::differIn(acceptShots[0], acceptShots[1], acceptText));
  qApp->setStyleSheet(QString());
}

}  // namespace
