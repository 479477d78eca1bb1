// The vendor-cloud event dialog's helpers: cache names, the join's list,
// seek mapping, event types and rows, and saving an event's video.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>

#include "LargestAllocation.h"
#include "PeakMemory.h"
#include "PictureFiles.h"
#include "QtTestEnv.h"
#include "core/ClientConfig.h"
#include "events/QivoraEventMedia.h"
#include "events/QivoraEventRows.h"

namespace {

namespace M = QivoraEventMedia;
namespace R = QivoraEventRows;

QString sha1(const QString& s) {
  return QString::fromLatin1(QCryptographicHash::hash(s.toUtf8(), QCryptographicHash::Sha1).toHex());
}

TEST(QivoraMedia, FolderNameKeepsPlainIdsAndHashesTheRest) {
  struct Case {
    QString id;
    bool plain;
  };
  const Case cases[] = {{"s-1001", true},   {"A.b_c-9", true}, {"../x", false}, {"..", false}, {".", false},
                        {"a/b", false},     {"", false},       {"a b", false},  {"x\\y", false}, {"...", true},
                        {"日本", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(M::folderName(c.id), c.plain ? c.id : sha1(c.id)) << qPrintable(c.id);
  }
}

TEST(QivoraMedia, EventFolderOfAHostileIdStaysInTheCache) {
  const QDate day(2026, 12, 14);
  const QString folder = M::eventFolder(day, "../x");
  const QString root = qivtest::userDataDir() + "/event/20261214/video";
  EXPECT_EQ(folder, root + "/" + sha1("../x"));
  EXPECT_TRUE(QFileInfo(folder).isDir());
  EXPECT_FALSE(QFileInfo::exists(root + "/../x"));
  EXPECT_EQ(M::segmentFile(folder, 2), folder + "/2.mp4");
  EXPECT_EQ(M::concatListFile(folder, "../x"), folder + "/" + sha1("../x") + ".bin");
  EXPECT_EQ(M::concatListFile(folder, "s-1"), folder + "/s-1.bin");
}

TEST(QivoraMedia, ConcatListEscapesQuotesOneLinePerSegment) {
  EXPECT_EQ(M::concatLine("/h/a/0.mp4"), QByteArray("file '/h/a/0.mp4'\r\n"));
  EXPECT_EQ(M::concatLine("/h/it's/0.mp4"), QByteArray("file '/h/it'\\''s/0.mp4'\r\n"));
  // A quote cannot end the name and start a directive of its own.
  EXPECT_EQ(M::concatLine("/h/x'\nfile '/etc/passwd"), QByteArray("file '/h/x'\\''\nfile '\\''/etc/passwd'\r\n"));

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString list = dir.filePath("l.bin");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(M::appendConcatLine(list, M::segmentFile("/c", i)));
  QFile f(list);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("file '/c/0.mp4'\r\nfile '/c/1.mp4'\r\nfile '/c/2.mp4'\r\n"));
}

TEST(QivoraMedia, SeekPointTable) {
  QList<StorageVideoSession> rows;
  for (int d : {1000, 1000, 1500}) {
    StorageVideoSession r;
    r.duration = d;
    rows << r;
  }
  struct Case {
    int pos, index, offset, base;
  };
  const Case cases[] = {{0, 0, 0, 0},        {999, 0, 999, 0},   {1000, 1, 0, 1000}, {1500, 1, 500, 1000},
                        {2000, 2, 0, 2000},  {3499, 2, 1499, 2000}, {3500, 0, 0, 0},  {9000, 0, 0, 0},
                        {-5, 0, -5, 0}};
  for (const Case& c : cases) {
    const M::SeekPoint p = M::seekPoint(rows, c.pos);
    EXPECT_EQ(p.index, c.index) << c.pos;
    EXPECT_EQ(p.offset, c.offset) << c.pos;
    EXPECT_EQ(p.base, c.base) << c.pos;
  }
  EXPECT_EQ(M::seekPoint({}, 10).index, 0);
}

// An event picture counts (is kept, shown and saved) only whole: a JPEG
// cut short decodes too, its missing lines made up.
TEST(QivoraMedia, OnlyAWholeJpegIsAnEventPicture) {
  QImage drawn(320, 240, QImage::Format_RGB32);
  for (int y = 0; y < drawn.height(); ++y)
    for (int x = 0; x < drawn.width(); ++x) drawn.setPixel(x, y, qRgb(x & 0xff, y & 0xff, (x * y) & 0xff));
  QByteArray jpeg;
  {
    QBuffer buffer(&jpeg);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(drawn.save(&buffer, "JPG"));
  }
  ASSERT_GT(jpeg.size(), 2000);
  QByteArray png;
  {
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(drawn.save(&buffer, "PNG"));
  }
  const struct {
    const char* name;
    QByteArray bytes;
    bool picture;
  } cases[] = {
      {"whole", jpeg, true},
      {"whole with the decryption's padding after it", jpeg + QByteArray::fromHex("80000000000000"), true},
      {"half", jpeg.left(jpeg.size() / 2), false},
      {"half with padding after it", jpeg.left(jpeg.size() / 2) + QByteArray::fromHex("80000000000000"), false},
      {"all but its end marker", jpeg.left(jpeg.size() - 2), false},
      {"all but its last byte, padded", jpeg.left(jpeg.size() - 1) + QByteArray::fromHex("8000"), false},
      {"not a JPEG", png, false},
      {"nothing", QByteArray(), false},
      // Its markers reach its end, but its coded data ends after 64 blocks
      // of the 256 it declares.
      {"128x128 of 16 bytes of coded data", qivtest::blockJpeg(128, 128, false), false},
  };
  for (const auto& c : cases) {
    const QImage image = M::wholePicture(c.bytes);
    EXPECT_EQ(!image.isNull(), c.picture) << c.name;
    if (c.picture) {
      EXPECT_EQ(image.size(), QSize(320, 240)) << c.name;
    }
  }
}

// A header declaring more than a camera sends is refused before anything of
// that size is allocated; camera-sized pictures still come through.
TEST(QivoraMedia, EventPictureSizeIsBoundedBeforeDecoding) {
  const struct {
    const char* name;
    QByteArray bytes;
    QSize size;  // empty when refused
  } cases[] = {
      {"166 bytes declaring 65000x65000", qivtest::blockJpeg(65000, 65000, true), {}},
      {"grey, 65000x65000", qivtest::blockJpeg(65000, 65000, false), {}},
      {"166 bytes declaring 8192x8192", qivtest::blockJpeg(8192, 8192, true), {}},
      {"grey, 8192x8192", qivtest::blockJpeg(8192, 8192, false), {}},
      {"4K", qivtest::encodedPicture(3840, 2160, "JPG"), {3840, 2160}},
      {"12 MP", qivtest::encodedPicture(4000, 3000, "JPG"), {4000, 3000}},
  };
  for (const auto& c : cases) {
    qivtest::LargestAllocation largest;
    const QImage image = M::wholePicture(c.bytes);
    EXPECT_EQ(image.isNull() ? QSize() : image.size(), c.size) << c.name;
    if (c.size.isEmpty()) {
      EXPECT_LT(largest.bytes(), size_t(4) << 20) << c.name;
    }
  }
}

TEST(QivoraRows, IntelligentTypeListTable) {
  struct Case {
    QString types;
    QStringList list;
  };
  const Case cases[] = {{"default", {}},
                        {"Default", {"Default"}},
                        {"linger", {"linger"}},
                        {"linger,humanFace,humanShape", {"linger", "humanFace", "humanShape"}},
                        {"a,,b", {"a", "", "b"}},
                        {"", {""}}};
  for (const Case& c : cases) {
    QJsonArray expected;
    for (const QString& s : c.list) expected.append(s);
    EXPECT_EQ(R::intelligentTypeList(c.types), expected) << qPrintable(c.types);
  }
}

TEST(QivoraRows, DisplayKeyTable) {
  auto session = [](bool linger, bool face, bool shape, bool bell) {
    StorageSession s;
    s.linger = linger;
    s.humanFace = face;
    s.humanShape = shape;
    s.bell = bell;
    return s;
  };
  const QList<DeviceEventType> builtIn = R::builtInTypes();
  const QList<DeviceEventType> profile = {{"bell", "BELL detected", "BELL detected show"},
                                          {"linger", "PEOPLE lingerChange", "PEOPLE lingerChange show"}};
  struct Case {
    StorageSession s;
    const QList<DeviceEventType>* types;
    QString key;
  };
  const Case cases[] = {
      {session(false, false, false, false), &builtIn, "All events show"},
      {session(false, false, false, true), &builtIn, "undefine event"},
      {session(true, false, false, false), &builtIn, "PEOPLE detected show"},
      {session(true, false, false, true), &builtIn, "PEOPLE detected show"},
      {session(true, false, false, true), &profile, "PEOPLE lingerChange show"},
      {session(false, true, false, false), &profile, "PEOPLE lingerChange show"},
      {session(false, false, true, false), &profile, "PEOPLE lingerChange show"},
      {session(false, false, false, true), &profile, "BELL detected show"},
      {session(false, false, false, false), &profile, "BELL detected show"},  // the empty kind: first row
  };
  for (const Case& c : cases) EXPECT_EQ(R::eventType2String(c.s, *c.types), c.key);
  EXPECT_EQ(R::eventType2String(session(false, false, false, true), {}), "undefine event");
}

TEST(QivoraRows, TypesComeFromTheProfileOrTheBuiltInRows) {
  DeviceProfile none;
  ASSERT_EQ(R::typesFor(&none).size(), 2);
  EXPECT_EQ(R::typesFor(&none)[0].code, "default");
  EXPECT_EQ(R::typesFor(&none)[1].displayKey, "PEOPLE detected show");
  EXPECT_EQ(R::typesFor(nullptr).size(), 2);
  DeviceProfile one;
  one.eventList = {{"bell", "BELL detected2", "BELL detected2 show"}};
  ASSERT_EQ(R::typesFor(&one).size(), 1);
  EXPECT_EQ(R::typesFor(&one)[0].name, "BELL detected2");
}

// A row's icon draws its picture as a plain icon does (the selected row's
// tinted by the style), and keeps nothing once the row is gone: a plain
// icon left each painted picture, and the selected row's tinted copy, in the
// application's pixmap cache, up to its 10 MB, so that every opening of the
// dialog kept its rows' pictures.
TEST(QivoraRows, RowIconsKeepNothingAfterTheRowsAreGone) {
  const QSize rowSize(128, 72);
  auto picture = [&](int i) {
    QImage image(rowSize, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((i * 37) % 360, 200, 120 + i % 100));
    return QPixmap::fromImage(image);
  };
  auto painted = [&](const QIcon& icon, QIcon::Mode mode) {
    QImage out(rowSize, QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter p(&out);
    icon.paint(&p, QRect(QPoint(0, 0), rowSize), Qt::AlignCenter, mode);
    return out;
  };
  {
    const QPixmap pm = picture(1);
    const QIcon icon = R::rowIcon(pm);
    EXPECT_EQ(icon.actualSize(rowSize), rowSize);
    EXPECT_EQ(icon.actualSize(QSize(64, 64)), QSize(64, 36));
    EXPECT_EQ(painted(icon, QIcon::Normal), pm.toImage());
    EXPECT_NE(painted(icon, QIcon::Selected), pm.toImage()) << "the selected row's picture is not tinted";
  }
#ifdef QIV_SANITIZED_MEMORY
  GTEST_SKIP() << "a sanitizer's allocator does not tell the C library's counts";
#else
  auto heapInUse = [] { return double(qivtest::heapInUse()); };
  const int rows = 40;
  const double before = heapInUse();
  for (int i = 0; i < rows; ++i) {
    const QIcon icon = R::rowIcon(picture(100 + i));
    painted(icon, QIcon::Normal);
    painted(icon, QIcon::Selected);
  }
  const double kept = heapInUse() - before;
  const double onePicture = rowSize.width() * rowSize.height() * 4;
  // Each picture and its tinted copy, kept, would be 80 pictures.
  EXPECT_LT(kept, 8 * onePicture) << kept / 1024 << " KB kept after " << rows << " rows of "
                                  << onePicture / 1024 << " KB pictures were painted and dropped";
#endif
}

TEST(QivoraRows, NewRowsReversedWithoutRepeatedEnds) {
  auto s = [](const char* id, qint64 end) {
    StorageSession x;
    x.sessionId = id;
    x.endTime = end;
    return x;
  };
  const QList<StorageSession> reply = {s("a", 100), s("b", 200), s("c", 300), s("d", 300)};
  QStringList ids;
  for (const auto& x : R::newRows(reply, {})) ids << x.sessionId;
  EXPECT_EQ(ids, QStringList({"d", "b", "a"}));
  ids.clear();
  for (const auto& x : R::newRows(reply, {100, 50})) ids << x.sessionId;
  EXPECT_EQ(ids, QStringList({"d", "b"}));
  EXPECT_TRUE(R::newRows(reply, {100, 200, 300}).isEmpty());
}

// Saving: real segments made by ffmpeg, joined by ffmpeg.
class QivoraSave : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new QTemporaryDir;
    for (int i = 0; i < 3; ++i) {
      QProcess ff;
      ff.start("ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                          "testsrc=size=160x120:rate=25:duration=1", "-c:v", "libx264", "-preset", "ultrafast",
                          "-pix_fmt", "yuv420p", "-g", "25", dir_->filePath(QString::number(i) + ".mp4")});
      ASSERT_TRUE(ff.waitForFinished(qivtest::giveUpMs(60000)));
      ASSERT_EQ(ff.exitCode(), 0) << ff.readAllStandardError().toStdString();
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // The segments copied into a cache folder below `base` with their list.
  static QString cache(const QString& base, QString* list) {
    const QString folder = base + "/video";
    EXPECT_TRUE(QDir().mkpath(folder));
    *list = folder + "/s.bin";
    for (int i = 0; i < 3; ++i) {
      const QString seg = M::segmentFile(folder, i);
      QFile::copy(dir_->filePath(QString::number(i) + ".mp4"), seg);
      M::appendConcatLine(*list, seg);
    }
    return folder;
  }
  static double probeSeconds(const QString& file) {
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file});
    p.waitForFinished(qivtest::giveUpMs(30000));
    return p.readAllStandardOutput().trimmed().toDouble();
  }
  static QTemporaryDir* dir_;
};
QTemporaryDir* QivoraSave::dir_ = nullptr;

