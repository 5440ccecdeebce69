#include "PanelDlg.h"

#include "DlgTemplate.h"
#include "PanelText.h"
#include "Resource.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>

namespace {

// Longer, or with a space, the part after the last dot is more likely words than a type.
constexpr qsizetype kMaxExtensionLength = 8;

// ".mid" of "Song.mid"; empty when the name has no extension to keep.
QString ExtensionOf(const QString& strName) {
    const qsizetype nDot = strName.lastIndexOf(QLatin1Char('.'));
    if (nDot <= 0 || nDot == strName.size() - 1) return {};
    const QString strExtension = strName.mid(nDot);
    if (strExtension.size() > kMaxExtensionLength || strExtension.contains(QLatin1Char(' ')))
        return {};
    return strExtension;
}

QString TimeText(uint32_t dwMs) {
    return dwMs == CPanelDlg::kNoTime ? QString() : QString::fromStdString(FormatTime(dwMs));
}

} // namespace

QString ElideFileName(const QString& strName, const QFontMetrics& metrics, int nWidth) {
    if (metrics.horizontalAdvance(strName) <= nWidth) return strName;
    const QString strExtension = ExtensionOf(strName);
    if (!strExtension.isEmpty()) {
        const QString strStem = strName.left(strName.size() - strExtension.size());
        // The parts are measured apart; kerning across the seam can cost a pixel or two more.
        for (int nStemWidth = nWidth - metrics.horizontalAdvance(strExtension); nStemWidth > 0;
             nStemWidth -= 2) {
            const QString strElided = metrics.elidedText(strStem, Qt::ElideMiddle, nStemWidth);
            // Nothing of the name left but the ellipsis tells too little: cut the whole then.
            if (strElided.size() < 2) break;
            const QString strShown = strElided + strExtension;
            if (metrics.horizontalAdvance(strShown) <= nWidth) return strShown;
        }
    }
    return metrics.elidedText(strName, Qt::ElideMiddle, nWidth);
}

CPanelDlg::CPanelDlg() = default;

void CPanelDlg::Create(QWidget* pParent) {
    setParent(pParent);
    CreateFromTemplate(this, *FindDlgTemplate(IDD_PANEL));
    m_stcFileName = GetDlgItemAs<QLabel>(this, IDC_FILE_NAME);
    m_stcLength = GetDlgItemAs<QLabel>(this, IDC_LENGTH);
    m_stcPosition = GetDlgItemAs<QLabel>(this, IDC_POSITION_TEXT);
    OnInitDialog();
}

void CPanelDlg::OnInitDialog() {
    m_brBack = QBrush(kBackColour);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, kTextColour);
    for (QLabel* text : {m_stcFileName, m_stcLength, m_stcPosition}) {
        // The texts draw on the panel's own black, with no background of their own.
        text->setAutoFillBackground(false);
        text->setPalette(palette);
        text->setText(QString());
    }
    OnSize();
}

void CPanelDlg::SetFileName(const QString& path) {
    m_strFileName = QString::fromStdString(FileNameFromPath(path.toStdString()));
    ShowFileName();
}

void CPanelDlg::ShowFileName() {
    const QString strShown = ElideFileName(m_strFileName, m_stcFileName->fontMetrics(),
                                           m_stcFileName->contentsRect().width());
    m_stcFileName->setText(strShown);
    // The whole name stays a hover away.
    m_stcFileName->setToolTip(strShown == m_strFileName ? QString() : m_strFileName);
}

void CPanelDlg::SetLength(uint32_t dwMs) {
    m_stcLength->setText(TimeText(dwMs));
}

void CPanelDlg::SetPosition(uint32_t dwMs) {
    m_stcPosition->setText(TimeText(dwMs));
}

void CPanelDlg::OnSize() {
    if (!m_stcFileName || !m_stcLength || !m_stcPosition) return;
    const int clientWidth = width();
    QRect name = m_stcFileName->geometry();
    name.setWidth(clientWidth - 2 * name.left());
    m_stcFileName->setGeometry(name);
    ShowFileName();
    QRect position = m_stcPosition->geometry();
    position.moveRight(clientWidth - m_stcLength->geometry().left() - 1);
    m_stcPosition->setGeometry(position);
}

void CPanelDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), m_brBack);
}

void CPanelDlg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    OnSize();
}
