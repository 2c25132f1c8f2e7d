#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QLocalSocket>
#include <QShortcut>
#include <QWidget>
#include <QtEndian>

#include "platform/hotkeys_qt.h"
#include "platform/localcommand_qt.h"

namespace {

// Sends one word and waits for the answer while the server side runs in this thread's loop.
int32_t Ask(const QString& path, uint32_t word) {
  QLocalSocket s;
  s.connectToServer(path);
  if (!s.waitForConnected(5000)) return -100;
  char buf[4];
  qToLittleEndian<quint32>(word, buf);
  s.write(buf, 4);
  s.flush();
  for (int i = 0; i < 500 && s.bytesAvailable() < 4; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    s.waitForReadyRead(10);
  }
  if (s.bytesAvailable() < 4) return -101;
  s.read(buf, 4);
  return qFromLittleEndian<qint32>(buf);
}

TEST(LocalCommand, AnswersOneForEveryWordAndIsPrivate) {
  QString path = QDir::tempPath() + "/zel_cmd_test_" + QString::number(::getpid()) + ".sock";
  std::vector<uint32_t> seen;
  zel::LocalCommandServer server([&](uint32_t w) { seen.push_back(w); return 1; }, nullptr, path);
  ASSERT_TRUE(server.IsListening());
  struct stat st {};
  ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u) << "socket must be private to its user";
  EXPECT_EQ(Ask(path, 0), 1);
  EXPECT_EQ(Ask(path, 1), 1);
  EXPECT_EQ(Ask(path, 0xFFFFFFFEu), 1);
  EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1, 0xFFFFFFFEu}));

  // A second program finds the socket in use and leaves it alone.
  zel::LocalCommandServer second([](uint32_t) { return 1; }, nullptr, path);
  EXPECT_FALSE(second.IsListening());
  EXPECT_EQ(Ask(path, 1), 1);
  EXPECT_EQ(seen.size(), 4u);
}

TEST(GlobalHotKeys, FallBackToWindowShortcutsWithoutX11) {
  QWidget w;
  std::vector<int> got;
  zel::GlobalHotKeys keys(&w, {Qt::Key_F6, Qt::Key_F11}, [&](int k) { got.push_back(k); });
  EXPECT_FALSE(keys.IsSystemWide());  // offscreen platform
  auto shortcuts = w.findChildren<QShortcut*>();
  ASSERT_EQ(shortcuts.size(), 2);
  for (QShortcut* s : shortcuts) emit s->activated();
  EXPECT_EQ(got, (std::vector<int>{Qt::Key_F6, Qt::Key_F11}));
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
