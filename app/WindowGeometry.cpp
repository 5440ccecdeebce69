#include "WindowGeometry.h"

#include "FileWriteThread.h"

#include <QByteArray>
#include <QSettings>
#include <QWidget>

#include <map>
#include <utility>

namespace {
// What this run saved, by file and key, as it goes to the writer. A window reopened while its
// place is still being written (the disk busy with the queue file, say) finds it here instead of
// waiting for the disk. Both functions run on the window's thread.
std::map<std::pair<QString, QString>, QByteArray>& SavedThisRun() {
    static std::map<std::pair<QString, QString>, QByteArray> s_saved;
    return s_saved;
}
} // namespace

void SaveWindowGeometry(const QWidget& window, const QString& strSettingsFile,
                        const QString& strKey) {
    const QByteArray geometry = window.saveGeometry();
    SavedThisRun()[{strSettingsFile, strKey}] = geometry;
    // A window that closes never waits for the disk.
    FileWriteThread::Shared().Post([strSettingsFile, strKey, geometry] {
        QSettings settings(strSettingsFile, QSettings::IniFormat);
        settings.setValue(strKey, geometry);
        settings.sync();
    });
}

void RestoreWindowGeometry(QWidget& window, const QString& strSettingsFile, const QString& strKey) {
    QByteArray geometry;
    if (const auto it = SavedThisRun().find({strSettingsFile, strKey}); it != SavedThisRun().end())
        geometry = it->second;
    else // from an earlier run: the writer may be at the file, which it replaces whole
        geometry = QSettings(strSettingsFile, QSettings::IniFormat).value(strKey).toByteArray();
    if (!geometry.isEmpty()) window.restoreGeometry(geometry);
}
