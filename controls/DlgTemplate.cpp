#include "DlgTemplate.h"

#include "Hyperlink.h"
#include "Resource.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include <algorithm>
#include <cmath>

namespace {

constexpr char kCtrlIdProperty[] = "dlgCtrlId";

// Base units of the 8-point dialog font at 96 dots per inch, which the templates were made for.
constexpr double kClassicUnitX = 6.0;
constexpr double kClassicUnitY = 13.0;

// Rounds du * unit / 4 (or / 8) to the nearest pixel, halves away from zero.
int MulDiv(int nNumber, int nNumerator, int nDenominator) {
    const long long product = static_cast<long long>(nNumber) * nNumerator;
    const long long half = nDenominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / nDenominator
                                         : -((-product + half) / nDenominator));
}

Qt::Alignment TextAlignment(uint32_t dwStyle) {
    if (dwStyle & kAlignCentre) return Qt::AlignHCenter;
    if (dwStyle & kAlignRight) return Qt::AlignRight;
    return Qt::AlignLeft;
}

QWidget* CreateItem(QWidget* pDlg, const DlgItemTemplate& item) {
    const QString text = item.pszText ? QString::fromUtf8(item.pszText) : QString();
    switch (item.kind) {
    case DlgItemKind::PushButton:
    case DlgItemKind::DefPushButton: {
        auto* button = new QPushButton(text, pDlg);
        // A focused push button takes Enter, as in every dialog.
        button->setAutoDefault(true);
        button->setDefault(item.kind == DlgItemKind::DefPushButton);
        return button;
    }
    case DlgItemKind::Trackbar: {
        auto* slider = new QSlider(item.dwStyle & kVertical ? Qt::Vertical : Qt::Horizontal, pDlg);
        if (item.dwStyle & kTicksBoth)
            slider->setTickPosition(QSlider::TicksBothSides);
        else if (!(item.dwStyle & kNoTicks))
            slider->setTickPosition(slider->orientation() == Qt::Vertical ? QSlider::TicksRight
                                                                          : QSlider::TicksBelow);
        // A new trackbar has the range 0..0 until its owner sets one.
        slider->setRange(0, 0);
        return slider;
    }
    case DlgItemKind::ComboBox: {
        auto* combo = new QComboBox(pDlg);
        combo->setEditable(false);
        combo->setInsertPolicy(QComboBox::NoInsert);
        return combo;
    }
    case DlgItemKind::CheckBox:
        return new QCheckBox(text, pDlg);
    case DlgItemKind::StaticText: {
        auto* label = new QLabel(text, pDlg);
        label->setAlignment(TextAlignment(item.dwStyle) | Qt::AlignTop);
        label->setTextFormat(Qt::PlainText);
        return label;
    }
    case DlgItemKind::Frame: {
        auto* frame = new QFrame(pDlg);
        frame->setFrameShape(QFrame::NoFrame);
        return frame;
    }
    case DlgItemKind::EtchedLine: {
        auto* line = new QFrame(pDlg);
        line->setFrameShape(item.cx >= item.cy ? QFrame::HLine : QFrame::VLine);
        line->setFrameShadow(QFrame::Sunken);
        return line;
    }
    case DlgItemKind::Edit: {
        auto* edit = new QLineEdit(text, pDlg);
        edit->setReadOnly(item.dwStyle & kReadOnly);
        edit->setAlignment(TextAlignment(item.dwStyle) | Qt::AlignVCenter);
        edit->setFrame(item.dwStyle & kSunken);
        return edit;
    }
    case DlgItemKind::Link: {
        auto* link = new CHyperlink(pDlg);
        link->setText(text);
        link->SetURL(text);
        return link;
    }
    case DlgItemKind::Icon: {
        // The picture comes once the box has its size (CreateFromTemplate).
        auto* label = new QLabel(pDlg);
        label->setAlignment(Qt::AlignCenter);
        return label;
    }
    }
    return nullptr;
}

} // namespace

QFont DialogFont() {
    static const QFont font = [] {
        const QString family = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        QFont best(family);
        double bestDistance = 1e9;
        for (int px = 8; px <= 24; ++px) {
            QFont candidate(family);
            candidate.setPixelSize(px);
            const DlgBaseUnits units = GetDialogBaseUnits(candidate);
            const double distance = std::abs(units.cx - kClassicUnitX) / kClassicUnitX +
                                    std::abs(units.cy - kClassicUnitY) / kClassicUnitY;
            if (distance <= bestDistance) {
                bestDistance = distance;
                best = candidate;
            }
        }
        return best;
    }();
    return font;
}

