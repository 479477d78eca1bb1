// The built-in resources against the sources: style sheet selectors, the
// translation files and every ":/" path.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTranslator>
#include <QWidget>
#include <QXmlStreamReader>
#include <QtEndian>
#include <tuple>

#include "TestTime.h"

namespace {

// Comes from the environment, so whoever runs these tests must set it to the root of the source
// tree. Without it the source folders are not found and the tests stop at their check for an empty
// set of sources.
QString sourceDir() { return qEnvironmentVariable("QIV_SOURCE_DIR"); }

// Folders of the program's own user-interface code.
const char* const kFolders[] = {"app", "core", "QIVWidgets", "signin", "events", "tile", "shell", "cloud", "camera"};

// A folder that does not exist is left out without an error, so the list of names may be longer
// than what the tree has.
QStringList sourceFolders() {
  QStringList out;
  for (const char* f : kFolders)
    if (QDir(sourceDir() + "/" + f).exists()) out << sourceDir() + "/" + f;
  return out;
}

// Maps each file's path to its whole text, going through subfolders too. Suffixes are given
// without the dot, as in "cpp". The keys serve as a file list for lupdate, the values as text to
// search.
QMap<QString, QString> sources(const QStringList& suffixes) {
  QMap<QString, QString> out;
  for (const QString& folder : sourceFolders()) {
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      if (path.contains("/standins/")) continue;  // placeholders until their subsystem lands
      if (!suffixes.contains(QFileInfo(path).suffix())) continue;
      QFile f(path);
      if (f.open(QIODevice::ReadOnly)) out.insert(path, QString::fromUtf8(f.readAll()));
    }
  }
  return out;
}

// A file that does not open gives the same empty text as an empty file; the callers treat both as
// a failure.
QString readText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The match is the shortest possible and may span lines. A greedy one would run from the first
// comment's start to the last one's end and swallow the rules between them. Comments have to go,
// because a #name or a url() inside them would count as used.
QString withoutComments(QString css) { return css.remove(QRegularExpression("/\\*.*?\\*/", QRegularExpression::DotMatchesEverythingOption)); }

// (context, source) -> translation, or "<unfinished>" for an unfinished entry.
using Entries = QMap<QPair<QString, QString>, QString>;

// Walks the file once and relies on its order: a context's name comes before its messages, and a
// message's source before its translation. So the last name and source seen belong to the
// translation being read. A file that does not open gives an empty map, and a repeated key keeps
// its last entry.
Entries readTs(const QString& path) {
  Entries out;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return out;
  QXmlStreamReader xml(&f);
  QString context, source;
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) continue;
    if (xml.name() == QLatin1String("name")) {
      context = xml.readElementText();
    } else if (xml.name() == QLatin1String("source")) {
      source = xml.readElementText();
    } else if (xml.name() == QLatin1String("translation")) {
      // The attribute has to be read first, as readElementText() moves the reader on to the
      // closing tag, which has no attributes.
      const QString type = xml.attributes().value("type").toString();
      const QString text = xml.readElementText();
      // Obsolete and vanished entries are marked like unfinished ones, so a text that exists only
      // as a leftover does not pass as translated.
      out.insert({context, source}, type == "unfinished" || type == "obsolete" || type == "vanished" ? "<unfinished>" : text);
    }
  }
  return out;
}

// Texts the program shows as they are written.
bool writtenAsIs(const QString& key) {
  // Anchored at both ends, so the whole key must fit: "x16" and "2X" do, "x3" or "2X zoom" do not.
  // Everything that begins with "alarm_type_" does as well.
  static const QRegularExpression pattern("^(1X|2X|2x|4X|x(1|2|4|8|16)|alarm_type_.*|ABNORMAL_SOUND detected( show)?)$");
  return pattern.match(key).hasMatch();
}

// The widget library's window texts that stay untranslated on purpose: the
// owner always replaces the title, and the older child window shows its keys.
bool untranslatedPlaceholder(const QString& context, const QString& key) {
  return context == "QIVChildWindow" || (context == "QIVChildWindow2" && key == "ChildWindowTitle");
}

