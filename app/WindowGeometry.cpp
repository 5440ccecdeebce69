#include "WindowGeometry.h"

#include "FileWriteThread.h"

#include <QByteArray>
#include <QSettings>
#include <QWidget>

void SaveWindowGeometry(const QWidget& window, const QString& strSettingsFile,
                        const QString& strKey) {
    // A window that closes never waits for the disk.
    FileWriteThread::Shared().Post([strSettingsFile, strKey, geometry = window.saveGeometry()] {
        QSettings settings(strSettingsFile, QSettings::IniFormat);
        settings.setValue(strKey, geometry);
        settings.sync();
    });
}

void RestoreWindowGeometry(QWidget& window, const QString& strSettingsFile, const QString& strKey) {
    FileWriteThread::Shared().WaitIdle();
    const QSettings settings(strSettingsFile, QSettings::IniFormat);
    const QByteArray geometry = settings.value(strKey).toByteArray();
    if (!geometry.isEmpty()) window.restoreGeometry(geometry);
}
