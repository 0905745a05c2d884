// The chooser of files and folders: every way of confirming takes what is selected (the button,
// Return, a double-click on a file), while a double-click on a folder or a typed folder name opens
// the folder. Driven through the dialog's own views on the offscreen platform.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "app/test_support.h"
#include "windows/file_picker.h"

namespace {

using testsupport::waitUntil;

class FilePickerTest : public testing::Test {
 protected:
  void SetUp() override {
    root = testsupport::testRoot() + "/picker";
    QDir(root).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(root + "/folder/inner"));
    for (const char* f : {"/a.txt", "/b.txt", "/folder/inner.txt"}) {
      QFile file(root + f);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write("x");
    }
    dialog = std::make_unique<FilesAndFoldersDialog>();
    dialog->setDirectory(root);
    dialog->open();
    view = dialog->entryView();
    ASSERT_NE(view, nullptr);
    fs = qobject_cast<QFileSystemModel*>(view->model());
    ASSERT_NE(fs, nullptr);
    ASSERT_TRUE(waitUntil([&] { return listed(root) == 3; }, 5000));
  }

  // Entries the view lists under `dir`, once it has loaded and sorted them (both happen a moment
  // after the dialog shows, and move the rows).
  int listed(const QString& dir) {
    const QModelIndex parent = fs->index(dir);
    if (view->rootIndex() != parent || fs->canFetchMore(parent)) return -1;
    const int n = fs->rowCount(parent);
    testsupport::waitUntil([] { return false; }, 300);
    return n == fs->rowCount(parent) ? n : -1;
  }
  void TearDown() override {
    if (dialog && dialog->isVisible()) dialog->reject();
  }

  // The entry of `path` once the view lists it.
  QModelIndex shownIndex(const QString& path) {
    const QModelIndex i = fs->index(path);
    if (!i.isValid() || i.parent() != view->rootIndex()) return {};
    return view->visualRect(i).isValid() ? i : QModelIndex();
  }
  QPoint centre(const QString& path) { return view->visualRect(shownIndex(path)).center(); }
  void select(const QString& path, Qt::KeyboardModifiers mods = {}) {
    QTest::mouseClick(view->viewport(), Qt::LeftButton, mods, centre(path));
  }
  // The events a double-click delivers, in order (QTest's synthesized one does not reach the
  // view's double-click handler here).
  void doubleClick(const QString& path) {
    const QPointF p = centre(path);
    const QPointF g = view->viewport()->mapToGlobal(p);
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                           QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
      QMouseEvent e(t, p, g, Qt::LeftButton,
                    t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                    Qt::NoModifier);
      QCoreApplication::sendEvent(view->viewport(), &e);
    }
  }
  QPushButton* sendButton() {
    auto* box = dialog->findChild<QDialogButtonBox*>();
    return box ? box->button(QDialogButtonBox::Open) : nullptr;
  }

  QString root;
  std::unique_ptr<FilesAndFoldersDialog> dialog;
  QAbstractItemView* view = nullptr;
  QFileSystemModel* fs = nullptr;
};

TEST_F(FilePickerTest, DoubleClickOnAFileSendsThatFile) {
  doubleClick(root + "/a.txt");
  ASSERT_TRUE(waitUntil([&] { return !dialog->isVisible(); }, 2000));
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(dialog->chosen(), QStringList{root + "/a.txt"});
}

TEST_F(FilePickerTest, ReturnOnAFileSendsTheSelection) {
  select(root + "/a.txt");
  select(root + "/b.txt", Qt::ControlModifier);
  QTest::keyClick(view, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return !dialog->isVisible(); }, 2000));
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  QStringList got = dialog->chosen();
  got.sort();
  EXPECT_EQ(got, (QStringList{root + "/a.txt", root + "/b.txt"}));
}

TEST_F(FilePickerTest, ButtonSendsFilesAndFoldersTogether) {
  select(root + "/folder");
  select(root + "/b.txt", Qt::ControlModifier);
  ASSERT_NE(sendButton(), nullptr);
  // Qt would call it "Open" with a folder selected; it sends.
  EXPECT_TRUE(waitUntil([&] { return sendButton()->text() == QStringLiteral("发送"); }, 1000))
      << sendButton()->text().toStdString();
  QTest::mouseClick(sendButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !dialog->isVisible(); }, 2000));
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  QStringList got = dialog->chosen();
  got.sort();
  EXPECT_EQ(got, (QStringList{root + "/b.txt", root + "/folder"}));
}

TEST_F(FilePickerTest, FoldersOpenOnDoubleClickOrWhenTypedAndNothingIsSent) {
  doubleClick(root + "/folder");
  ASSERT_TRUE(waitUntil([&] { return listed(root + "/folder") == 2; }, 5000));
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(dialog->chosen().isEmpty());

  // A folder typed with nothing selected opens too.
  view->clearSelection();
  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name, nullptr);
  name->setText(root + "/folder/inner");
  view->clearSelection();
  dialog->accept();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(dialog->chosen().isEmpty());
  EXPECT_EQ(QDir(dialog->directory()).absolutePath(), root + "/folder/inner");
}

}  // namespace
