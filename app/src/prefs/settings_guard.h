// The settings file is read by Qt, and a value of the form "@Variant(...)" is handed to
// QDataStream, which trusts the element counts it finds there: a damaged or planted file can make
// it reserve tens of gigabytes and end the process at every start. Before Qt reads the file, the
// shell checks every such value; the only serialized values it writes are the maps of strings in
// "saved_devices", and anything beyond strings, lists and maps makes the file unusable. Such a file is moved
// aside to "<file>.bad" (kept, not deleted) and the shell starts from defaults.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace AppPrefs {

// Whether Qt's INI reader would deserialize nothing from `file` but strings, lists and maps whose
// counts fit the bytes they stand in.
bool settingsFileIsSafe(QByteArrayView file);

// Checks the file at `path` when it changed since the last check (size or time stamp) and moves
// it to `path` + ".bad" when it is not safe; says so on stdout. Safe to call from any thread.
void guardSettingsFile(const QString& path);

}  // namespace AppPrefs
