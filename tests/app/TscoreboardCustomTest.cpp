/*
 * Tests the board picture window: pictures are loaded through a file chooser answered by the
 * fixture or through loadPicture, shown on a 2x preview, and sent to a recording plug-in as one
 * bit per pixel. Each test builds the window over a TBoardCommands that joins the board controller
 * with the plug-in, which may be null. The plug-in's calls and bytes are compared with expected
 * ones. Error messages reach messages_ through the window's message callback, not a dialog.
 */
#include "app/TscoreboardCustom.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPushButton>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "app/TBoardPicturePreview.h"
#include "scoreboard/BoardTestSupport.h"
#include "scoreboard/TBoardCommands.h"
#include "scoreboard/TScoreboardController.h"
#include "support/TempDir.h"

namespace zz {
namespace {

using test::RecordingPlugin;
using test::RecordingRoutes;
using test::TempDir;
using Strings = std::vector<std::string>;

// The test picture: a diagonal hatch and the rightmost column black.
bool patternBlack(int x, int y, int width) { return (x + y) % 7 == 0 || x == width - 1; }

// Writes a picture of the pattern as a BMP file (Qt's writer: 24 bits).
QString writePatternBmp(const TempDir& dir, const std::string& name, int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      image.setPixel(x, y, patternBlack(x, y, width) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    }
  }
  const QString path = QString::fromStdString(dir.file(name));
  EXPECT_TRUE(image.save(path, "BMP"));
  return path;
}

// Writes v low byte first, the little-endian order BMP headers use; only the low 16 bits are kept.
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// A 16 x 2 run-length compressed BMP (8 bits, white and black): the top
// row's left half is black, the rest white.
std::vector<uint8_t> rle8Bmp() {
  // Each row is one or more count, index pairs followed by 0, 0 for end of line; 0, 1 ends the
  // picture. Rows are stored bottom-up, so the second row here is the top one.
  const std::vector<uint8_t> runs = {16, 0, 0, 0,         // bottom row: 16 white
                                     8,  1, 8, 0, 0, 0,   // top row: 8 black, 8 white
                                     0,  1};              // end of picture
  // File header (14) plus info header (40) plus two 4-byte palette entries, so the runs start at
  // byte 62.
  constexpr uint32_t kHeaders = 14 + 40 + 2 * 4;
  std::vector<uint8_t> out = {'B', 'M'};
  put32(out, kHeaders + static_cast<uint32_t>(runs.size()));
  put32(out, 0);
  put32(out, kHeaders);
  put32(out, 40);
  put32(out, 16);  // width
  put32(out, 2);   // height, bottom-up
  // One plane, 8 bits a pixel, then compression 1, the length of the runs, the resolution and two
  // palette colours.
  put16(out, 1);
  put16(out, 8);
  put32(out, 1);   // BI_RLE8
  put32(out, static_cast<uint32_t>(runs.size()));
  put32(out, 2835);
  put32(out, 2835);
  put32(out, 2);
  put32(out, 0);
  put32(out, 0x00FFFFFF);  // index 0 white
  put32(out, 0x00000000);  // index 1 black
  out.insert(out.end(), runs.begin(), runs.end());
  return out;
}

// The picture window with a chooser the test answers and messages noted.
class ScoreboardCustomTest : public ::testing::Test {
 protected:
  // The chooser returns chosen_, so a test sets chosen_ before clicking the load button; an empty
  // chosen_ stands for a cancelled dialog.
  std::unique_ptr<TscoreboardCustom> makeForm(TBoardCommands& commands) {
    return std::make_unique<TscoreboardCustom>(
        commands, nullptr, [this](QWidget*) { return chosen_; },
        [this](const QString& text, const QString& caption) {
          messages_.push_back(caption + ": " + text);
        });
  }

