// The information panel: file name, song length and play position, green on black.
#pragma once

#include <QBrush>
#include <QColor>
#include <QString>
#include <QWidget>

#include <cstdint>

class QFontMetrics;
class QLabel;

// The file name cut to nWidth pixels in the middle, with "…", its extension kept whole: "A very
// long na…of a song.mid". A name that fits comes back as it is.
QString ElideFileName(const QString& strName, const QFontMetrics& metrics, int nWidth);

class CPanelDlg : public QWidget {
    Q_OBJECT
public:
    // -1 as a time: no time, an empty text.
    static constexpr uint32_t kNoTime = 0xFFFFFFFFu;
    static constexpr QColor kBackColour{0, 0, 0};
    static constexpr QColor kTextColour{0, 224, 0};

    CPanelDlg();

    // Makes the panel a child of pParent from template 103.
    void Create(QWidget* pParent);

    void SetFileName(const QString& path);
    void SetLength(uint32_t dwMs);
    void SetPosition(uint32_t dwMs);

    QLabel* m_stcFileName = nullptr;
    QLabel* m_stcLength = nullptr;
    QLabel* m_stcPosition = nullptr;
    QBrush m_brBack;
    QString m_strFileName; // whole; the label shows what fits of it

protected:
    void ShowFileName();
    void OnInitDialog();
    void OnSize();
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};
