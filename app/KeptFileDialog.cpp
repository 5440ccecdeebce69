#include "KeptFileDialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLineEdit>

QFileDialog& KeptFileDialog(QWidget* pOwner, const QString& strCaption) {
    const QString strName = QStringLiteral("keptFileDialog");
    auto* dlg = pOwner->findChild<QFileDialog*>(strName, Qt::FindDirectChildrenOnly);
    if (!dlg) {
        dlg = new QFileDialog(pOwner, strCaption);
        dlg->setObjectName(strName);
        dlg->setOption(QFileDialog::DontUseNativeDialog);
        return *dlg;
    }
    dlg->setWindowTitle(strCaption);
    dlg->setOptions(QFileDialog::DontUseNativeDialog);
    dlg->setDefaultSuffix(QString());
    // What the last use left must not answer this one: rows still selected in the list would win
    // over the name the user types. The name field goes first, since emptying it selects the
    // folder itself. It takes the focus, as in a new dialog.
    if (auto* edit = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        edit->clear();
        edit->setFocus();
    }
    if (auto* list = dlg->findChild<QAbstractItemView*>(QStringLiteral("listView")))
        list->selectionModel()->clear();
    return *dlg;
}

int ExecKeptFileDialog(QFileDialog& dlg) {
    const int nResult = dlg.exec();
    // The name field's completion list is a window of its own, which a destroyed dialog took with
    // it: left up, it would take the next click in the main window.
    if (auto* edit = dlg.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        if (QCompleter* completer = edit->completer(); completer && completer->popup())
            completer->popup()->hide();
    QWidget* pOwner = dlg.parentWidget() ? dlg.parentWidget()->window() : nullptr;
    if (pOwner && QApplication::activeWindow() == &dlg) {
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
        QApplication::setActiveWindow(pOwner);
#endif
        pOwner->activateWindow();
    }
    return nResult;
}
