#include "windows/file_picker.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

namespace {
// The names Qt's dialog gives its two entry views.
constexpr const char* kEntryViews[] = {"listView", "treeView"};
const QString kSendLabel = QStringLiteral("发送");
}  // namespace

FilesAndFoldersDialog::FilesAndFoldersDialog(QWidget* parent)
    : QFileDialog(parent, QStringLiteral("选择要发送的文件或文件夹（可多选）"), QDir::homePath()) {
  setOption(QFileDialog::DontUseNativeDialog, true);
  setFileMode(QFileDialog::ExistingFiles);
  setLabelText(QFileDialog::Accept, kSendLabel);
  // The two views share one selection model; the sidebar of places keeps its single selection.
  for (const char* name : kEntryViews) {
    if (auto* v = findChild<QAbstractItemView*>(QString::fromLatin1(name)))
      v->setSelectionMode(QAbstractItemView::ExtendedSelection);
  }
  // Qt renames the button "Open" while a folder is selected (it would open it); here a selected
  // folder is sent, so the button keeps saying so. Queued: after Qt's own update.
  auto relabel = [this] {
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (auto* box = findChild<QDialogButtonBox*>()) {
            if (QPushButton* b = box->button(QDialogButtonBox::Open)) b->setText(kSendLabel);
          }
        },
        Qt::QueuedConnection);
  };
  if (QAbstractItemView* v = entryView(); v && v->selectionModel())
    connect(v->selectionModel(), &QItemSelectionModel::selectionChanged, this, relabel);
  if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
    connect(name, &QLineEdit::textChanged, this, relabel);
  connect(this, &QFileDialog::directoryEntered, this, relabel);
}

QAbstractItemView* FilesAndFoldersDialog::entryView() const {
  const char* name = viewMode() == QFileDialog::Detail ? kEntryViews[1] : kEntryViews[0];
  return findChild<QAbstractItemView*>(QString::fromLatin1(name));
}

QStringList FilesAndFoldersDialog::selectedRows() const {
  QAbstractItemView* v = entryView();
  if (v == nullptr || v->selectionModel() == nullptr) return {};
  auto* fs = qobject_cast<QFileSystemModel*>(v->model());
  if (fs == nullptr) return {};
  QModelIndexList rows = v->selectionModel()->selectedRows(0);
  std::sort(rows.begin(), rows.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  QStringList out;
  for (const QModelIndex& i : rows) out << fs->filePath(i);
  return out;
}

void FilesAndFoldersDialog::accept() {
  // Qt's dialog calls accept() for the button, for Return and for a double-click on a file; its
  // own version would open a selected folder instead of taking it.
  QStringList rows = selectedRows();
  if (rows.isEmpty()) {
    // Nothing selected: what was typed. Existing files are taken; a folder opens and a name that
    // does not exist is reported, as Qt's dialog does it.
    rows = selectedFiles();
    const bool plainFiles =
        !rows.isEmpty() && std::all_of(rows.cbegin(), rows.cend(), [](const QString& p) {
          const QFileInfo info(p);
          return info.exists() && !info.isDir();
        });
    if (!plainFiles) {
      QFileDialog::accept();
      return;
    }
  }
  chosen_ = rows;
  QDialog::done(QDialog::Accepted);
}

namespace FilePicker {

QStringList pickFilesAndFolders() {
  FilesAndFoldersDialog dialog;
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.chosen();
}

}  // namespace FilePicker
