// The size and place of a window of its own (the playlist, the lyrics, the mixer), kept in the
// program's settings file between runs.
#pragma once

#include <QString>

class QWidget;

// Written on the program's file-writing thread (FileWriteThread::Shared()).
void SaveWindowGeometry(const QWidget& window, const QString& strSettingsFile,
                        const QString& strKey);
// What was saved last, even if it is still being written, without waiting for the disk. Leaves
// the window as it is when nothing was kept yet.
void RestoreWindowGeometry(QWidget& window, const QString& strSettingsFile, const QString& strKey);
