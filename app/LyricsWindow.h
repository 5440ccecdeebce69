// The lyrics window: the song's title, the line being sung with what is already sung lit, and
// the next line, in a font that grows with the window. A child of the main window, so that it
// takes input while the main window runs its modal loop, but a window of its own: non-modal and
// resizable, back where the user left it.
#pragma once

#include "LyricsText.h"

#include <QDialog>
#include <QFont>
#include <QRectF>

#include <cstdint>

class MidiFile;

// The window's texts as they are drawn at its present size: fonts, texts elided to the width and
// where each goes. Made when the texts or the size change, never while painting.
struct LyricsPlacement {
    QFont fontTitle, fontLine, fontNext;
    QString strTitle, strSung, strUnsung, strNext; // as drawn
    QRectF rcTitle, rcSung, rcUnsung, rcNext;      // empty when not drawn
    bool bNoLyrics = true;                         // "No lyrics" fills the window
};

class LyricsWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr char kSection[] = "Lyrics";
    static constexpr char kGeometryKey[] = "Geometry";
    static constexpr char kNoLyrics[] = "No lyrics";
    // The current line's font, in pixels: as large as the window allows within these.
    static constexpr int kMinLinePixels = 14;
    static constexpr int kMaxLinePixels = 160;

    // The window keeps its size and place as [Lyrics] Geometry in the settings file (by default
    // the program's own INI file).
    explicit LyricsWindow(QWidget* parent);
    LyricsWindow(QWidget* parent, QString settingsFile);
    ~LyricsWindow() override;

    // The song whose lyrics are shown, or nullptr for none. Its texts are decoded here, once;
    // the window keeps no pointer to the file. Shows the song's start until SetPosition.
    void SetSong(const MidiFile* pFile);
    // The play position in ms. Repaints only when the line or the part already sung changed.
    void SetPosition(std::uint32_t ms);

    const LyricsText& Text() const { return m_text; }
    const LyricsFrame& Frame() const { return m_frame; }
    const LyricsPlacement& Placement() const { return m_placement; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void ShowFrame(LyricsFrame frame);
    void Place();
    void SaveGeometry() const;
    void RestoreGeometry();

    QString m_strSettingsFile;
    LyricsText m_text;
    LyricsFrame m_frame;
    LyricsPlacement m_placement;
    bool m_bGeometryRestored = false;
};