TEST_F(QivoraSave, ThreeSegmentsJoinIntoOneMovEvenUnderAQuotedFolder) {
  QTemporaryDir out;
  for (const QString& base : {out.filePath("plain"), out.filePath("it's a 'home'")}) {
    QString list;
    const QString folder = cache(base, &list);
    const QString target = base + "/Front door.mov";
    QString error;
    ASSERT_TRUE(M::saveVideo(3, M::segmentFile(folder, 0), list, target, &error)) << qPrintable(error);
    EXPECT_NEAR(probeSeconds(target), 3.0, 0.3) << qPrintable(base);
  }
}

TEST_F(QivoraSave, OneSegmentIsAByteCopy) {
  QTemporaryDir out;
  const QString target = out.filePath("one.mov");
  ASSERT_TRUE(M::saveVideo(1, dir_->filePath("0.mp4"), out.filePath("none.bin"), target, nullptr));
  QFile a(dir_->filePath("0.mp4")), b(target);
  ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
  EXPECT_EQ(a.readAll(), b.readAll());
}

TEST_F(QivoraSave, FailuresLeaveNothingBehind) {
  QTemporaryDir out;
  QString list;
  const QString folder = cache(out.path(), &list);
  QString error;
  // No ffmpeg anywhere.
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", out.path().toLocal8Bit());
  const QString target = out.filePath("no-ffmpeg.mov");
  EXPECT_FALSE(M::saveVideo(3, M::segmentFile(folder, 0), list, target, &error));
  qputenv("PATH", path);
  EXPECT_FALSE(QFileInfo::exists(target));
  // ffmpeg fails: the list cannot be read.
  const QString broken = out.filePath("broken.mov");
  EXPECT_FALSE(M::saveVideo(3, M::segmentFile(folder, 0), out.filePath("missing.bin"), broken, &error));
  EXPECT_FALSE(QFileInfo::exists(broken)) << qPrintable(error);
  QFile::remove(M::segmentFile(folder, 1));
  // The single segment is missing, or empty.
  EXPECT_FALSE(M::saveVideo(1, M::segmentFile(folder, 1), list, broken, &error));
  EXPECT_FALSE(QFileInfo::exists(broken));
  QFile empty(out.filePath("empty.mp4"));
  ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  empty.close();
  EXPECT_FALSE(M::saveVideo(1, empty.fileName(), list, broken, &error));
  EXPECT_FALSE(QFileInfo::exists(broken));
  // An existing file is never overwritten nor removed.
  QFile existing(out.filePath("existing.mov"));
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.write("mine");
  existing.close();
  EXPECT_FALSE(M::saveVideo(1, M::segmentFile(folder, 0), list, existing.fileName(), &error));
  ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
  EXPECT_EQ(existing.readAll(), QByteArray("mine"));
}

