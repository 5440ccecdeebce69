#include "WindowGeometry.h"

#include <QByteArray>
#include <QSettings>
#include <QWidget>

void SaveWindowGeometry(const QWidget& window, const QString& strSettingsFile,
                        const QString& strKey) {
    QSettings settings(strSettingsFile, QSettings::IniFormat);
    settings.setValue(strKey, window.saveGeometry());
    settings.sync();
}

void RestoreWindowGeometry(QWidget& window, const QString& strSettingsFile, const QString& strKey) {
    const QSettings settings(strSettingsFile, QSettings::IniFormat);
    const QByteArray geometry = settings.value(strKey).toByteArray();
    if (!geometry.isEmpty()) window.restoreGeometry(geometry);
}
