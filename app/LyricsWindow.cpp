/*
 * Shows a song's title, the line being sung and the next line, scaled to the window. SetSong and
 * SetPosition take a frame from m_text and pass it to ShowFrame, which stores it, has Place work
 * out fonts, elided texts and rectangles, and asks for a repaint; paintEvent only draws what
 * m_placement holds. A resize runs Place again for the same frame. The window's geometry is read
 * back at the first show and saved when the program hides the window or destroys it while visible.
 */
#include "LyricsWindow.h"

#include "WindowGeometry.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QSettings>
#include <QShowEvent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// A display like the information panel's: light text on black, what is sung in its green.
const QColor kBackground(0, 0, 0);
const QColor kTitleColor(0, 160, 0);
const QColor kSungColor(0, 224, 0);
const QColor kUnsungColor(232, 232, 232);
const QColor kNextColor(120, 120, 120);

// Sizes of the title and the next line against the current line's.
constexpr double kTitleScale = 0.45;
constexpr double kNextScale = 0.7;
constexpr int kMinSmallPixels = 10;
// The heights of title, line and next line with the room between them, in current lines.
constexpr double kLinesInHeight = 3.0;

QString GeometryKey() {
    return QString::fromLatin1(LyricsWindow::kSection) + QLatin1Char('/') +
           QLatin1String(LyricsWindow::kGeometryKey);
}

// The program's own INI file, where the playlist window keeps its place too.
QString ProgramSettingsFile() {
    // This QSettings object exists only to learn the path of the INI file. The organization and
    // application names must be set before a window is made with this default, since the path is
    // built from them.
    return QSettings(QSettings::IniFormat, QSettings::UserScope,
                     QCoreApplication::organizationName(), QCoreApplication::applicationName())
        .fileName();
}

// Qt refuses a pixel size of zero or less, hence the floor of 1.
QFont FontOfPixels(const QFont& base, int pixels) {
    QFont font(base);
    font.setPixelSize(std::max(1, pixels));
    return font;
}

// A 100 pixel line gives a 45 pixel title and a 70 pixel next line. At the 14 pixel minimum both
// results, 6 and 10, end up as 10.
int Scaled(int pixels, double scale) {
    return std::max(kMinSmallPixels, int(std::lround(pixels * scale)));
}

} // namespace

LyricsWindow::LyricsWindow(QWidget* parent) : LyricsWindow(parent, ProgramSettingsFile()) {}

LyricsWindow::LyricsWindow(QWidget* parent, QString settingsFile)
    : QDialog(parent, Qt::Window), m_strSettingsFile(std::move(settingsFile)) {
    setWindowTitle(QStringLiteral("Lyrics"));
    setModal(false);
    setSizeGripEnabled(true);
    // Everything is painted here; nothing needs the background cleared first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(160, 90);
    resize(640, 240);
    // A hidden widget gets its resize event only when it is shown, so the first placement is made
    // here, from the still empty text.
    ShowFrame(m_text.FrameAt(0));
}

// When the base class destructor runs, this class's hideEvent can no longer be reached, so a
// window still on screen has to be saved here.
LyricsWindow::~LyricsWindow() {
    // The main window deletes its children without hiding them first.
    if (isVisible()) SaveGeometry();
}

void LyricsWindow::SetSong(const MidiFile* pFile) {
    m_text = pFile ? LyricsText(*pFile) : LyricsText();
    // Shown without the comparison in SetPosition: another song can stand at the same line and
    // sung count and still have other texts.
    ShowFrame(m_text.FrameAt(0));
}

void LyricsWindow::SetPosition(std::uint32_t ms) {
    const LyricsPosition position = m_text.At(ms);
    const LyricsPosition& shown = m_frame.position;
    // Both values are needed, since two different lines can have the same amount sung.
    if (position.nLine == shown.nLine && position.nSung == shown.nSung) return;
    ShowFrame(m_text.Frame(position));
}