TEST(ResourcesTest, EveryObjectNameAStyleSheetSelectsIsSetInTheSources) {
  const QMap<QString, QString> code = sources({"cpp", "h", "ui"});
  // With no sources at hand the searches below would say nothing about the program, so the test
  // stops here.
  ASSERT_FALSE(code.isEmpty());
  QString all;
  for (const QString& text : code) all += text;
  // The sheets the program loads: the application's and each one named in the sources.
  QSet<QString> sheets{":/res/css/general.css"};
  QRegularExpression sheetPath("\":/res/css/([^\"]+\\.css)\"");
  // Only names written out in full inside quotes are found, such as ":/res/css/timeline.css". The
  // set keeps a sheet named in several places from being checked more than once.
  for (auto it = sheetPath.globalMatch(all); it.hasNext();) sheets << ":/res/css/" + it.next().captured(1);
  QRegularExpression idSelector("#([A-Za-z_][A-Za-z0-9_\\-]*)");
  QStringList missing;
  for (const QString& sheet : sheets) {
    const QString css = withoutComments(readText(sheet));
    ASSERT_FALSE(css.isEmpty()) << qPrintable(sheet);
    for (const QString& block : css.split('}')) {
      // Cutting at each closing brace and keeping what stands before the opening one leaves just
      // the selectors. Without this, a colour would pass for an object name: "#title { color:
      // #ffffff; }" must give "title" but not "ffffff".
      const QString selectors = block.section('{', 0, 0);
      for (auto it = idSelector.globalMatch(selectors); it.hasNext();) {
        const QString name = it.next().captured(1);
        // The first form covers names set in C++ and name attributes in .ui files, the second a
        // name that is the text of an XML element. A quoted occurrence anywhere in the sources is
        // enough.
        if (!all.contains("\"" + name + "\"") && !all.contains(">" + name + "<")) missing << sheet + " #" + name;
      }
    }
  }
  missing.removeDuplicates();
  EXPECT_TRUE(missing.isEmpty()) << qPrintable(missing.join("\n"));
}

TEST(ResourcesTest, EveryTranslatedKeyHasFinishedEnglishAndChinese) {
  QTemporaryDir tmp;
  const QString extracted = tmp.filePath("extracted.ts");
  QProcess lupdate;
  // Lets Qt's own tool collect the texts, so the keys are the ones the program will really look
  // up. It gets exactly the files that sources() accepts and writes into the temporary folder,
  // leaving the project's translation files as they are.
  lupdate.start("lupdate", QStringList{"-silent", "-no-obsolete", "-locations", "none", "-extensions", "cpp,h,ui"}
                               << sources({"cpp", "h", "ui"}).keys() << QStringList{"-ts", extracted});
  // This is also false when the tool cannot be started, for example because it is not on the
  // search path.
  ASSERT_TRUE(lupdate.waitForFinished(qivtest::giveUpMs(120000))) << "lupdate did not finish";
  ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().constData();
  const Entries keys = readTs(extracted);
  // An almost empty extraction would let the loop below pass without checking anything.
  ASSERT_GT(keys.size(), 20);

  const QString lang = sourceDir() + "/res/lang/";
  Entries en = readTs(lang + "vadido_en_AM.ts");
  Entries zh = readTs(lang + "vadido_zh_CN.ts");
  const Entries enWidgets = readTs(lang + "QIVWidgets_en.ts");
  const Entries zhWidgets = readTs(lang + "QIVWidgets_zh.ts");
  // The widget library's entries only fill gaps. Where both files have the same key, the
  // application's text stays, even if it is unfinished and will be reported.
  for (auto it = enWidgets.begin(); it != enWidgets.end(); ++it)
    if (!en.contains(it.key())) en.insert(it.key(), it.value());
  for (auto it = zhWidgets.begin(); it != zhWidgets.end(); ++it)
    if (!zh.contains(it.key())) zh.insert(it.key(), it.value());

  QStringList problems;
  for (auto it = keys.begin(); it != keys.end(); ++it) {
    const QString where = it.key().first + " / " + it.key().second;
    if (untranslatedPlaceholder(it.key().first, it.key().second)) continue;
    if (writtenAsIs(it.key().second)) {
      // A text shown as written is never looked up, so an entry for it in either language would
      // have no effect and is reported as a mistake.
      if (en.contains(it.key()) || zh.contains(it.key())) problems << "has an entry but is shown as written: " + where;
      continue;
    }
    for (const auto& [name, file] : {std::pair<const char*, const Entries*>{"English", &en}, {"Chinese", &zh}}) {
      // value() gives an empty string for a key that is not there, so missing, empty and
      // unfinished texts all end up in the same report.
      const QString t = file->value(it.key());
      if (t.isEmpty() || t == "<unfinished>") problems << QString("no finished %1 text: %2").arg(name, where);
    }
  }
  EXPECT_TRUE(problems.isEmpty()) << qPrintable(problems.join("\n"));
}

