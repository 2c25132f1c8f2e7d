/*
 * Exercises two Qt dialogs under the QApplication made in main: a help box that draws a frame
 * picture into an image, and an about box that browses folders. The fixture makes a per-process
 * scratch folder holding two hex files whose extensions differ in case, a text file and a Sub
 * folder, and points ZELVANE_HOME at it. TearDown clears the UI services hook and deletes the
 * folder. The tests check the picture's size and colours, the file filter, relisting on show, the
 * fonts taken from a sibling widget named reResult and from a fake font chooser, and the folder
 * list's height under a large font.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QTextEdit>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "forms/TDB9HelpBox.h"
#include "forms/TFormAbout.h"
#include "platform/uiservices.h"

namespace fs = std::filesystem;

namespace {

QStringList Items(QListWidget* w) {
  QStringList out;
  // Trimmed, so any padding on a row's text does not affect comparisons.
  for (int i = 0; i < w->count(); ++i) out << w->item(i)->text().trimmed();
  return out;
}

class FormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent runs apart; remove_all first clears anything left by an
    // earlier run with the same id.
    dir_ = fs::temp_directory_path() / ("zel_forms_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "Sub");
    // b.HEX and a.hex differ in extension case; the filter test expects both under *.hex, listed
    // a, b, c.
    std::ofstream(dir_ / "b.HEX") << "x";
    std::ofstream(dir_ / "a.hex") << "x";
    std::ofstream(dir_ / "c.txt") << "x";
    ::setenv("ZELVANE_HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    // Uninstalls the services hook so a FakeUiServices from a test's stack is not left installed
    // after it is destroyed.
    zel::SetUi(nullptr);
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(FormsTest, HelpBoxShowsTheFramePictureAndHidesOnClose) {
  QWidget main;
  TDB9HelpBox box(&main);
  // The constructor sets the global DB9HelpBox pointer to the new instance.
  EXPECT_EQ(DB9HelpBox, &box);
  EXPECT_EQ(box.windowTitle(), "DB9HelpBox");
  EXPECT_FALSE(box.isVisible());
  QImage pic = TDB9HelpBox::DrawFramePicture();
  EXPECT_EQ(pic.size(), QSize(771, 451));
  // The picture is not blank: the waveform colour is there.
  bool blue = false;
  // Stops at the first pixel of exactly the waveform colour (0, 90, 200).
  for (int y = 0; y < pic.height() && !blue; ++y)
    for (int x = 0; x < pic.width() && !blue; ++x) blue = pic.pixelColor(x, y) == QColor(0, 90, 200);
  EXPECT_TRUE(blue);
  box.show();
  EXPECT_TRUE(box.isVisible());
  box.close();
  EXPECT_FALSE(box.isVisible());
  EXPECT_EQ(DB9HelpBox, &box);  // closing hides; the instance lives on
}

TEST_F(FormsTest, AboutBoxBrowsesFoldersWithItsFilter) {
  QWidget main;
  TFormAbout about(&main);
  EXPECT_EQ(FormAbout, &about);
  EXPECT_EQ(about.windowTitle(), "CopyRight");
  EXPECT_TRUE(about.ProductName->text().startsWith(QString::fromUtf8("Zelvane单片机下载平台")));
  // The box opens in the folder named by ZELVANE_HOME, set in SetUp.
  EXPECT_EQ(about.lbDirPath->text(), QString::fromStdString(dir_.string()));
  EXPECT_EQ(Items(about.FileListBox1), (QStringList{"a.hex", "b.HEX", "c.txt"}));
  about.FilterComboBox1->setCurrentIndex(1);  // "*.hex"
  EXPECT_EQ(Items(about.FileListBox1), (QStringList{"a.hex", "b.HEX"}));
  EXPECT_TRUE(Items(about.DirectoryListBox1).contains("Sub"));
  about.SetDirectory(QString::fromStdString((dir_ / "Sub").string()));
  EXPECT_TRUE(about.lbDirPath->text().endsWith("/Sub"));
  EXPECT_TRUE(Items(about.FileListBox1).isEmpty());
}

// Folders and files made while the box was hidden are listed when it is shown again.
TEST_F(FormsTest, AboutBoxListsItsFolderAnewEachTimeItIsShown) {
  QWidget main;
  TFormAbout about(&main);
  about.show();
  about.hide();
  fs::create_directories(dir_ / "KKF");
  std::ofstream(dir_ / "1CipherBuf.buf") << "x";
  about.show();
  EXPECT_TRUE(Items(about.DirectoryListBox1).contains("KKF"));
  EXPECT_TRUE(Items(about.FileListBox1).contains("1CipherBuf.buf"));
  about.hide();
}

TEST_F(FormsTest, AboutBoxTakesTheLogFontAndTheChosenFont) {
  QWidget main;
  auto* log = new QTextEdit(&main);
  log->setObjectName("reResult");
  log->setFont(QFont("Monospace", 13));
  TFormAbout about(&main);
  // FormShow copies the font of the reResult view, a sibling under main, giving 13 points.
  about.FormShow();
  EXPECT_EQ(about.font().pointSize(), 13);

  zel::FakeUiServices ui;
  zel::SetUi(&ui);
  zel::FontChoice chosen;
  chosen.name = "Sans";
  chosen.size = 17;
  // Only one answer is queued: the first click takes it, and the second finds none left.
  ui.fontAnswers.push_back(chosen);
  about.ProgramIconClick();
  EXPECT_EQ(about.font().pointSize(), 17);
  about.ProgramIconClick();  // cancelled: the font stays
  EXPECT_EQ(about.font().pointSize(), 17);
  ASSERT_EQ(ui.calls.size(), 2u);
  EXPECT_EQ(ui.calls[0].kind, "ChooseFont");
}

// The waveform stays right of the level labels: no pixel of the line's colour in the label
// column of either diagram.
TEST_F(FormsTest, HelpBoxWaveformKeepsClearOfTheLevelLabels) {
  const QImage img = TDB9HelpBox::DrawFramePicture();
  int lineColoured = 0, labelColumnHits = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QColor c = img.pixelColor(x, y);
      // The loose test of strong blue and little red catches the line colour and its blended edge
      // pixels; x < 150 is the label column.
      if (c.blue() > 150 && c.red() < 80) {
        ++lineColoured;
        if (x < 150) ++labelColumnHits;
      }
    }
  EXPECT_GT(lineColoured, 1000);
  EXPECT_EQ(labelColumnHits, 0);
}

// With the log view's large font and a deep folder the folder list still shows its rows, and
// the selected folder is in view.
TEST_F(FormsTest, AboutBoxFolderListShowsTheSelectedRowWithALargeFont) {
  QWidget main;
  auto* log = new QTextEdit(&main);
  log->setObjectName("reResult");
  QFont f("Courier New");
  f.setStyleHint(QFont::Monospace);
  f.setPixelSize(20);
  log->setFont(f);
  fs::path deep = dir_;
  for (const char* d : {"a", "b", "c", "d", "e", "f"}) deep /= d;
  fs::create_directories(deep / "g");
  TFormAbout about(&main);
  about.SetDirectory(QString::fromStdString(deep.string()));
  about.show();
  QApplication::processEvents();
  QListWidget* dirs = about.DirectoryListBox1;
  // The list must be at least kFolderRows rows tall at the large font's row height.
  EXPECT_GE(dirs->height(), TFormAbout::kFolderRows * dirs->sizeHintForRow(0));
  ASSERT_NE(dirs->currentItem(), nullptr);
  EXPECT_EQ(dirs->currentItem()->text().trimmed(), "f");
  // visualItemRect is in viewport coordinates, so containment means the selected row is fully
  // visible.
  EXPECT_TRUE(dirs->viewport()->rect().contains(dirs->visualItemRect(dirs->currentItem())))
      << "the selected row is shown whole";
}

}  // namespace

int main(int argc, char** argv) {
  // Widgets need a QApplication, so it is created before any test runs.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
