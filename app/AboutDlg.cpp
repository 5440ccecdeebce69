/*
 * Builds its controls from the IDD_ABOUTBOX template, then lets the OK button, where there is one,
 * accept the dialog.
 */
#include "AboutDlg.h"

#include "DlgTemplate.h"
#include "Resource.h"

#include <QPushButton>

CAboutDlg::CAboutDlg(QWidget* pParent) : QDialog(pParent) {
    CreateFromTemplate(this, *FindDlgTemplate(IDD_ABOUTBOX));
    if (auto* ok = GetDlgItemAs<QPushButton>(this, IDOK))
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