// The icon keys the cloud gives rooms; each has a picture.
QStringList roomKeys() {
  QStringList keys{"all_1",       "attic_1",     "babyroom_1", "backyard_1", "basement_1", "bathroom_1",
                   "bathroom_2",  "car_1",       "cloakroom_1", "default_1", "familyroom_1", "familyroom_2",
                   "garden_1",    "kidsroom_1",  "mcidaroom_1", "outdoor_1", "recroom_1",  "seat_1",
                   "set_1",       "share_1",     "wear_1",     "workshop_1", "workshop_2"};
  // Kinds with several pictures, numbered from 1: {"balcony", 3} gives balcony_1 to balcony_3.
  // These make 33 keys, which with the 23 written out above come to the 56 that the tests expect.
  const std::pair<const char*, int> numbered[] = {{"balcony", 3}, {"bedroom", 5}, {"dinging", 3}, {"kitchen", 3},
                                                  {"livingroom", 5}, {"more", 5}, {"office", 3}, {"study", 3},
                                                  {"washroom", 3}};
  for (const auto& [kind, count] : numbered)
    for (int i = 1; i <= count; ++i) keys << QString("%1_%2").arg(kind).arg(i);
  return keys;
}

// Patterns the sources fill in at run time, with the values they take.
QStringList expand(const QString& path) {
  // A path without a placeholder stands for itself, and a room pattern becomes one path per room
  // key: ":/res/rooms/%1_normal.png" with "attic_1" gives ":/res/rooms/attic_1_normal.png".
  if (!path.contains('%')) return {path};
  if (path.contains("/rooms/")) {
    QStringList out;
    for (const QString& key : roomKeys()) out << QString(path).arg(key);
    return out;
  }
  return {};  // an unknown pattern cannot be checked here
}

TEST(ResourcesTest, EveryResourcePathInTheSourcesResolves) {
  const QMap<QString, QString> code = sources({"cpp", "h", "ui"});
  // The optional "qrc" stays outside the capture, because QFile knows resources as ":/..." and
  // would not find "qrc:/...".
  QRegularExpression literal("\"(?:qrc)?(:/[^\"]+)\"");
  QStringList missing;
  int checked = 0;
  for (auto file = code.begin(); file != code.end(); ++file) {
    for (auto it = literal.globalMatch(file.value()); it.hasNext();) {
      const QString path = it.next().captured(1);
      if (path.endsWith('/')) continue;  // a folder prefix joined at run time
      // Compiled QML lists live in the QML engine's cache, not as resource files;
      // the sign-in tests load them.
      if (path.endsWith(".qml")) continue;
      for (const QString& p : expand(path)) {
        ++checked;
        if (!QFile::exists(p)) missing << p + "  (" + QFileInfo(file.key()).fileName() + ")";
      }
    }
  }
  // The room pictures, whose name pattern the room bar fills with the key.
  EXPECT_EQ(roomKeys().size(), 56);
  for (const QString& p : expand(":/res/rooms/%1_normal.png")) {
    ++checked;
    if (!QFile::exists(p)) missing << p;
  }
  // Pictures the style sheets use.
  QRegularExpression url("url\\((?:qrc)?(:/[^)]+)\\)");
  for (const QString& sheet : QDir(":/res/css").entryList({"*.css"})) {
    const QString css = withoutComments(readText(":/res/css/" + sheet));
    for (auto it = url.globalMatch(css); it.hasNext();) {
      const QString p = it.next().captured(1).remove('"');
      ++checked;
      if (!QFile::exists(p)) missing << p + "  (" + sheet + ")";
    }
  }
  missing.removeDuplicates();
  EXPECT_GT(checked, 10);
  EXPECT_TRUE(missing.isEmpty()) << qPrintable(missing.join("\n"));
}

// ---- the whole set of the user interface's resources ------------------------

