/*
 * Builds two frameless consent dialogs on one shared frame. The base constructor makes the header,
 * body and footer, and the base class handles dragging; each derived constructor then fills in
 * texts and colours and wires the close button and both footer buttons to its slots. The dialogs
 * share a marker file: confirming a withdrawal creates it if it is missing, and accepting the
 * agreement removes it. Each slot reports the choice through a signal, but only the withdrawal
 * dialog's slots also close their dialog.
 */
#include "shell/ConsentDialog.h"

#include <QDebug>
#include <QDesktopServices>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "core/ClientContext.h"
#include "core/FileUtility.h"
#include "core/LanguagePack.h"
#include "core/QivAppFS.h"
#include "shell/VersionUpdater.h"
#include "shell/WebLink.h"

namespace {
const char kLinkAnchor[] = "<a href=%1 style=\"color:#4A70A5;font-size:16px;text-decoration:underline;\">";
// Has no href, so the text it opens is not a link and shows black without an underline.
const char kPlainAnchor[] = "<a target=\"_blank\" style=\"color:black;text-decoration:none;\">";

// Gives "en" only when the current pack's display name is "English" in any letter case; other
// packs, and no pack at all, give "zh".
QString documentLanguage() {
  LanguagePack* pack = ClientContext::currentLanguagePack();
  return pack && pack->displayName.toUpper() == "ENGLISH" ? "en" : "zh";
}
}  // namespace

ConsentDialogFrame::ConsentDialogFrame(QWidget* parent, const QString& accent) : QDialog(nullptr) {
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  // The flags are passed again because setParent() with the parent alone would clear them and
  // embed the dialog in the parent instead of leaving it a window.
  setParent(parent, windowFlags());
  setStyleSheet(QString("background-color:%1;").arg(accent));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  root_ = new QWidget(this);
  outer->addWidget(root_);
  auto* rootLayout = new QVBoxLayout(root_);
  rootLayout->setSpacing(0);
  // These margins leave a 5 px border of the accent colour around the three parts. A style without
  // a selector also reaches child widgets, so the body and footer set their own white.
  rootLayout->setContentsMargins(5, 5, 5, 5);

  header_ = new QWidget(root_);
  header_->setFixedHeight(50);
  header_->setStyleSheet(QString("background-color:%1;").arg(accent));
  body_ = new QWidget(root_);
  body_->setStyleSheet("background-color:white;");
  footer_ = new QWidget(root_);
  footer_->setFixedHeight(80);
  footer_->setStyleSheet("background-color:white;");
  rootLayout->addWidget(header_);
  rootLayout->addWidget(body_);
  rootLayout->addWidget(footer_);

  auto* headerLayout = new QHBoxLayout(header_);
  title_ = new QLabel(header_);
  title_->setStyleSheet(QString("background-color:%1;font-size:21px;color:white;").arg(accent));
  title_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  close_ = new QPushButton(header_);
  close_->setObjectName("privacy_close_btn_");
  close_->setFixedSize(40, 40);
  headerLayout->addWidget(title_);
  headerLayout->addStretch();
  headerLayout->addWidget(close_);

  auto* bodyLayout = new QHBoxLayout(body_);
  bodyLayout->setSpacing(10);
  bodyLayout->setContentsMargins(10, 10, 10, 10);
  text_ = new QLabel(body_);
  text_->setStyleSheet("background-color:white;font-size:16px;color:black;");
  text_->setWordWrap(true);
  text_->setAlignment(Qt::AlignJustify | Qt::AlignVCenter);
  bodyLayout->addWidget(text_);

  auto* footerLayout = new QHBoxLayout(footer_);
  footerLayout->setSpacing(0);
  footerLayout->setContentsMargins(0, 0, 0, 0);
  first_ = new QPushButton(footer_);
  second_ = new QPushButton(footer_);
  first_->setFixedSize(150, 60);
  second_->setFixedSize(150, 60);
  // Three equal stretches, before, between and after the buttons, keep them evenly spaced at any
  // dialog width.
  footerLayout->addStretch();
  footerLayout->addWidget(first_);
  footerLayout->addStretch();
  footerLayout->addWidget(second_);
  footerLayout->addStretch();
}

void ConsentDialogFrame::styleButtons(const QString& firstBackground, const QString& secondBackground) {
  // arg() returns a new string and leaves the template's %1 in place, so one template serves both
  // buttons.
  const QString style("QPushButton{background-color:%1;color:white;font-size:18px;border-radius:5px;}");
  first_->setStyleSheet(style.arg(firstBackground));
  second_->setStyleSheet(style.arg(secondBackground));
}

