/*
 * Draws a push button as link text and opens its address when it is clicked. The constructor takes
 * a font from the application; the first paint normally replaces it with the parent's, and later
 * paints reuse that. Hover and visited changes only set a flag and ask for a repaint, where OnDraw
 * picks colour and font from the flags. Mouse and keyboard both end in the clicked signal, which
 * runs FollowLink.
 */
#include "Hyperlink.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFontInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QUrl>

namespace {

constexpr int kMargin = 6;
constexpr int kMaxFaceName = 31;

} // namespace

CHyperlink::CHyperlink(QWidget* pParent)
    : QPushButton(pParent), m_clrNormal(palette().color(QPalette::Link)),
      m_clrHover(palette().color(QPalette::Link).darker(130)),
      m_clrVisited(palette().color(QPalette::LinkVisited)) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    // Otherwise the link would become its dialog's default button on taking focus.
    setAutoDefault(false);
    setAttribute(Qt::WA_Hover);
    const QFont interfaceFont = QApplication::font();
    CreateLinkFont(interfaceFont.family(), QFontInfo(interfaceFont).pixelSize(),
                   interfaceFont.bold(), interfaceFont.italic());
    connect(this, &QPushButton::clicked, this, &CHyperlink::FollowLink);
}

void CHyperlink::CreateLinkFont(const QString& faceName, int nHeight, bool bBold, bool bItalic) {
    QFont font(faceName.left(kMaxFaceName));
    if (nHeight > 0) font.setPixelSize(nHeight);
    font.setWeight(bBold ? QFont::Bold : QFont::Normal);
    font.setItalic(bItalic);
    m_font = font;
    // The underlined copy is now out of date; OnDraw rebuilds it when it next needs it.
    m_bUnderlineReady = false;
    // OnDraw sets m_pParent, so the constructor's call asks for no repaint.
    if (m_pParent) update();
}

void CHyperlink::CreateUnderlineFont() {
    m_fontUnderline = m_font;
    m_fontUnderline.setUnderline(true);
    m_bUnderlineReady = true;
    if (m_pParent) update();
}

void CHyperlink::OnDraw(QPainter& painter, const QRect& rect) {
    m_pParent = parentWidget();
    // A font set before the first paint gives way to the parent's unless m_bUseParentFont is
    // false; one set later stays.
    if (!m_bFontReady) {
        if (m_bUseParentFont && m_pParent) {
            const QFont parentFont = m_pParent->font();
            CreateLinkFont(parentFont.family(), QFontInfo(parentFont).pixelSize(),
                           parentFont.weight() > QFont::Normal, parentFont.italic());
        }
        m_bFontReady = true;
    }
    if ((m_bHover || m_bAlwaysUnderline) && !m_bUnderlineReady) CreateUnderlineFont();
    painter.setFont(m_bHover || m_bAlwaysUnderline ? m_fontUnderline : m_font);
    painter.setPen(m_bHover ? m_clrHover : (m_bVisited ? m_clrVisited : m_clrNormal));
    if (m_bMultiline) {
        painter.drawText(rect, Qt::TextWordWrap | Qt::AlignTop | m_nAlignStyle, text());
        return;
    }
    const QString shown =
        painter.fontMetrics().elidedText(text(), Qt::ElideRight, rect.width(), Qt::TextSingleLine);
    painter.drawText(rect, Qt::TextSingleLine | Qt::AlignVCenter | m_nAlignStyle, shown);
}

void CHyperlink::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    OnDraw(painter, rect().adjusted(1, 1, -1, -1));
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

QSize CHyperlink::SizeToContent(bool bVCenter, bool bHCenter) {
    const QFontMetrics metrics(m_font);
    const QSize size(metrics.horizontalAdvance(text()) + 2 * kMargin,
                     metrics.height() + 2 * kMargin);
    QRect old = geometry();
    QRect fitted(old.topLeft(), size);
    // With left 10, width 100 and text 60 wide, the new width is 72 and left becomes 10 + 28 / 2 =
    // 24. Longer text makes the offset negative, so the control grows to both sides.
    if (bHCenter) fitted.moveLeft(old.left() + (old.width() - size.width()) / 2);
    if (bVCenter) fitted.moveTop(old.top() + (old.height() - size.height()) / 2);
    setGeometry(fitted);
    return size;
}

QSize CHyperlink::sizeHint() const {
    const QFontMetrics metrics(m_font);
    return {metrics.horizontalAdvance(text()) + 2 * kMargin, metrics.height() + 2 * kMargin};
}

void CHyperlink::FollowLink() {
    QDesktopServices::openUrl(QUrl::fromUserInput(m_strURL));
    // Set whether or not the desktop could open the address.
    m_bVisited = true;
    update();
}

void CHyperlink::keyPressEvent(QKeyEvent* event) {
    // The space bar follows the link as Enter does, at once.
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A held key repeats, but opens the address once. The accepted event goes no further, so
        // Enter does not also press the dialog's default button.
        if (!event->isAutoRepeat()) click();
        event->accept();
        return;
    default:
        QPushButton::keyPressEvent(event);
    }
}

void CHyperlink::keyReleaseEvent(QKeyEvent* event) {
    // QPushButton clicks on the release of the space bar; here the press has already clicked.
    if (event->key() == Qt::Key_Space) {
        event->accept();
        return;
    }
    QPushButton::keyReleaseEvent(event);
}

void CHyperlink::enterEvent(QEnterEvent* event) {
    m_bHover = true;
    update();
    QPushButton::enterEvent(event);
}

void CHyperlink::leaveEvent(QEvent* event) {
    m_bHover = false;
    update();
    QPushButton::leaveEvent(event);
}
