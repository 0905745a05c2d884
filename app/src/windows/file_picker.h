// The chooser of "发送文件…" and the session toolbar's "发文件": files and folders, several at
// once, in one dialog. GUI thread.
#pragma once

#include <QFileDialog>
#include <QStringList>

class QAbstractItemView;

// Qt's own file dialog (a platform dialog chooses either files or one folder) with its views
// allowing several rows. Every way of confirming takes what is selected, folders included: the
// "发送" button, Return, and a double-click on a file. A double-click on a folder opens it, as does
// a folder name typed with nothing selected.
class FilesAndFoldersDialog : public QFileDialog {
  Q_OBJECT
 public:
  explicit FilesAndFoldersDialog(QWidget* parent = nullptr);

  // The confirmed paths, in the order the view lists them; empty until accepted.
  QStringList chosen() const { return chosen_; }
  // The view the dialog shows its entries in (list or detail view, whichever is current).
  QAbstractItemView* entryView() const;

  void accept() override;

 private:
  QStringList selectedRows() const;

  QStringList chosen_;
};

namespace FilePicker {
// Shows the dialog (not attached to a window) and returns the chosen paths; empty when cancelled.
QStringList pickFilesAndFolders();
}  // namespace FilePicker
