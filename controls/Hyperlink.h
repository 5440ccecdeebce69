// A push button drawn as a web link that opens its address with the desktop's handler.
#pragma once

#include <QColor>
#include <QFont>
#include <QPushButton>
#include <QString>

class CHyperlink : public QPushButton {
    Q_OBJECT
public:
    explicit CHyperlink(QWidget* pParent = nullptr);

    void SetURL(const QString& url) { m_strURL = url; }
    const QString& GetURL() const { return m_strURL; }

    // Resizes the control to its text plus 6 pixels on each side; with a centring flag the new
    // rectangle is centred on the old one along that axis.
    QSize SizeToContent(bool bVCenter = false, bool bHCenter = false);

    void CreateLinkFont(const QString& faceName, int nHeight, bool bBold, bool bItalic);
    void CreateUnderlineFont();

    QWidget* m_pParent = nullptr;
    QFont m_font;
    QFont m_fontUnderline;
    bool m_bFontReady = false;
    bool m_bUnderlineReady = false;
    bool m_bUseParentFont = true;
    // The desktop's link colours until the owner sets its own.
    QColor m_clrNormal;
    QColor m_clrHover;
    QColor m_clrVisited;

    bool m_bAlwaysUnderline = true;
    bool m_bMultiline = false;
    bool m_bVisited = false;
    bool m_bHover = false;
    Qt::Alignment m_nAlignStyle = Qt::AlignLeft;

protected:
    void OnDraw(QPainter& painter, const QRect& rect);
    void FollowLink();

    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    QSize sizeHint() const override;

private:
    QString m_strURL;
};
