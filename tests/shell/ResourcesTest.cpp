// The built-in resources against the sources: style sheet selectors, the
// translation files and every ":/" path.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QXmlStreamReader>

namespace {

QString sourceDir() { return qEnvironmentVariable("QIV_SOURCE_DIR"); }

// Folders of the program's own user-interface code.
const char* const kFolders[] = {"app", "core", "QIVWidgets", "signin", "events", "tile", "shell", "cloud", "camera"};

QStringList sourceFolders() {
  QStringList out;
  for (const char* f : kFolders)
    if (QDir(sourceDir() + "/" + f).exists()) out << sourceDir() + "/" + f;
  return out;
}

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

QString readText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString withoutComments(QString css) { return css.remove(QRegularExpression("/\\*.*?\\*/", QRegularExpression::DotMatchesEverythingOption)); }

// (context, source) -> translation, or "<unfinished>" for an unfinished entry.
using Entries = QMap<QPair<QString, QString>, QString>;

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
      const QString type = xml.attributes().value("type").toString();
      const QString text = xml.readElementText();
      out.insert({context, source}, type == "unfinished" || type == "obsolete" || type == "vanished" ? "<unfinished>" : text);
    }
  }
  return out;
}

// Texts the program shows as they are written.
bool writtenAsIs(const QString& key) {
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
  ASSERT_FALSE(code.isEmpty());
  QString all;
  for (const QString& text : code) all += text;
  // The sheets the program loads: the application's and each one named in the sources.
  QSet<QString> sheets{":/res/css/general.css"};
  QRegularExpression sheetPath("\":/res/css/([^\"]+\\.css)\"");
  for (auto it = sheetPath.globalMatch(all); it.hasNext();) sheets << ":/res/css/" + it.next().captured(1);
  QRegularExpression idSelector("#([A-Za-z_][A-Za-z0-9_\\-]*)");
  QStringList missing;
  for (const QString& sheet : sheets) {
    const QString css = withoutComments(readText(sheet));
    ASSERT_FALSE(css.isEmpty()) << qPrintable(sheet);
    for (const QString& block : css.split('}')) {
      const QString selectors = block.section('{', 0, 0);
      for (auto it = idSelector.globalMatch(selectors); it.hasNext();) {
        const QString name = it.next().captured(1);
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
  lupdate.start("lupdate", QStringList{"-silent", "-no-obsolete", "-locations", "none", "-extensions", "cpp,h,ui"}
                               << sources({"cpp", "h", "ui"}).keys() << QStringList{"-ts", extracted});
  ASSERT_TRUE(lupdate.waitForFinished(120000)) << "lupdate did not finish";
  ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().constData();
  const Entries keys = readTs(extracted);
  ASSERT_GT(keys.size(), 20);

  const QString lang = sourceDir() + "/res/lang/";
  Entries en = readTs(lang + "vadido_en_AM.ts");
  Entries zh = readTs(lang + "vadido_zh_CN.ts");
  const Entries enWidgets = readTs(lang + "QIVWidgets_en.ts");
  const Entries zhWidgets = readTs(lang + "QIVWidgets_zh.ts");
  for (auto it = enWidgets.begin(); it != enWidgets.end(); ++it)
    if (!en.contains(it.key())) en.insert(it.key(), it.value());
  for (auto it = zhWidgets.begin(); it != zhWidgets.end(); ++it)
    if (!zh.contains(it.key())) zh.insert(it.key(), it.value());

  QStringList problems;
  for (auto it = keys.begin(); it != keys.end(); ++it) {
    const QString where = it.key().first + " / " + it.key().second;
    if (untranslatedPlaceholder(it.key().first, it.key().second)) continue;
    if (writtenAsIs(it.key().second)) {
      if (en.contains(it.key()) || zh.contains(it.key())) problems << "has an entry but is shown as written: " + where;
      continue;
    }
    for (const auto& [name, file] : {std::pair<const char*, const Entries*>{"English", &en}, {"Chinese", &zh}}) {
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
  const std::pair<const char*, int> numbered[] = {{"balcony", 3}, {"bedroom", 5}, {"dinging", 3}, {"kitchen", 3},
                                                  {"livingroom", 5}, {"more", 5}, {"office", 3}, {"study", 3},
                                                  {"washroom", 3}};
  for (const auto& [kind, count] : numbered)
    for (int i = 1; i <= count; ++i) keys << QString("%1_%2").arg(kind).arg(i);
  return keys;
}

// Patterns the sources fill in at run time, with the values they take.
QStringList expand(const QString& path) {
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

}  // namespace
