// The chooser of "发送文件…": files and folders, several at once, in one dialog. GUI thread.
#pragma once

#include <QStringList>

namespace FilePicker {
// Shows the dialog (not attached to a window) and returns the chosen paths in the order shown;
// empty when cancelled.
QStringList pickFilesAndFolders();
}  // namespace FilePicker