  TempDir dir_;
  RecordingRoutes routes_;
  // Built from routes_, so routes_ must stay declared above it: members are initialised in
  // declaration order.
  TScoreboardController board_{routes_.routes()};
  RecordingPlugin plugin_;
  QString chosen_;
  std::vector<QString> messages_;
};

TEST_F(ScoreboardCustomTest, AHundredPixelWidePictureGoesOutAs13BytesARowAnnounced104Wide) {
  TBoardCommands commands(board_, &plugin_);
  auto form = makeForm(commands);
  EXPECT_EQ(form->windowTitle(), QString::fromUtf8("Табло"));
  constexpr int kWidth = 100;
  constexpr int kHeight = 10;
  chosen_ = writePatternBmp(dir_, "logo.bmp", kWidth, kHeight);
  form->loadButton()->click();
  ASSERT_EQ(form->picture().width(), kWidth);
  ASSERT_EQ(form->picture().height(), kHeight);

  form->showButton()->click();
  // The board is cleared before the picture goes out. 100 pixels rounded up to a multiple of 8
  // gives 104, and the 10 rows are sent as 16.
  EXPECT_EQ(plugin_.calls, (Strings{"clear 1", "showPicture 104x16 00"}));
  EXPECT_EQ(commands.pictureShown(), 1) << "the next live update must know";
  // 13 bytes a row, 16 rows; the rows below the picture are blank.
  ASSERT_EQ(plugin_.picture.size(), 13u * 16u);
  std::vector<uint8_t> expected(13 * 16, 0);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Black is a set bit, the leftmost pixel of a byte in bit 0x80: pixel 9 of row 0 goes to
      // byte 1, mask 0x80 >> 1 = 0x40.
      if (patternBlack(x, y, kWidth)) expected[y * 13 + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  EXPECT_EQ(plugin_.picture, expected);
  // Pixel 99 is the fourth bit of the 13th byte; the four bits after it pad.
  EXPECT_EQ(plugin_.picture[12] & 0x1F, 0x10);
  // The picture goes through the plug-in only; neither the decoder nor the board route gets a
  // message.
  EXPECT_TRUE(routes_.decoder.empty() && routes_.board.empty());

  plugin_.calls.clear();
  form->clearButton()->click();
  EXPECT_EQ(plugin_.calls, Strings{"clear 1"});
}

TEST_F(ScoreboardCustomTest, ThePreviewShowsThePictureAtTwiceItsSizeAlsoAfterAResize) {
  TBoardCommands commands(board_, &plugin_);
  auto form = makeForm(commands);
  constexpr int kWidth = 20;
  constexpr int kHeight = 9;
  ASSERT_EQ(form->loadPicture(writePatternBmp(dir_, "small.bmp", kWidth, kHeight)), 0);
  form->show();

  auto checkPreview = [&](const char* when) {
    const QImage shown = form->preview()->grab().toImage();
    // The 4 spare pixels make sure the column just right of the doubled picture, x = 40, exists to
    // be checked.
    ASSERT_GE(shown.width(), 2 * kWidth + 4) << when;
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const QRgb want = patternBlack(x, y, kWidth) ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
        for (int dy = 0; dy < 2; ++dy) {
          for (int dx = 0; dx < 2; ++dx) {
            // Every source pixel must fill a 2 x 2 block of the grab: source (3, 1) covers grab
            // pixels x 6..7, y 2..3.
            if (shown.pixel(2 * x + dx, 2 * y + dy) != want) ++wrong;
          }
        }
      }
    }
    EXPECT_EQ(wrong, 0) << when;
    // Beside and below the picture the area is blank.
    EXPECT_EQ(shown.pixel(2 * kWidth, 0), TBoardPicturePreview::kBlank) << when;
    EXPECT_EQ(shown.pixel(0, 2 * kHeight), TBoardPicturePreview::kBlank) << when;
  };
  checkPreview("as loaded");
  // The window is made larger to show that the preview keeps the 2x scale and its blank border
  // instead of stretching the picture.
  form->resize(form->width() + 200, form->height() + 150);
  checkPreview("after a resize");
}

TEST_F(ScoreboardCustomTest, ACompressedBmpTheBoardReaderRefusesIsReadByQt) {
  const std::string path = dir_.file("rle.bmp");
  const std::vector<uint8_t> file = rle8Bmp();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  TBoardPicture direct;
  // The board's own reader returns -1 for this file, so loading through the window can only
  // succeed by falling back to Qt.
  ASSERT_EQ(direct.loadBmpFile(path), -1) << "this case is meant for the fallback";

  TBoardCommands commands(board_, &plugin_);
  auto form = makeForm(commands);
  ASSERT_EQ(form->loadPicture(QString::fromStdString(path)), 0);
  form->showButton()->click();
  // The 16 x 2 picture goes out 16 wide and 8 rows high.
  EXPECT_EQ(plugin_.calls, (Strings{"clear 1", "showPicture 16x8 00"}));
  std::vector<uint8_t> expected(2 * 8, 0);
  // Top row, first byte: pixels 0..7 are black, so all eight bits are set. All other bytes,
  // including the white bottom row, stay zero.
  expected[0] = 0xFF;
  EXPECT_EQ(plugin_.picture, expected);
}

TEST_F(ScoreboardCustomTest, AnUnreadableFileIsReportedAndLeavesNothingToShow) {
  TBoardCommands commands(board_, &plugin_);
  auto form = makeForm(commands);
  ASSERT_EQ(form->loadPicture(writePatternBmp(dir_, "good.bmp", 16, 8)), 0);
  std::ofstream(dir_.file("bad.bmp")) << "not a picture";
  chosen_ = QString::fromStdString(dir_.file("bad.bmp"));
  form->loadButton()->click();

  ASSERT_EQ(messages_.size(), 1u);
  // Messages are noted as caption, ": ", text, so this checks the caption.
  EXPECT_TRUE(messages_[0].startsWith(QString::fromUtf8("Ошибка: "))) << messages_[0].toStdString();
  // A failed load drops the picture that was loaded before it instead of keeping it.
  EXPECT_TRUE(form->picture().empty());
  EXPECT_FALSE(form->preview()->hasPicture());
  form->showButton()->click();
  EXPECT_TRUE(plugin_.calls.empty()) << "no picture, nothing shown";
  EXPECT_EQ(commands.pictureShown(), 0);
}

TEST_F(ScoreboardCustomTest, ACancelledDialogKeepsThePicture) {
  TBoardCommands commands(board_, &plugin_);
  auto form = makeForm(commands);
  ASSERT_EQ(form->loadPicture(writePatternBmp(dir_, "good.bmp", 16, 8)), 0);
  // An empty answer from the chooser stands for a cancel: nothing is loaded, nothing reported.
  chosen_.clear();
  form->loadButton()->click();
  EXPECT_FALSE(form->picture().empty());
  EXPECT_TRUE(form->preview()->hasPicture());
  EXPECT_TRUE(messages_.empty());
}

TEST_F(ScoreboardCustomTest, WithoutThePlugInShowAndClearSendNothing) {
  TBoardCommands commands(board_, nullptr);
  // Makes the board report itself; routes_ is cleared next, so only messages sent by the window's
  // buttons are checked.
  commands.boardReported(0, 4);
  routes_.clear();
  auto form = makeForm(commands);
  ASSERT_EQ(form->loadPicture(writePatternBmp(dir_, "good.bmp", 16, 8)), 0);
  form->showButton()->click();
  form->clearButton()->click();
  EXPECT_TRUE(routes_.decoder.empty());
  EXPECT_TRUE(routes_.board.empty());
  EXPECT_EQ(commands.pictureShown(), 0);
}

}  // namespace
}  // namespace zz