// Segments with sound (AAC, as the cloud's are) join whole: every packet of
// both streams reaches the saved file.
TEST_F(QivoraSave, SegmentsWithSoundJoinWhole) {
  QTemporaryDir out;
  const QString folder = out.filePath("video");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString list = folder + "/s.bin";
  for (int i = 0; i < 3; ++i) {
    QProcess ff;
    ff.start("ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1",
                        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-c:v", "libx264",
                        "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", "-shortest", "-f",
                        "mp4", M::segmentFile(folder, i)});
    ASSERT_TRUE(ff.waitForFinished(qivtest::giveUpMs(60000)));
    ASSERT_EQ(ff.exitCode(), 0) << ff.readAllStandardError().toStdString();
    ASSERT_TRUE(M::appendConcatLine(list, M::segmentFile(folder, i)));
  }
  const QString target = out.filePath("sound.mov");
  QString error;
  ASSERT_TRUE(M::saveVideo(3, M::segmentFile(folder, 0), list, target, &error)) << qPrintable(error);
  EXPECT_NEAR(probeSeconds(target), 3.0, 0.3);
}

// A segment that ffmpeg cannot read through would end its join early without
// an error: the save fails and leaves nothing, whether the segment lost its
// index (cut at 6,000 bytes, the index at its end) or its media (index first,
// half of the file gone), in the middle of three or alone.
TEST_F(QivoraSave, ASegmentCutShortFailsTheSave) {
  QTemporaryDir out;
  const QString faststart = out.filePath("faststart.mp4");
  {
    QProcess ff;
    ff.start("ffmpeg", {"-nostdin", "-v", "error", "-i", dir_->filePath("1.mp4"), "-c", "copy", "-movflags",
                        "+faststart", faststart});
    ASSERT_TRUE(ff.waitForFinished(qivtest::giveUpMs(60000)));
    ASSERT_EQ(ff.exitCode(), 0);
  }
  auto cut = [](const QString& from, const QString& to, qint64 keep) {
    QFile f(from);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray head = f.read(keep);
    QFile::remove(to);
    QFile t(to);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    ASSERT_EQ(t.write(head), head.size());
  };
  const struct {
    const char* name;
    int segments;
    bool index_first;
    qint64 keep;  // bytes kept of the spoilt segment; 0: half of it
  } cases[] = {
      {"middle of three, index lost", 3, false, 6000},
      {"middle of three, media cut", 3, true, 0},
      {"alone, media cut", 1, true, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QString list;
    const QString base = out.filePath(QString("case%1").arg(n++));
    const QString folder = cache(base, &list);
    const QString spoilt = M::segmentFile(folder, c.segments == 1 ? 0 : 1);
    const QString from = c.index_first ? faststart : dir_->filePath("1.mp4");
    cut(from, spoilt, c.keep ? c.keep : QFileInfo(from).size() / 2);
    const QString target = base + "/saved.mov";
    QString error;
    EXPECT_FALSE(M::saveVideo(c.segments, M::segmentFile(folder, 0), list, target, &error));
    EXPECT_FALSE(QFileInfo::exists(target)) << qPrintable(error);
    EXPECT_FALSE(error.isEmpty());
  }
}

// Segments made to order for the joins below: 1 s each, 25 pictures of
// 160x120 and, when `sound` names an encoder, a tone as long as the
// pictures (or soundSeconds long).
struct SegmentKind {
  QStringList video;  // encoder arguments
  QStringList sound;  // encoder arguments; empty: no sound
  QString format = QStringLiteral("mp4");
  int rate = 48000;   // sound sample rate
  QStringList extra;  // muxer arguments
  double soundSeconds = 0;  // 0: as long as the pictures
};

const SegmentKind kH264Aac{{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25"},
                           {"-c:a", "aac"},
                           "mp4",
                           48000,
                           {}};

void makeOnce(const QString& file, const SegmentKind& k);

// Fragmented MP4 (a fragment per key frame, five pictures each).
const SegmentKind kFragmented{{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "5"},
                              {"-c:a", "aac"},
                              "mp4",
                              48000,
                              {"-movflags", "frag_keyframe+empty_moov"}};
const SegmentKind kHevcAac{{"-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-x265-params",
                            "log-level=none"},
                           {"-c:a", "aac"},
                           "mp4",
                           48000,
                           {}};

// The encoders at their defaults: pictures sent in decoding order, B-frames
// between their references.
const SegmentKind kHevcBframesAac{{"-c:v", "libx265", "-pix_fmt", "yuv420p", "-x265-params", "log-level=none"},
                                  {"-c:a", "aac"},
                                  "mp4",
                                  48000,
                                  {}};
const SegmentKind kH264BframesAac{{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "3"}, {"-c:a", "aac"}, "mp4", 48000, {}};

// Each kind is made once and copied after that.
void makeSegment(const QString& file, const SegmentKind& k) {
  static QTemporaryDir made;
  static QMap<QString, QString> byKind;
  const QString key =
      (k.video + k.sound + k.extra + QStringList{k.format, QString::number(k.rate), QString::number(k.soundSeconds)})
          .join('|');
  if (!byKind.contains(key)) {
    const QString first = made.filePath(QString::number(byKind.size()) + "." + k.format);
    ASSERT_NO_FATAL_FAILURE(makeOnce(first, k));
    byKind.insert(key, first);
  }
  QFile::remove(file);
  ASSERT_TRUE(QFile::copy(byKind.value(key), file));
}

void makeOnce(const QString& file, const SegmentKind& k) {
  QStringList args{"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1"};
  if (!k.sound.isEmpty())
    args << "-f" << "lavfi" << "-i"
         << QString("sine=frequency=440:sample_rate=%1:duration=%2")
                .arg(k.rate)
                .arg(k.soundSeconds > 0 ? k.soundSeconds : 1.0);
  args << k.video << k.sound << k.extra;
  if (!k.sound.isEmpty() && k.soundSeconds <= 0) args << "-shortest";
  args << "-f" << k.format << file;
  QProcess ff;
  ff.start("ffmpeg", args);
  ASSERT_TRUE(ff.waitForFinished(qivtest::giveUpMs(60000)));
  ASSERT_EQ(ff.exitStatus(), QProcess::NormalExit);
  ASSERT_EQ(ff.exitCode(), 0) << ff.readAllStandardError().toStdString();
}

// Three segments of the given kinds in a cache folder below base, with
// their list; returns the folder.
QString cacheOf(const QString& base, const QVector<SegmentKind>& kinds, QString* list) {
  const QString folder = base + "/video";
  EXPECT_TRUE(QDir().mkpath(folder));
  *list = folder + "/s.bin";
  for (int i = 0; i < kinds.size(); ++i) {
    makeSegment(M::segmentFile(folder, i), kinds[i]);
    EXPECT_TRUE(M::appendConcatLine(*list, M::segmentFile(folder, i)));
  }
  return folder;
}

// Appends what decrypting a segment leaves after it (0x80, then zeros up
// to a multiple of 16 bytes).
void padLikeTheCloud(const QString& file) {
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::Append));
  const int pad = 16 - static_cast<int>(f.size() % 16);
  ASSERT_EQ(f.write(QByteArray(1, char(0x80)) + QByteArray(pad - 1, '\0')), pad);
}