QStringList entries(const QString& folder, const QStringList& patterns = {}) {
  // Subfolders are not counted, which is why the tests list ":/res/imgs/VADIdoeraWidget"
  // separately. Without patterns all files are listed; the order is by name, so results can be
  // compared with a fixed list.
  return QDir(folder).entryList(patterns, QDir::Files, QDir::Name);
}

// A picture file that Qt reads, all of its frames. The macOS icon is read
// entry by entry (its PNG images), as Qt has no reader of its own for it.
QString pictureProblem(const QString& path) {
  // An empty result means the picture is fine; anything else is the text for the report.
  if (path.endsWith(".icns")) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "does not open";
    const QByteArray data = f.readAll();
    if (data.size() < 8 || data.left(4) != "icns") return "no icns header";
    // An .icns file begins with the four letters "icns" and a big-endian length that counts the
    // whole file, these eight bytes included. A file that was cut short or has extra bytes at its
    // end fails here.
    if (qFromBigEndian<quint32>(data.constData() + 4) != quint32(data.size())) return "wrong icns length";
    int images = 0;
    // Each entry has four bytes of type and four of length, and the length includes these eight.
    // An entry of length 108 at offset 8 has its 100 bytes of picture from offset 16, and the next
    // entry starts at 116. The loop condition makes sure that the length field lies within the
    // data.
    for (int at = 8; at + 8 <= data.size();) {
      const int len = int(qFromBigEndian<quint32>(data.constData() + at + 4));
      // A length below 8 could not even cover the entry's own header, and a length of 0 would keep
      // the loop at the same place for ever. Values too large for an int turn negative and are
      // caught here too.
      if (len < 8 || at + len > data.size()) return "broken icns entry";
      if (QImage::fromData(data.mid(at + 8, len - 8)).isNull()) return "icns entry " + data.mid(at, 4) + " unreadable";
      ++images;
      at += len;
    }
    return images > 0 ? QString() : "no icns entries";
  }
  QImageReader reader(path);
  int frames = 0;
  // The limit ends the loop for a reader that goes on offering frames of an animation. A file with
  // no readable frame leaves the count at 0 and is reported below.
  while (reader.canRead() && frames < 100) {
    if (reader.read().isNull()) return "frame " + QString::number(frames) + ": " + reader.errorString();
    ++frames;
  }
  return frames > 0 ? QString() : "unreadable: " + reader.errorString();
}

TEST(ResourcesTest, EveryPictureOfTheSetIsThereAndReads) {
  const QStringList buttons = entries(":/res/btns", {"*.png"});
  EXPECT_EQ(buttons.size(), 71) << qPrintable(buttons.join(" "));
  // The same number with and without the "*.png" pattern means that the folder holds nothing else.
  EXPECT_EQ(entries(":/res/btns").size(), 71) << "only pictures";
  // Larger variants end in "_2x"; the view-mode pictures come in three states.
  for (const QString& b : buttons) {
    if (!b.contains("_2x")) continue;
    EXPECT_TRUE(b.endsWith("_2x.png") || b.endsWith("_2x_hover.png") || b.endsWith("_2x_press.png")) << qPrintable(b);
  }
  // Five modes in three states make 15 required names, from "grid_1_2x.png" to
  // "split_screen_2x_press.png". The state comes after "_2x", which is why the check above allows
  // three endings.
  for (const char* mode : {"grid_1", "grid_4", "grid_6", "grid_9", "split_screen"})
    for (const char* state : {"", "_hover", "_press"})
      EXPECT_TRUE(buttons.contains(QString("%1_2x%2.png").arg(mode, state))) << mode << state;

  const QStringList images = entries(":/res/imgs");
  EXPECT_EQ(images.size(), 58) << qPrintable(images.join(" "));
  for (const char* named : {"default_user_icon.png", "qivora_logo.png", "tooltip_bg.png", "dot_white.png",
                            "triangle.png", "about_logo.png", "dot_waiting.gif"})
    EXPECT_TRUE(images.contains(named)) << named;
  const QStringList screenshot = entries(":/res/imgs/VADIdoeraWidget");
  ASSERT_EQ(screenshot.size(), 3) << qPrintable(screenshot.join(" "));
  for (const char* suffix : {"_n.png", "_p.png", "_f.png"})
    EXPECT_EQ(screenshot.filter(suffix).size(), 1) << suffix;

  EXPECT_EQ(entries(":/res/rooms", {"*_normal.png"}).size(), 56);
  // The 30 files are loading.gif and 29 numbered pictures, 0 to 28. With the count fixed and each
  // of these names required, no other file can be in the folder.
  QStringList gif = entries(":/res/gif");
  EXPECT_EQ(gif.size(), 30);
  EXPECT_TRUE(gif.removeOne("loading.gif"));
  for (int i = 0; i <= 28; ++i) EXPECT_TRUE(gif.contains(QString("state_sequencen_%1.png").arg(i))) << i;
  EXPECT_EQ(entries(":/res/icons"), (QStringList{"QIVORACamera.icns", "QIVORACamera.ico"}));

  QStringList problems;
  int read = 0;
  for (const char* f : {":/res/btns", ":/res/imgs", ":/res/imgs/VADIdoeraWidget", ":/res/rooms", ":/res/gif",
                        ":/res/icons"}) {
    const QString folder(f);
    // Lists the folders without a pattern, unlike some of the counts above. An extra file in the
    // rooms folder that does not end in "_normal.png" therefore raises the total and fails the sum
    // below, which is 220.
    for (const QString& name : entries(folder)) {
      ++read;
      const QString problem = pictureProblem(folder + "/" + name);
      if (!problem.isEmpty()) problems << folder + "/" + name + ": " + problem;
    }
  }
  EXPECT_EQ(read, 71 + 58 + 3 + 56 + 30 + 2);
  EXPECT_TRUE(problems.isEmpty()) << qPrintable(problems.join("\n"));
}

