#include "PanelDlg.h"

#include "DlgTemplate.h"
#include "PanelText.h"
#include "Resource.h"

#include <QLabel>
#include <QPainter>

namespace {

QString TimeText(uint32_t dwMs) {
    return dwMs == CPanelDlg::kNoTime ? QString() : QString::fromStdString(FormatTime(dwMs));
}

} // namespace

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
    m_stcFileName->setText(QString::fromStdString(FileNameFromPath(path.toStdString())));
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
