#include "windows/file_picker.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QPushButton>

namespace FilePicker {

QStringList pickFilesAndFolders() {
  // The platform dialogs choose either files or one folder. Qt's own dialog lists both; its
  // views are switched to multiple selection and its confirm button takes whatever is selected,
  // folders included, instead of opening a selected folder.
  QFileDialog dialog(nullptr, QStringLiteral("选择要发送的文件或文件夹（可多选）"),
                     QDir::homePath());
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setLabelText(QFileDialog::Accept, QStringLiteral("发送"));
  QStringList chosen;
  const auto views = dialog.findChildren<QAbstractItemView*>();
  for (QAbstractItemView* v : views) v->setSelectionMode(QAbstractItemView::ExtendedSelection);
  auto* box = dialog.findChild<QDialogButtonBox*>();
  QPushButton* accept = box ? box->button(QDialogButtonBox::Open) : nullptr;
  if (accept) {
    accept->disconnect();
    QObject::connect(accept, &QPushButton::clicked, &dialog, [&] {
      for (QAbstractItemView* v : views) {
        if (!v->isVisible() || !v->selectionModel()) continue;
        auto* fs = qobject_cast<QFileSystemModel*>(v->model());
        if (!fs) continue;
        for (const QModelIndex& i : v->selectionModel()->selectedRows(0)) chosen << fs->filePath(i);
      }
      // A typed name with nothing selected: what the dialog itself resolves.
      if (chosen.isEmpty()) chosen = dialog.selectedFiles();
      // QDialog's public done(); the file dialog's own accept would open a selected folder.
      static_cast<QDialog&>(dialog).done(QDialog::Accepted);
    });
  }
  if (dialog.exec() != QDialog::Accepted) return {};
  if (!accept) chosen = dialog.selectedFiles();
  return chosen;
}

}  // namespace FilePicker