DlgBaseUnits GetDialogBaseUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // A text box draws its baseline at the ascent. Below it the font's rounded descent can fall
    // short of what underscores and descenders really cover, so the unit reaches down to the
    // lowest ink of any printable character: a box 8 units high holds a whole line.
    QString printable;
    for (char16_t c = u' ' + 1; c < 0x7F; ++c)
        printable += QChar(c);
    const int inkBelow = metrics.tightBoundingRect(printable).bottom() + 1;
    return {(width / 26 + 1) / 2, metrics.ascent() + std::max(metrics.descent(), inkBelow)};
}

QRect MapDialogRect(const DlgBaseUnits& units, int x, int y, int cx, int cy) {
    return {MulDiv(x, units.cx, 4), MulDiv(y, units.cy, 8), MulDiv(cx, units.cx, 4),
            MulDiv(cy, units.cy, 8)};
}

void SetDlgCtrlID(QWidget* pWnd, int nId) {
    pWnd->setProperty(kCtrlIdProperty, nId);
}

int GetDlgCtrlID(const QWidget* pWnd) {
    return pWnd->property(kCtrlIdProperty).toInt();
}

QWidget* GetDlgItem(const QWidget* pDlg, int nId) {
    if (!pDlg || nId == IDC_STATIC) return nullptr;
    const auto children = pDlg->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children)
        if (GetDlgCtrlID(child) == nId) return child;
    return nullptr;
}

void CreateFromTemplate(QWidget* pDlg, const DlgTemplate& tmpl) {
    const QFont font = DialogFont();
    pDlg->setFont(font);
    const DlgBaseUnits units = GetDialogBaseUnits(font);
    const QRect client = MapDialogRect(units, 0, 0, tmpl.cx, tmpl.cy);
    if (tmpl.dwStyle & kDlgChild) {
        pDlg->resize(client.size());
    } else {
        pDlg->setWindowTitle(QString::fromUtf8(tmpl.pszCaption));
        // Fixed size: neither resizable nor maximisable.
        pDlg->setFixedSize(client.size());
        Qt::WindowFlags flags = Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        flags |= (tmpl.dwStyle & kDlgAppWindow) ? Qt::Window : Qt::Dialog;
        if (tmpl.dwStyle & kDlgMinimizeBox) flags |= Qt::WindowMinimizeButtonHint;
        pDlg->setWindowFlags(flags);
    }
    for (const DlgItemTemplate& item : tmpl.items) {
        QWidget* pCtrl = CreateItem(pDlg, item);
        SetDlgCtrlID(pCtrl, item.nId);
        QRect rect = MapDialogRect(units, item.x, item.y, item.cx, item.cy);
        // A drop-down list's height in the template includes its list; closed, it is as high
        // as its font needs.
        if (item.kind == DlgItemKind::ComboBox) rect.setHeight(pCtrl->sizeHint().height());
        // Lines that meet in the template meet on the screen: a line's far end is rounded as
        // an edge, so that rounding its length cannot make it cross the line it runs into.
        if (item.kind == DlgItemKind::EtchedLine) {
            const QRect end = MapDialogRect(units, item.x + item.cx, item.y + item.cy, 0, 0);
            if (item.cx >= item.cy)
                rect.setWidth(end.x() - rect.x());
            else
                rect.setHeight(end.y() - rect.y());
        }
        pCtrl->setGeometry(rect);
        // The icon is drawn at the size of its box, which the dialog font decides, so that
        // none of it is cut off.
        if (item.kind == DlgItemKind::Icon) {
            const int extent = std::min(rect.width(), rect.height());
            static_cast<QLabel*>(pCtrl)->setPixmap(
                LoadIconResource(item.nResource).pixmap(QSize(extent, extent)));
        }
        const bool tabStop = item.dwStyle & kTabStop;
        if (!tabStop)
            pCtrl->setFocusPolicy(Qt::NoFocus);
        else if (pCtrl->focusPolicy() == Qt::NoFocus)
            pCtrl->setFocusPolicy(Qt::StrongFocus);
        pCtrl->setVisible(!(item.dwStyle & kHidden));
    }
}

QIcon LoadIconResource(int nId) {
    if (nId != IDR_MAINFRAME) return {};
    return QIcon(QStringLiteral(":/tonvelo/tonvelo.svg"));
}