// What a decoder gets from each stream of a file: "codec,frames" per stream.
QStringList decodedFrames(const QString& file) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-count_frames", "-show_entries", "stream=codec_name,nb_read_frames", "-of",
                      "csv=p=0", file});
  p.waitForFinished(qivtest::giveUpMs(60000));
  return QString::fromLatin1(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

double streamSeconds(const QString& file, const char* stream) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries", "stream=duration", "-of", "csv=p=0",
                      file});
  p.waitForFinished(qivtest::giveUpMs(30000));
  return p.readAllStandardOutput().trimmed().toDouble();
}

// The first video stream holds B-frames: pictures shown before one that
// is decoded earlier.
bool hasBframes(const QString& file) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pict_type", "-of", "csv=p=0",
                      file});
  p.waitForFinished(qivtest::giveUpMs(30000));
  return p.readAllStandardOutput().contains('B');
}

void cutFile(const QString& file, qint64 keep) {
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.resize(keep));
}

// Where the last top-level box of that type begins in an MP4 file; -1: none.
qint64 lastBox(const QString& file, const QByteArray& type) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray d = f.readAll();
  qint64 found = -1;
  for (qint64 at = 0; at + 8 <= d.size();) {
    const quint32 size = (quint32(quint8(d[int(at)])) << 24) | (quint32(quint8(d[int(at + 1)])) << 16) |
                         (quint32(quint8(d[int(at + 2)])) << 8) | quint32(quint8(d[int(at + 3)]));
    if (d.mid(int(at + 4), 4) == type) found = at;
    if (size < 8) break;
    at += size;
  }
  return found;
}