void LyricsWindow::ShowFrame(LyricsFrame frame) {
    m_frame = std::move(frame);
    Place();
    update();
}

// Fills a fresh placement and moves it into m_placement at the end, so a title or next line of the
// previous frame does not linger when this frame has none.
void LyricsWindow::Place() {
    LyricsPlacement placement;
    const QRectF client(rect());
    // A 640 by 240 window has a margin of 240 / 24 = 10, leaving 620 by 220, and the height then
    // allows 220 / 3 = 73 pixels for the line.
    const double margin = std::max(6.0, std::min(client.width(), client.height()) / 24.0);
    const QRectF area = client.adjusted(margin, margin, -margin, -margin);
    const double width = std::max(1.0, area.width());
    // The height decides how large the line may be, the longer line's width how large it is.
    int pixels = std::clamp(int(area.height() / kLinesInHeight), kMinLinePixels, kMaxLinePixels);
    const QFont base = font();

    if (m_frame.NoLyrics()) {
        placement.fontLine = FontOfPixels(base, pixels);
        const QFontMetricsF fm(placement.fontLine);
        const QString text = QString::fromLatin1(kNoLyrics);
        const double wide = fm.horizontalAdvance(text);
        if (wide > width)
            placement.fontLine =
                FontOfPixels(base, std::max(kMinLinePixels, int(pixels * width / wide)));
        // Measured again because the font may have shrunk. The text is cut only if it is too wide
        // even at the minimum size.
        const QFontMetricsF fit(placement.fontLine);
        placement.strUnsung = fit.elidedText(text, Qt::ElideRight, width);
        placement.rcUnsung = area;
        m_placement = std::move(placement);
        return;
    }
    placement.bNoLyrics = false;

    {
        // Both lines are measured at the size the height allows, then shrunk by the longer one: at
        // 73 pixels, a longest line of 1240 in a width of 620 gives 36. The title has no say here;
        // it is elided instead.
        const QFontMetricsF fm(FontOfPixels(base, pixels));
        const QFontMetricsF fmNext(FontOfPixels(base, Scaled(pixels, kNextScale)));
        const double line = fm.horizontalAdvance(m_frame.strSung + m_frame.strUnsung);
        const double next = fmNext.horizontalAdvance(m_frame.strNext);
        const double longest = std::max(line, next);
        if (longest > width)
            pixels = std::clamp(int(pixels * width / longest), kMinLinePixels, kMaxLinePixels);
    }
    placement.fontLine = FontOfPixels(base, pixels);
    placement.fontNext = FontOfPixels(base, Scaled(pixels, kNextScale));
    placement.fontTitle = FontOfPixels(base, Scaled(pixels, kTitleScale));
    const QFontMetricsF fmLine(placement.fontLine);
    const QFontMetricsF fmNext(placement.fontNext);
    const QFontMetricsF fmTitle(placement.fontTitle);

    double top = area.top();
    if (!m_frame.strTitle.isEmpty()) {
        placement.strTitle = fmTitle.elidedText(m_frame.strTitle, Qt::ElideRight, width);
        placement.rcTitle = QRectF(area.left(), top, width, fmTitle.height());
        top = placement.rcTitle.bottom() + fmTitle.height() * 0.5;
    }

    // The two lines together, centred in what the title leaves.
    const double gap = fmLine.height() * 0.25;
    // The next line's height counts even when there is no next line, so the current line does not
    // shift vertically for want of one.
    const double block = fmLine.height() + gap + fmNext.height();
    // With top at 60, bottom at 230 and a block of 100, the line starts at 95. A block taller than
    // the room starts at top, so it runs over the bottom and not into the title.
    const double lineTop = std::max(top, top + (area.bottom() - top - block) / 2);

    // A line too long even in the smallest font keeps the place being sung in view: the sung
    // part loses its start, the rest its end.
    QString sung = m_frame.strSung;
    QString unsung = m_frame.strUnsung;
    double sungWidth = fmLine.horizontalAdvance(sung);
    double unsungWidth = fmLine.horizontalAdvance(unsung);
    if (sungWidth + unsungWidth > width) {
        // The sung part may have whatever the rest leaves free, but at least half. In a width of
        // 600, 500 sung and 200 unsung give it 400; with 700 unsung it gets 300.
        const double sungRoom = unsung.isEmpty() ? width : std::max(width / 2, width - unsungWidth);
        if (sungWidth > sungRoom) {
            sung = fmLine.elidedText(sung, Qt::ElideLeft, sungRoom);
            // The elided text can be narrower than its room, and the unsung part gets what is
            // really left.
            sungWidth = fmLine.horizontalAdvance(sung);
        }
        unsung = fmLine.elidedText(unsung, Qt::ElideRight, std::max(0.0, width - sungWidth));
        unsungWidth = fmLine.horizontalAdvance(unsung);
    }
    const double left = area.left() + std::max(0.0, (width - sungWidth - unsungWidth) / 2);
    placement.strSung = sung;
    placement.strUnsung = unsung;
    placement.rcSung = QRectF(left, lineTop, sungWidth, fmLine.height());
    // Starts exactly where the sung part ends, so that the two read as one line.
    placement.rcUnsung = QRectF(left + sungWidth, lineTop, unsungWidth, fmLine.height());

    if (!m_frame.strNext.isEmpty()) {
        placement.strNext = fmNext.elidedText(m_frame.strNext, Qt::ElideRight, width);
        placement.rcNext =
            QRectF(area.left(), placement.rcSung.bottom() + gap, width, fmNext.height());
    }
    m_placement = std::move(placement);
}

void LyricsWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The whole window has to be filled, because WA_OpaquePaintEvent stops Qt from clearing it.
    painter.fillRect(rect(), kBackground);
    const LyricsPlacement& p = m_placement;
    constexpr int kOneLine = Qt::TextSingleLine | Qt::AlignVCenter;
    if (p.bNoLyrics) {
        painter.setFont(p.fontLine);
        painter.setPen(kNextColor);
        painter.drawText(p.rcUnsung, kOneLine | Qt::AlignHCenter, p.strUnsung);
        return;
    }
    if (!p.strTitle.isEmpty()) {
        painter.setFont(p.fontTitle);
        painter.setPen(kTitleColor);
        painter.drawText(p.rcTitle, kOneLine | Qt::AlignHCenter, p.strTitle);
    }
    // Both parts are drawn from the left, as Place has already centred them as a pair.
    painter.setFont(p.fontLine);
    painter.setPen(kSungColor);
    painter.drawText(p.rcSung, kOneLine | Qt::AlignLeft, p.strSung);
    painter.setPen(kUnsungColor);
    painter.drawText(p.rcUnsung, kOneLine | Qt::AlignLeft, p.strUnsung);
    if (!p.strNext.isEmpty()) {
        painter.setFont(p.fontNext);
        painter.setPen(kNextColor);
        painter.drawText(p.rcNext, kOneLine | Qt::AlignHCenter, p.strNext);
    }
}

// No update() is needed, since Qt repaints the window after a resize.
void LyricsWindow::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    Place();
}

void LyricsWindow::showEvent(QShowEvent* event) {
    // Only the first show reads the file; after that the window keeps the place it has.
    if (!m_bGeometryRestored) {
        m_bGeometryRestored = true;
        RestoreGeometry();
    }
    QDialog::showEvent(event);
}

void LyricsWindow::hideEvent(QHideEvent* event) {
    // Spontaneous hides come from the window system, for example on minimising, and are not saved.
    if (!event->spontaneous()) SaveGeometry();
    QDialog::hideEvent(event);
}

void LyricsWindow::SaveGeometry() const {
    SaveWindowGeometry(*this, m_strSettingsFile, GeometryKey());
}

void LyricsWindow::RestoreGeometry() {
    RestoreWindowGeometry(*this, m_strSettingsFile, GeometryKey());
}
