/*
 * Draws loop marks on a transparent child widget laid over the slider. SetMarks stores the values
 * and asks for a repaint; paintEvent turns them into pixels through MarkX each time, so no
 * position is cached that a resize could make stale. An event filter on the slider keeps the
 * overlay the same size as the slider.
 */
#include "SliderMarks.h"

#include <QEvent>
#include <QPainter>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

namespace {

// The slider's own style option, as it paints itself with it: the thumb's place depends on the
// style, the range and the direction.
QStyleOptionSlider OptionOf(const QSlider& slider) {
    QStyleOptionSlider option;
    option.initFrom(&slider);
    option.orientation = slider.orientation();
    option.minimum = slider.minimum();
    option.maximum = slider.maximum();
    option.sliderPosition = slider.sliderPosition();
    option.sliderValue = slider.value();
    option.singleStep = slider.singleStep();
    option.pageStep = slider.pageStep();
    option.tickPosition = slider.tickPosition();
    option.tickInterval = slider.tickInterval();
    option.upsideDown =
        slider.invertedAppearance() != (slider.layoutDirection() == Qt::RightToLeft);
    option.subControls = QStyle::SC_None;
    option.activeSubControls = QStyle::SC_None;
    return option;
}

} // namespace

SliderMarks::SliderMarks(QSlider* pSlider) : QWidget(pSlider), m_pSlider(pSlider) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(pSlider->rect());
    pSlider->installEventFilter(this);
    hide(); // until there is a mark
}

void SliderMarks::SetMarks(std::optional<int> nStart, std::optional<int> nEnd) {
    m_nStart = nStart;
    m_nEnd = nEnd;
    // Presence counts here, not the value: a mark at 0 still shows the overlay.
    setVisible(nStart || nEnd);
    raise();
    update();
}

int SliderMarks::MarkX(int nValue) const {
    // Where the style itself would draw the thumb at that value.
    QStyleOptionSlider option = OptionOf(*m_pSlider);
    // Only this copy of the option changes, so the real thumb stays where it is while the style
    // measures.
    option.sliderPosition = nValue;
    option.sliderValue = nValue;
    return m_pSlider->style()
        ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, m_pSlider)
        .center()
        .x();
}

bool SliderMarks::eventFilter(QObject* pWatched, QEvent* pEvent) {
    // The event is only observed; the base class returns false, so the slider still handles its
    // own resize.
    if (pWatched == m_pSlider && pEvent->type() == QEvent::Resize) setGeometry(m_pSlider->rect());
    return QWidget::eventFilter(pWatched, pEvent);
}

void SliderMarks::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor mark = palette().color(QPalette::Highlight);
    if (m_nStart && m_nEnd) {
        QColor band = mark;
        band.setAlpha(60);
        const int nLeft = MarkX(*m_nStart);
        painter.fillRect(QRect(nLeft, 0, MarkX(*m_nEnd) - nLeft, height()), band);
    }
    // Two pixels wide, ending on the thumb's middle: a MarkX of 50 fills columns 49 and 50.
    for (const std::optional<int>& nValue : {m_nStart, m_nEnd})
        if (nValue) painter.fillRect(QRect(MarkX(*nValue) - 1, 0, 2, height()), mark);
}