// Style sheet parse failures, as Qt reports them while it polishes a widget.
QStringList g_sheetWarnings;
// qInstallMessageHandler() takes a plain function, which cannot capture anything, so the warnings
// are collected in a global list. While it is installed, all other messages are dropped.
void catchSheetWarnings(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtWarningMsg && text.contains("stylesheet", Qt::CaseInsensitive)) g_sheetWarnings << text;
}

TEST(ResourcesTest, EveryStyleSheetOfTheSetIsThereAndParses) {
  const QStringList sheets{"general.css",
                           "FaceMenu.QIV.css",
                           "GuideWidget.css",
                           "CameraWidget.css",
                           "timeline.css",
                           "VideoPlayBackSpeedSwitcher.QIV.css",
                           "VideoQualitySwitcher.QIV.css",
                           "QIVMessageBox.QIV.css",
                           "QIVChildWindow2.css",
                           "ScreenshotToolTip.css",
                           "QIVChildWindow.css",
                           "AlarmTypeSwitcher.QIV.css",
                           "CountryListWidget.css",
                           "SplashScreen.QIV.css"};
  // Both lists are sorted in the same way before they are compared, so the order above does not
  // matter. Equality works in both directions: a missing sheet fails, and so does a new one that
  // is not listed.
  QStringList expected = sheets;
  expected.sort(Qt::CaseInsensitive);
  QStringList present = entries(":/res/css");
  present.sort(Qt::CaseInsensitive);
  EXPECT_EQ(present, expected);
  for (const QString& name : sheets) {
    const QString css = readText(":/res/css/" + name);
    EXPECT_FALSE(css.trimmed().isEmpty()) << qPrintable(name);
    // The list is global, so it is emptied for each sheet; otherwise one bad sheet would be blamed
    // on all that follow.
    g_sheetWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(catchSheetWarnings);
    {
      QWidget w;
      w.setStyleSheet(css);
      // Qt reads the sheet when the widget is polished, which normally happens when it is first
      // shown. Forcing it here brings out the warnings while the handler is in place, without a
      // window.
      w.ensurePolished();
    }
    // The earlier handler comes back before the next sheet or test, so that later messages are not
    // lost.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(g_sheetWarnings.isEmpty()) << qPrintable(name) << ": " << qPrintable(g_sheetWarnings.join("; "));
  }
}

