// The marks over a slider: where they stand, and that the slider under them still takes the
// mouse.
#include "SliderMarks.h"

#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class SliderMarksTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_slider.setRange(0, 1000);
        m_slider.resize(300, 24);
        m_slider.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_slider));
    }
    // Whether a press at x grabs the thumb, the value staying where it is.
    bool PressGrabsTheThumb(int x) {
        const int nValue = m_slider.value();
        const QPoint point(x, m_slider.height() / 2);
        QTest::mousePress(&m_slider, Qt::LeftButton, Qt::NoModifier, point);
        const bool bGrabbed = m_slider.isSliderDown() && m_slider.value() == nValue;
        QTest::mouseRelease(&m_slider, Qt::LeftButton, Qt::NoModifier, point);
        return bGrabbed;
    }

    QSlider m_slider{Qt::Horizontal};
    SliderMarks m_marks{&m_slider};
};

// A mark stands on the thumb when the slider is at the mark's value, and nowhere near it
// otherwise.
TEST_F(SliderMarksTest, AMarkStandsWhereTheThumbIsAtItsValue) {
    for (int nValue : {0, 250, 600, 1000}) {
        m_slider.setValue(nValue);
        EXPECT_TRUE(PressGrabsTheThumb(m_marks.MarkX(nValue))) << nValue;
        const int nFar = nValue < 500 ? 1000 : 0;
        EXPECT_FALSE(PressGrabsTheThumb(m_marks.MarkX(nFar))) << nValue;
    }
    EXPECT_LT(m_marks.MarkX(0), m_marks.MarkX(500));
    EXPECT_LT(m_marks.MarkX(500), m_marks.MarkX(1000));
}

// Shown only with a mark, over the whole slider as it grows, and never in the way of the mouse.
TEST_F(SliderMarksTest, CoverTheSliderWithoutTakingTheMouse) {
    EXPECT_FALSE(m_marks.isVisible());
    m_marks.SetMarks(200, 700);
    EXPECT_TRUE(m_marks.isVisible());
    m_slider.resize(400, 30);
    QTest::qWait(0);
    EXPECT_EQ(m_marks.geometry(), m_slider.rect());
    const QPoint onTheMark(m_marks.MarkX(200), m_slider.height() / 2);
    EXPECT_EQ(m_slider.childAt(onTheMark), nullptr);
    m_slider.setValue(200);
    EXPECT_TRUE(PressGrabsTheThumb(onTheMark.x()));
    m_marks.SetMarks(std::nullopt, std::nullopt);
    EXPECT_FALSE(m_marks.isVisible());
}

} // namespace