void ConsentDialogFrame::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    dragging_ = true;
    press_pos_ = e->globalPos();
    // The position at the press stays fixed during the drag; each move is worked out from it, so
    // rounding or skipped events cannot add up.
    press_geometry_ = frameGeometry();
  }
  QDialog::mousePressEvent(e);
}

void ConsentDialogFrame::mouseMoveEvent(QMouseEvent* e) {
  // Pressed at (500,300) with the window at (400,250), a pointer now at (520,310) puts the window
  // at (420,260).
  if (dragging_) move(e->globalPos() - press_pos_ + press_geometry_.topLeft());
  QDialog::mouseMoveEvent(e);
}

void ConsentDialogFrame::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) dragging_ = false;
  QDialog::mouseReleaseEvent(e);
}

RevokePrivacyPolicy::RevokePrivacyPolicy(QWidget* parent) : ConsentDialogFrame(parent, "#4A70A5") {
  // tr() finds a translation by the exact source text, so an edit to these strings needs the same
  // edit in the translation source.
  title_->setText(tr("Reovke consent to the Privacy Policy"));
  close_->setToolTip(tr("Close"));
  text_->setText(tr("Reovke consent to the Privacy Policy content"));
  first_->setText(tr("Revoke"));
  second_->setText(tr("Cancel"));
  styleButtons("#4A70A5", "rgb(205, 205, 205)");
  // The close button and the second button share one slot, so closing from the header counts as a
  // cancel and emits the same signal.
  connect(close_, &QPushButton::clicked, this, &RevokePrivacyPolicy::onCancel);
  connect(first_, &QPushButton::clicked, this, &RevokePrivacyPolicy::onRevoke);
  connect(second_, &QPushButton::clicked, this, &RevokePrivacyPolicy::onCancel);
}

QString RevokePrivacyPolicy::markerPath() { return QivAppFS::getUserDataDir() + "/version.ver"; }

void RevokePrivacyPolicy::onRevoke() {
  qWarning("Privacy Policy Revoke");
  // A marker that already exists is left alone, so it keeps the version written at the first
  // withdrawal.
  if (!QFile::exists(markerPath())) {
    auto* updater = new VersionUpdater(this);
    updater->init();
    FileUtility::writeAllBytes(markerPath(), updater->localVersion().toString().toLocal8Bit());
  }
  // Emitted before close(), so directly connected slots run while the dialog is still open.
  Q_EMIT sig_RevokePrivacyPolicy();
  close();
}

void RevokePrivacyPolicy::onCancel() {
  qInfo("Privacy Policy Cancel");
  Q_EMIT sig_CancelPrivacyPolicy();
  close();
}

AcceptUserAgreement::AcceptUserAgreement(QWidget* parent) : ConsentDialogFrame(parent, "#EA6719") {
  title_->setText(tr("Attention"));
  close_->setToolTip(tr("Close"));
  const QString country = ClientContext::currentMainServerNew().abbreviation.toLower();
  const QString language = documentLanguage();
  // The source text is only a key without place markers; the translation has to supply %1 to %4
  // for the links to appear. The four values go in with one arg() call, which does not scan
  // inserted text again, so a percent escape in an address is not taken for a place marker.
  text_->setText(tr("ReadAndAcceptUserAgreement")
                     .arg(QString(kLinkAnchor).arg(ClientContext::getUserAgreementUrl(country, language)),
                          kPlainAnchor,
                          QString(kLinkAnchor).arg(ClientContext::getPrivacyPolicyUrl(country, language)),
                          kPlainAnchor));
  text_->setTextFormat(Qt::RichText);
  // With external links on, QLabel would open the address itself and not emit linkActivated, and
  // WebLink would never be called.
  text_->setOpenExternalLinks(false);
  connect(text_, &QLabel::linkActivated, this, [](const QString& link) { WebLink::open(link); });
  first_->setText(tr("Reject"));
  second_->setText(tr("Accept"));
  styleButtons("rgb(32, 91, 169)", "rgb(32, 91, 169)");
  // Leaving through the close button counts as a rejection.
  connect(close_, &QPushButton::clicked, this, &AcceptUserAgreement::onReject);
  connect(first_, &QPushButton::clicked, this, &AcceptUserAgreement::onReject);
  connect(second_, &QPushButton::clicked, this, &AcceptUserAgreement::onAccept);
}

void AcceptUserAgreement::onAccept() {
  qInfo("User Agreement Accept");
  // The marker goes before the signal, so directly connected slots already find it removed.
  if (QFile::exists(RevokePrivacyPolicy::markerPath())) QFile::remove(RevokePrivacyPolicy::markerPath());
  Q_EMIT sig_AcceptUserAgreement();
}

void AcceptUserAgreement::onReject() {
  qWarning("User Agreement Reject");
  Q_EMIT sig_RejectUserAgreement();
}