TEST(ResourcesTest, TheRegionListIsThereAndReads) {
  for (const char* path : {":/res/assets/zh-cn.json", ":/res/assets/en-us.json"}) {
    // Malformed JSON gives a null document, for which isArray() is false, so a syntax error and a
    // wrong top-level type fail alike.
    const QJsonDocument doc = QJsonDocument::fromJson(readText(path).toUtf8());
    EXPECT_TRUE(doc.isArray() && !doc.array().isEmpty()) << path;
  }
  const QJsonDocument regions = QJsonDocument::fromJson(readText(":/res/assets/main_server_url_index.json").toUtf8());
  ASSERT_TRUE(regions.isArray());
  QStringList codes;
  for (const QJsonValue& v : regions.array()) {
    codes << v.toObject().value("abbreviation").toString();
    // A region without this field gives an empty string and fails too. The comparison after the
    // loop also fixes the order of the regions, not just which ones there are.
    EXPECT_TRUE(v.toObject().value("gatewayUrl").toString().endsWith('/'));
  }
  EXPECT_EQ(codes, (QStringList{"CN", "US", "DE", "SG"}));
}

// Context -> number of texts of the application's translation files.
const std::pair<const char*, int> kContexts[] = {
    {"frmQivLoginDlg", 55}, {"VadIdoeraWidgetUI", 44}, {"HouseKeepingWidgetZan", 37},
    {"ManageFilesWidget", 30}, {"HouseKeepingWidgetQivora", 27}, {"MainWindowUI", 16},
    {"LoginWorker", 16}, {"MainWindow", 13}, {"VadIdoeraWidget", 9},
    {"VideoSolutionCombobox", 7}, {"TitleBar", 7}, {"LoginDlgTitleBar", 7},
    {"FaceMenu", 6}, {"AboutDlg", 6}, {"RevokePrivacyPolicy", 5},
    {"AcceptUserAgreement", 5}, {"ViewModeListWidget", 4}, {"HouseKeepingTitleBar", 4},
    {"RoomListBar", 3}, {"MMessageBox", 3}, {"LoadingDialog", 2},
    {"TimeDateLineWidget", 1}, {"StatusInfoFrame", 1}, {"QIVChildWindow2", 1},
    {"CommonStringTable", 1}};
// Texts this program has beyond that set: the message when no file manager
// opens the storage folder.
const std::pair<const char*, const char*> kAdded[] = {{"ManageFilesWidget", "open folder failed"}};

// Every entry of a .ts file: (context, source) -> (type, text).
using RawEntries = QMap<QPair<QString, QString>, QPair<QString, QString>>;
// Reads in the same way as readTs() but keeps the type and the text apart. The checks below need
// that: they tell obsolete entries from unfinished ones and compare the text itself with the
// compiled file.
RawEntries readRawTs(const QString& path) {
  RawEntries out;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return out;
  QXmlStreamReader xml(&f);
  QString context, source;
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) continue;
    if (xml.name() == QLatin1String("name")) {
      context = xml.readElementText();
    } else if (xml.name() == QLatin1String("source")) {
      source = xml.readElementText();
    } else if (xml.name() == QLatin1String("translation")) {
      const QString type = xml.attributes().value("type").toString();
      out.insert({context, source}, {type, xml.readElementText()});
    }
  }
  return out;
}

