// The file dialog of a window (open, add, save, export, SoundFont), made once and shown again.
//
// Qt's own file dialog writes its settings file, flushed to the disk, whenever a dialog object is
// destroyed: up to 200 ms on the window's thread after every choice, while a song plays. A dialog
// that is kept writes them only when its owner goes, at the program's end. One per owner keeps
// what the file system model holds to one copy.
#pragma once

#include <QString>

class QFileDialog;
class QWidget;

// The owner's dialog, made on the first call, with this caption. It comes as a new one would:
// nothing selected, the name field empty and in focus, no default suffix. The caller sets the
// modes, filters, folder and suggested name each time.
QFileDialog& KeptFileDialog(QWidget* pOwner, const QString& strCaption);

// exec() of such a dialog. Qt takes a destroyed dialog for the active window no longer, but a
// hidden one it does until the system says otherwise (on some platforms never): the owner's
// window is made active again, so that its keys work as they did before.
int ExecKeptFileDialog(QFileDialog& dlg);
