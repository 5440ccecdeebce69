// Marks over a horizontal slider at values of its range: the ends of a loop over the position
// slider. The marks sit where the thumb's middle stands at those values, so that the thumb
// meets a mark when the song reaches it. They take no input: clicks go to the slider.
#pragma once

#include <QWidget>

#include <optional>

class QSlider;

class SliderMarks : public QWidget {
    Q_OBJECT
public:
    // A child of the slider, covering it.
    explicit SliderMarks(QSlider* pSlider);

    // Either mark may be missing; with both, the stretch between them is tinted.
    void SetMarks(std::optional<int> nStart, std::optional<int> nEnd);
    std::optional<int> Start() const { return m_nStart; }
    std::optional<int> End() const { return m_nEnd; }
    // Where, in the slider's coordinates, the thumb's middle stands at nValue.
    int MarkX(int nValue) const;

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;
    void paintEvent(QPaintEvent* pEvent) override;

private:
    QSlider* m_pSlider;
    std::optional<int> m_nStart;
    std::optional<int> m_nEnd;
};
