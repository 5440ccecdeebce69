// Dialog templates made into Qt widgets: the dialog font, dialog units, and controls that
// code and tests find by their numeric id, as in the templates.
#pragma once

#include "Templates.h"

#include <QFont>
#include <QIcon>
#include <QRect>
#include <QWidget>

// Pixels per 4 horizontal and per 8 vertical dialog units.
struct DlgBaseUnits {
    int cx;
    int cy;
};

// The font of every dialog: the desktop's default sans font at the pixel size whose base units
// come nearest to those of the classic 8-point dialog font (6 x 13 pixels).
QFont DialogFont();

// Horizontal unit: average width of the letters A-Z and a-z; vertical unit: the font's ascent
// and the depth that its lowest-reaching character really draws below the baseline.
DlgBaseUnits GetDialogBaseUnits(const QFont& font);

// Each of x, y, cx and cy converted on its own, rounded to the nearest pixel.
QRect MapDialogRect(const DlgBaseUnits& units, int x, int y, int cx, int cy);

void SetDlgCtrlID(QWidget* pWnd, int nId);
// The control's id, or 0 when it has none.
int GetDlgCtrlID(const QWidget* pWnd);
// The direct child of pDlg with that id, or null.
QWidget* GetDlgItem(const QWidget* pDlg, int nId);

template <class T> T* GetDlgItemAs(const QWidget* pDlg, int nId) {
    return qobject_cast<T*>(GetDlgItem(pDlg, nId));
}

// Gives pDlg the template's font and fixed client size and creates its controls in template
// order, which is also the tab order. A template without a caption makes a child panel.
void CreateFromTemplate(QWidget* pDlg, const DlgTemplate& tmpl);

// The icon with that resource id (the application icon is IDR_MAINFRAME), or a null icon.
QIcon LoadIconResource(int nId);
