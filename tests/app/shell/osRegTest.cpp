/*
 * Checks a settings store that keeps its values in one text file, by class and value name, and the
 * saving and loading of window placement on top of it. A placement is stored as the text
 * "x,y,width,height" and a window state as a number, so the tests can write such text with
 * WriteValue and see what the load methods make of it. Every test creates its TScratchEnvironment
 * before it touches the store, and the first one relies on finding no file there.
 */
#include "app/shell/osReg.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QWidget>

#include "AppTestEnvironment.h"

namespace {

TEST(TosRegistry, ValuesLiveUnderTheBaseKeyPerClass) {
  TScratchEnvironment env;
  TosRegistry reg;
  EXPECT_EQ(reg.ReadValue("TfrmMain", "ShowToolbar"), "");  // no file yet
  ASSERT_TRUE(reg.WriteValue("TfrmMain", "ShowToolbar", "False"));
  ASSERT_TRUE(reg.WriteValue("TfrmPatient", "ShowToolbar", "True"));
  EXPECT_EQ(reg.ReadValue("TfrmMain", "ShowToolbar"), "False");
  EXPECT_EQ(reg.ReadValue("TfrmPatient", "ShowToolbar"), "True");
  // A name that was not written reads as an empty string, the same answer as with no file at all.
  EXPECT_EQ(reg.ReadValue("TfrmMain", "Missing"), "");
  QFile file(TosRegistry::FileName());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  // Class and value name are part of one long key inside the section, which keeps the two
  // ShowToolbar values apart.
  EXPECT_TRUE(text.contains("[SOFTWARE]") && text.contains("Tolvarisgroup\\VORUR\\TfrmMain\\ShowToolbar=False"))
      << text.toStdString();
}

// A value the file holds already is not written again (a line the reader
// skips shows whether it was); a new or changed one is.
TEST(TosRegistry, AnUnchangedValueLeavesTheFileAlone) {
  TScratchEnvironment env;
  TosRegistry reg;
  // ASSERT_TRUE leaves only the lambda here: a failed open is recorded, but the test itself goes
  // on.
  auto mark = [] {
    QFile out(TosRegistry::FileName());
    ASSERT_TRUE(out.open(QIODevice::Append));
    out.write(";mark\n");
  };
  auto marked = [] {
    QFile in(TosRegistry::FileName());
    return in.open(QIODevice::ReadOnly) && in.readAll().contains(";mark");
  };
  ASSERT_TRUE(reg.WriteValue("TfrmMain", "WindowPosSize", "1,2,300,400"));
  mark();
  ASSERT_TRUE(reg.WriteValue("TfrmMain", "WindowPosSize", "1,2,300,400"));
  EXPECT_TRUE(marked());
  // A changed value, a new name and a new class. The third has the same text as the first, so the
  // check for "unchanged" has to go by class and name too.
  const char* const changes[][3] = {{"TfrmMain", "WindowPosSize", "1,2,300,401"},
                                    {"TfrmMain", "WindowState", "0"},
                                    {"TfrmPatient", "WindowPosSize", "1,2,300,401"}};
  for (const auto& [key, name, value] : changes) {
    // The rewrite of the round before dropped the mark, so it is set again.
    mark();
    ASSERT_TRUE(reg.WriteValue(key, name, value));
    EXPECT_FALSE(marked()) << key << " " << name;
    EXPECT_EQ(reg.ReadValue(key, name), value);
  }
  // A hand-edited list of the same text is written back as one value.
  {
    QFile out(TosRegistry::FileName());
    ASSERT_TRUE(out.open(QIODevice::Append));
    out.write("[SOFTWARE]\nTolvarisgroup\\VORUR\\TfrmMain\\WindowPosSize=1,2,300,401\n");
  }
  // The text equals the value about to be written, so comparing text alone would skip the write;
  // the mark has to vanish all the same.
  mark();
  ASSERT_TRUE(reg.WriteValue("TfrmMain", "WindowPosSize", "1,2,300,401"));
  EXPECT_FALSE(marked());
}

TEST(TosRegistry, PositionAndSizeOnlyOfANormalWindow) {
  TScratchEnvironment env;
  TosRegistry reg;
  QWidget form;
  form.move(40, 50);
  form.resize(300, 200);
  reg.SavePosSize(&form, "TfrmTest");
  EXPECT_EQ(reg.ReadValue("TfrmTest", "WindowPosSize"), "40,50,300,200");

  QWidget other;
  other.resize(100, 100);
  reg.LoadPosSize(&other, "TfrmTest");
  EXPECT_EQ(QRect(other.x(), other.y(), other.width(), other.height()), QRect(40, 50, 300, 200));

  // Three numbers, or a word among four, leave the form as it was.
  for (const char* bad : {"1,2,3", "1,2,x,4", "1,2,3,4,5", ""}) {
    reg.WriteValue("TfrmTest", "WindowPosSize", bad);
    QWidget fresh;
    // Differs from every number in the bad texts, so a load that applied "1,2" before it met the
    // "x" would show.
    fresh.move(7, 8);
    fresh.resize(90, 80);
    reg.LoadPosSize(&fresh, "TfrmTest");
    EXPECT_EQ(QRect(fresh.x(), fresh.y(), fresh.width(), fresh.height()), QRect(7, 8, 90, 80)) << bad;
  }

  // A maximised window keeps the last normal placement stored.
  reg.WriteValue("TfrmTest", "WindowPosSize", "40,50,300,200");
  form.setWindowState(Qt::WindowMaximized);
  reg.SavePosSize(&form, "TfrmTest");
  reg.SaveWindowState(&form, "TfrmTest");
  EXPECT_EQ(reg.ReadValue("TfrmTest", "WindowPosSize"), "40,50,300,200");
  EXPECT_EQ(reg.ReadValue("TfrmTest", "WindowState"), "2");
}

TEST(TosRegistry, WindowStateNumbers) {
  TScratchEnvironment env;
  TosRegistry reg;
  struct {
    const char* stored;
    Qt::WindowState state;
  } const cases[] = {{"", Qt::WindowNoState}, {"0", Qt::WindowNoState}, {"1", Qt::WindowMinimized},
                     {"2", Qt::WindowMaximized}, {"7", Qt::WindowNoState}, {"x", Qt::WindowNoState}};
  for (const auto& c : cases) {
    reg.WriteValue("TfrmMain", "WindowState", c.stored);
    QWidget form;
    // Starting maximised shows that unknown text such as "7" or "x" sets the normal state, where
    // LoadPosSize leaves the form alone.
    form.setWindowState(Qt::WindowMaximized);
    reg.LoadWindowState(&form, "TfrmMain");
    EXPECT_EQ(form.windowState(), c.state) << c.stored;
  }
}

}  // namespace

namespace {

// A shown window saved and loaded again takes exactly its place and size,
// restart after restart.
TEST(TosRegistry, RestartsRestoreThePlacementExactly) {
  TScratchEnvironment env;
  QRect placed(130, 140, 900, 700);
  for (int restart = 0; restart < 3; ++restart) {
    QWidget window;
    window.setGeometry(placed);
    window.show();
    // For a shown window x() and y() count the frame and geometry() does not; mixing the two would
    // move the window by the frame's width at a restart.
    osRegistry().SavePosSize(&window, "TfrmProbe");
    QWidget next;
    osRegistry().LoadPosSize(&next, "TfrmProbe");
    next.show();
    EXPECT_EQ(next.geometry(), placed);
    placed = next.geometry();
  }
}

}  // namespace