// A join copies packets under the first segment's codec parameters and
// finishes without an error when a segment ends early: a save whose file
// would not give every segment's pictures and sound fails, says why, and
// leaves nothing.
TEST(QivoraSaveWhole, DamagedOrMismatchedSegmentsFailTheSave) {
  QTemporaryDir out;
  const SegmentKind fragmented = kFragmented;
  SegmentKind mpeg4 = kH264Aac;
  mpeg4.video = QStringList{"-c:v", "mpeg4", "-g", "25"};
  const SegmentKind hevc = kHevcAac;
  SegmentKind mp3 = kH264Aac;
  mp3.sound = QStringList{"-c:a", "libmp3lame"};
  SegmentKind aac16k = kH264Aac;
  aac16k.rate = 16000;
  const struct {
    const char* name;
    QVector<SegmentKind> kinds;
    std::function<void(const QString& folder)> spoil;
    const char* why;  // in the reason given
  } cases[] = {
      {"fragmented segment cut inside its last fragment's header", {fragmented, fragmented, fragmented},
       [](const QString& folder) {
         const QString f = M::segmentFile(folder, 1);
         const qint64 moof = lastBox(f, "moof");
         ASSERT_GT(moof, 0);
         cutFile(f, moof + 24);
       },
       "segment 1 cut short"},
      {"fragmented segment whose last fragment lost its media", {fragmented, fragmented, fragmented},
       [](const QString& folder) {
         const QString f = M::segmentFile(folder, 1);
         const qint64 mdat = lastBox(f, "mdat");
         ASSERT_GT(mdat, 0);
         cutFile(f, mdat);
       },
       "segment 1 stream"},
      {"MPEG-4 Visual among H.264", {kH264Aac, mpeg4, kH264Aac}, nullptr, "segment 1 does not match"},
      {"HEVC first, H.264 after", {hevc, kH264Aac, kH264Aac}, nullptr, "segment 1 does not match"},
      {"MP3 sound in one segment", {kH264Aac, kH264Aac, mp3}, nullptr, "segment 2 does not match"},
      {"16 kHz sound in one segment", {kH264Aac, aac16k, kH264Aac}, nullptr, "segment 1 does not match"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QString list;
    const QString base = out.filePath(QString("case%1").arg(n++));
    const QString folder = cacheOf(base, c.kinds, &list);
    if (c.spoil) c.spoil(folder);
    const QString target = base + "/saved.mov";
    QString error;
    EXPECT_FALSE(M::saveVideo(c.kinds.size(), M::segmentFile(folder, 0), list, target, &error))
        << qPrintable(error) << " " << decodedFrames(target).join(' ').toStdString();
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_TRUE(error.contains(QLatin1String(c.why))) << qPrintable(error);
  }
}

// Sound the player plays saves whole: PCM and G.711 (stored as chunks of
// many samples, not a packet per sample) as well as AAC, from plain or
// fragmented MP4, with H.264 or HEVC pictures; every picture and every
// second of sound decodes from the saved file.
TEST(QivoraSaveWhole, WholeClipsSaveWithAnySoundThePlayerPlays) {
  QTemporaryDir out;
  const QStringList h264{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25"};
  const struct {
    const char* name;
    SegmentKind kind;
    const char* codec;
    bool padded = false;  // as decrypted segments are
    const char* video = "h264";
  } cases[] = {
      {"AAC", kH264Aac, "aac"},
      {"AAC, segments padded as decrypted", kH264Aac, "aac", true},
      {"fragmented MP4", kFragmented, "aac"},
      {"HEVC", kHevcAac, "aac", false, "hevc"},
      {"HEVC with B-frames", kHevcBframesAac, "aac", false, "hevc"},
      {"H.264 with B-frames", kH264BframesAac, "aac"},
      {"PCM", {h264, {"-c:a", "pcm_s16le"}, "mov", 8000, {}}, "pcm_s16le"},
      {"G.711 A-law", {h264, {"-c:a", "pcm_alaw"}, "mov", 8000, {}}, "pcm_alaw"},
      {"G.711 mu-law", {h264, {"-c:a", "pcm_mulaw"}, "mov", 8000, {}}, "pcm_mulaw"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString base = out.filePath(QString("case%1").arg(n++));
    QString list;
    const QString folder = cacheOf(base, {c.kind, c.kind, c.kind}, &list);
    for (int i = 0; i < 3 && c.padded; ++i) ASSERT_NO_FATAL_FAILURE(padLikeTheCloud(M::segmentFile(folder, i)));
    const QString target = base + "/saved.mov";
    QString error;
    EXPECT_TRUE(M::saveVideo(3, M::segmentFile(folder, 0), list, target, &error)) << qPrintable(error);
    if (QByteArray(c.name).contains("B-frames")) {
      EXPECT_TRUE(hasBframes(M::segmentFile(folder, 0))) << "the segments were made without B-frames";
    }
    const QStringList frames = decodedFrames(target);
    if (frames.size() != 2) {
      ADD_FAILURE() << "streams decoded: " << qPrintable(frames.join(' '));
      continue;
    }
    EXPECT_EQ(frames[0], QString::fromLatin1(c.video) + ",75");
    EXPECT_TRUE(frames[1].startsWith(QLatin1String(c.codec) + ",")) << qPrintable(frames[1]);
    EXPECT_NEAR(streamSeconds(target, "a:0"), 3.0, 0.1);
    EXPECT_NEAR(streamSeconds(target, "v:0"), 3.0, 0.1);
  }
  // One segment, padded as decrypted, is copied as it is.
  const QString one = out.filePath("one");
  QString list;
  const QString folder = cacheOf(one, {{h264, {"-c:a", "pcm_alaw"}, "mov", 8000, {}}}, &list);
  ASSERT_NO_FATAL_FAILURE(padLikeTheCloud(M::segmentFile(folder, 0)));
  QString error;
  EXPECT_TRUE(M::saveVideo(1, M::segmentFile(folder, 0), list, one + "/saved.mov", &error)) << qPrintable(error);
}

// A join starts each segment where the longest of its streams ended, so a
// stream that ends earlier in its segment (pictures beside longer sound,
// sound beside longer pictures, pictures shown after the sound's priming)
// leaves a gap at each joint. Such joins are whole and save: every picture
// and every sound frame of the segments decodes from the saved file, without
// an error (the sound's priming frames, dropped at a segment's start, may
// decode at the joints).
TEST(QivoraSaveWhole, StreamsOfUnequalLengthSaveWhole) {
  QTemporaryDir out;
  SegmentKind fragmentedDefaults = kFragmented;
  fragmentedDefaults.video = QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p"};
  SegmentKind sound16kFramePast = kH264Aac;
  sound16kFramePast.rate = 16000;
  sound16kFramePast.soundSeconds = 1.064;  // one 1024-sample frame past the pictures
  SegmentKind soundLonger = kH264Aac;
  soundLonger.soundSeconds = 1.2;
  SegmentKind soundShorter = kH264Aac;
  soundShorter.soundSeconds = 0.664;
  const struct {
    const char* name;
    SegmentKind kind;
    int segments;
  } cases[] = {
      {"fragmented MP4, encoder defaults", fragmentedDefaults, 3},
      {"16 kHz sound a frame past the pictures, ten segments", sound16kFramePast, 10},
      {"sound 200 ms past the pictures", soundLonger, 3},
      {"sound 336 ms short of the pictures", soundShorter, 2},
  };
  // "codec,frames" per stream, the segments' frames added up.
  auto framesOfAll = [](const QStringList& files) {
    QStringList codecs;
    QVector<int> counts;
    for (const QString& file : files) {
      const QStringList frames = decodedFrames(file);
      for (int i = 0; i < frames.size(); ++i) {
        if (i == codecs.size()) {
          codecs << frames[i].section(',', 0, 0);
          counts << 0;
        }
        counts[i] += frames[i].section(',', 1).toInt();
      }
    }
    QStringList sum;
    for (int i = 0; i < codecs.size(); ++i) sum << codecs[i] + "," + QString::number(counts[i]);
    return sum;
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString base = out.filePath(QString("case%1").arg(n++));
    QString list;
    const QString folder = cacheOf(base, QVector<SegmentKind>(c.segments, c.kind), &list);
    QStringList segments;
    for (int i = 0; i < c.segments; ++i) segments << M::segmentFile(folder, i);
    const QString target = base + "/saved.mov";
    QString error;
    EXPECT_TRUE(M::saveVideo(c.segments, segments.first(), list, target, &error)) << qPrintable(error);
    if (!QFileInfo::exists(target)) continue;
    const QStringList want = framesOfAll(segments);
    const QStringList got = decodedFrames(target);
    ASSERT_EQ(want.size(), 2);
    ASSERT_EQ(got.size(), 2) << qPrintable(got.join(' '));
    EXPECT_EQ(got[0], want[0]);
    EXPECT_EQ(got[1].section(',', 0, 0), want[1].section(',', 0, 0));
    EXPECT_GE(got[1].section(',', 1).toInt(), want[1].section(',', 1).toInt()) << qPrintable(got[1]);
    QProcess decode;
    decode.start("ffmpeg", {"-nostdin", "-v", "error", "-i", target, "-f", "null", "-"});
    ASSERT_TRUE(decode.waitForFinished(qivtest::giveUpMs(60000)));
    EXPECT_EQ(decode.exitCode(), 0);
    EXPECT_EQ(decode.readAllStandardError(), QByteArray());
  }
}

// Nothing but our own MP4 segments reaches the saved video: not a playlist
// posing as a segment (it would lead ffmpeg to another local file), not a
// segment that does not begin with "ftyp", not a list naming other files.
TEST_F(QivoraSave, OnlyOurOwnMp4SegmentsAreJoined) {
  QTemporaryDir out;
  const QString secret = out.filePath("private_recording.mp4");
  {
    QProcess ff;
    ff.start("ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1",
                        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", secret});
    ASSERT_TRUE(ff.waitForFinished(qivtest::giveUpMs(60000)));
    ASSERT_EQ(ff.exitCode(), 0);
  }
  auto write = [](const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  };
  auto read = [](const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  const QByteArray playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nfile://" + secret.toUtf8() +
                              "\n#EXTINF:1,\n" + secret.toUtf8() + "\n#EXT-X-ENDLIST\n";
  const struct {
    const char* name;
    std::function<void(const QString& folder, const QString& list)> spoil;
  } cases[] = {
      {"playlist as a segment", [&](const QString& folder, const QString&) { write(M::segmentFile(folder, 1), playlist); }},
      {"segment not beginning with ftyp",
       [&](const QString& folder, const QString&) {
         write(M::segmentFile(folder, 1), QByteArray::fromHex("0000000866726565") + read(M::segmentFile(folder, 1)));
       }},
      {"list naming another file",
       [&](const QString& folder, const QString& list) {
         write(list, M::concatLine(M::segmentFile(folder, 0)) + M::concatLine(secret) +
                         M::concatLine(M::segmentFile(folder, 2)));
       }},
      {"list with a segment more",
       [&](const QString&, const QString& list) { write(list, read(list) + M::concatLine(secret)); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QString list;
    const QString base = out.filePath(QString("case%1").arg(n++));
    const QString folder = cache(base, &list);
    c.spoil(folder, list);
    const QString target = base + "/saved.mov";
    QString error;
    EXPECT_FALSE(M::saveVideo(3, M::segmentFile(folder, 0), list, target, &error));
    EXPECT_FALSE(QFileInfo::exists(target)) << qPrintable(error);
  }
  // One segment: copied only when it is an MP4 file.
  const QString single = out.filePath("single.mp4");
  write(single, playlist);
  EXPECT_FALSE(M::saveVideo(1, single, out.filePath("none.bin"), out.filePath("single.mov"), nullptr));
  EXPECT_FALSE(QFileInfo::exists(out.filePath("single.mov")));
}

// The join's file is held to the segments' length by when its pictures are
// shown, with the segments' own packet length as slack. The joiner here is
// a stand-in that writes the real join as given, rewritten by ffmpeg:
// - pictures decoded at twice the pace but shown at their times (every
//   packet of half the segments' duration, as a join of HEVC with B-frames
//   was seen to give) is the whole clip and saves;
// - pictures shown in half the time is not, even when the last one is
//   stretched to a second: the slack does not grow with the saved file's
//   own longest packet;
// - nor is a middle segment's pictures shown in half its time, the next
//   segment starting where it should: the clip lasts as long, but its
//   pictures end early inside that segment;
// - nor is PCM sound whose end was trimmed by 100 ms, in as many packets
//   (chunks of samples) as the segments': samples are missing.
TEST(QivoraSaveWhole, TheSavedLengthIsWhereThePicturesAreShown) {
  QTemporaryDir out;
  const struct {
    const char* name;
    SegmentKind kind;
    QStringList rewrite;  // ffmpeg's output arguments; empty: the join as it is
    bool saves;
    const char* why = "";  // in the reason given when it does not save
  } cases[] = {
      {"HEVC with B-frames, as joined", kHevcBframesAac, {}, true},
      {"HEVC with B-frames, decoded at twice the pace",
       kHevcBframesAac,
       {"-use_editlist", "0", "-bsf:v", "setts=dts=DTS/2:duration=DURATION/2"},
       true},
      {"H.264, as joined", kH264Aac, {}, true},
      {"H.264, shown in half the time, the last picture lasting 1 s",
       kH264Aac,
       {"-bsf:v", "setts=pts=PTS/2:dts=DTS/2:duration=if(eq(N\\,74)\\,1/TB\\,DURATION/2)"},
       false,
       "stream 0 lasts"},
      {"H.264, the middle segment shown in half its time",
       kH264Aac,
       {"-bsf:v",
        "setts=pts=if(between(N\\,25\\,49)\\,PTS-(N-25)*0.02/TB\\,PTS):"
        "dts=if(between(N\\,25\\,49)\\,DTS-(N-25)*0.02/TB\\,DTS):duration=DURATION/2"},
       false,
       "stream 0 ends early in segment 1"},
      {"PCM, the sound's last 100 ms trimmed",
       {{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25"},
        {"-c:a", "pcm_s16le"},
        "mov",
        8000,
        {}},
       {"-c:a", "pcm_s16le", "-af", "atrim=end=2.9"},
       false,
       "stream 1 holds 23200 sound samples of the segments' 24000"},
  };
  auto ffmpeg = [](const QStringList& args) {
    QProcess ff;
    ff.start("ffmpeg", QStringList{"-nostdin", "-v", "error", "-y"} + args);
    EXPECT_TRUE(ff.waitForFinished(qivtest::giveUpMs(60000)));
    EXPECT_EQ(ff.exitCode(), 0) << ff.readAllStandardError().toStdString();
  };
  const QString bin = out.filePath("bin");
  ASSERT_TRUE(QDir().mkpath(bin));
  const QByteArray path = qgetenv("PATH");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString base = out.filePath(QString("case%1").arg(n++));
    QString list;
    const QString folder = cacheOf(base, {c.kind, c.kind, c.kind}, &list);
    const QString prepared = base + "/prepared.mov";
    ffmpeg({"-f", "concat", "-safe", "0", "-i", list, "-c", "copy", prepared});
    if (!c.rewrite.isEmpty()) {
      ASSERT_TRUE(QFile::rename(prepared, base + "/joined.mov"));
      ffmpeg(QStringList{"-i", base + "/joined.mov", "-c", "copy"} + c.rewrite + QStringList{prepared});
    }
    ASSERT_EQ(decodedFrames(prepared).value(0), QString::fromLatin1(c.kind.video[1] == "libx265" ? "hevc" : "h264") +
                                                   ",75");
    QFile joiner(bin + "/ffmpeg");
    ASSERT_TRUE(joiner.open(QIODevice::WriteOnly | QIODevice::Truncate));
    joiner.write("#!/bin/sh\nfor a in \"$@\"; do t=\"$a\"; done\nexec cp '" + QFile::encodeName(prepared) +
                 "' \"$t\"\n");
    joiner.close();
    ASSERT_TRUE(joiner.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const QString target = base + "/saved.mov";
    QString error;
    qputenv("PATH", bin.toLocal8Bit() + ":" + path);
    const bool saved = M::saveVideo(3, M::segmentFile(folder, 0), list, target, &error);
    qputenv("PATH", path);
    EXPECT_EQ(saved, c.saves) << qPrintable(error);
    EXPECT_EQ(QFileInfo::exists(target), c.saves);
    if (!c.saves) {
      EXPECT_TRUE(error.contains(QLatin1String(c.why))) << qPrintable(error);
    }
  }
}

}  // namespace