TEST(ResourcesTest, EveryTextOfTheSetIsInBothLanguages) {
  const QString lang = sourceDir() + "/res/lang/";
  const RawEntries en = readRawTs(lang + "vadido_en_AM.ts");
  const RawEntries zh = readRawTs(lang + "vadido_zh_CN.ts");
  QMap<QString, int> expected;
  int total = 0;
  for (const auto& [context, count] : kContexts) {
    expected[context] = count;
    total += count;
  }
  // These two checks guard the table above: a context entered twice would lower the first number,
  // a mistyped count would change the second. The total is taken before the added texts are
  // counted in.
  EXPECT_EQ(expected.size(), 25);
  EXPECT_EQ(total, 310);
  for (const auto& [context, key] : kAdded) {
    // Raises the context's expected number, so ManageFilesWidget goes from 30 to 31. Only the
    // English file is asked for the key here; the comparison of both key lists below covers the
    // Chinese one.
    ++expected[context];
    EXPECT_TRUE(en.contains({context, key})) << context << " / " << key;
  }
  for (const RawEntries* file : {&en, &zh}) {
    QMap<QString, int> counted;
    for (auto it = file->begin(); it != file->end(); ++it) ++counted[it.key().first];
    // Whole maps are compared, so a context that is not in the table fails just as a wrong count
    // does.
    EXPECT_EQ(counted, expected) << (file == &en ? "English" : "Chinese");
  }
  // The keys of a QMap come out sorted, so the order of the entries in the two files plays no
  // part.
  EXPECT_EQ(en.keys(), zh.keys()) << "both languages have the same keys";

  // Every text finished, and the compiled files give it back.
  for (const auto& [file, qm, name] : {std::tuple<const RawEntries*, QString, const char*>{&en, ":/res/lang/vadido_en_AM.qm", "English"},
                                       {&zh, ":/res/lang/vadido_zh_CN.qm", "Chinese"}}) {
    QTranslator translator;
    ASSERT_TRUE(translator.load(qm)) << qPrintable(qm);
    QStringList problems;
    for (auto it = file->begin(); it != file->end(); ++it) {
      const QString where = it.key().first + " / " + it.key().second;
      // A finished entry has no type attribute at all, so any type counts as a problem, and so
      // does an empty text.
      if (!it.value().first.isEmpty() || it.value().second.isEmpty()) {
        problems << QString("not finished in %1: %2").arg(name, where);
        continue;
      }
      // Looks the text up in the compiled file and compares it with the .ts source. A .qm file
      // built from older texts is found this way, as is an entry that was left out of it.
      const QString shown = translator.translate(qPrintable(it.key().first), qPrintable(it.key().second));
      if (shown != it.value().second) problems << QString("%1 file gives \"%2\" for %3").arg(name, shown, where);
    }
    EXPECT_TRUE(problems.isEmpty()) << qPrintable(problems.join("\n"));
  }

  // The widget library's two files: the message box's ten texts, and the
  // older child window's five (two obsolete, three unfinished: it shows its keys).
  for (const char* file : {"QIVWidgets_en.ts", "QIVWidgets_zh.ts"}) {
    const RawEntries w = readRawTs(lang + file);
    int box = 0, obsolete = 0, unfinished = 0, child = 0;
    for (auto it = w.begin(); it != w.end(); ++it) {
      if (it.key().first == "QIVMessageBox") {
        ++box;
        EXPECT_TRUE(it.value().first.isEmpty() && !it.value().second.isEmpty()) << file << " " << qPrintable(it.key().second);
      } else if (it.key().first == "QIVChildWindow") {
        ++child;
        // The comparison adds 1 or 0. As 2 and 3 make up all five entries, none of this context's
        // texts can be a finished one.
        obsolete += it.value().first == "obsolete";
        unfinished += it.value().first == "unfinished";
      } else {
        // Only the two contexts above may appear in these files; a new one must be added here
        // before the test passes.
        ADD_FAILURE() << file << ": context " << qPrintable(it.key().first);
      }
    }
    EXPECT_EQ(box, 10) << file;
    EXPECT_EQ(child, 5) << file;
    EXPECT_EQ(obsolete, 2) << file;
    EXPECT_EQ(unfinished, 3) << file;
  }
}

// English texts as the user reads them. Where the key itself is the
// system's fixed text, it stays, spelling included; the English shown for it
// is mended where it was wrong.
TEST(ResourcesTest, EnglishTextsReadRight) {
  QTranslator en;
  ASSERT_TRUE(en.load(":/res/lang/vadido_en_AM.qm"));
  // `key` is what the program looks up and `shown` what the user reads. A wording is corrected in
  // `shown` alone, since a changed key would no longer match the entry in the translation file.
  struct Row {
    const char* context;
    const char* key;
    const char* shown;
  } rows[] = {
      {"VadIdoeraWidgetUI", "Camera is sleep", "Camera is asleep"},
      {"MainWindowUI", "Are you sure to close app?", "Are you sure to close app?"},
      // The agreement line's text is fixed as it stands.
      {"frmQivLoginDlg", "ReadAndAgreeUserAgreement",
       "Read and agreed %1Software License and Serivce Agreement %2 %3Privacy Policy"},
  };
  // A key that is not in the file gives an empty text and fails as well, even in the row where key
  // and text are equal. Placeholders such as %1 are compared as they stand, because translate()
  // does not fill them in.
  for (const Row& r : rows) EXPECT_EQ(en.translate(r.context, r.key), QString::fromUtf8(r.shown)) << r.context << " / " << r.key;
}

}  // namespace
