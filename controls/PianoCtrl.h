// The piano keyboard: shows the notes that sound and, while no song plays, is played with the
// mouse through an output of its own.
#pragma once

#include "Settings.h"

#include <QPen>
#include <QString>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class MidiPlay;

class CPianoCtrl : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWhiteKeyPitch = 9;
    static constexpr int kWhiteKeyWidth = 10;
    static constexpr int kWhiteKeyHeight = 40;
    static constexpr int kBlackKeyOffset = 6;
    static constexpr int kBlackKeyWidth = 7;
    static constexpr int kBlackKeyHeight = 23;
    static constexpr int kWhiteKeyCount = 75;
    static constexpr int kVisibleWhiteKeys = 54;
    static constexpr int kMaxFirstWhiteKey = 21;

    static constexpr int16_t kWhiteKeyIndex[12] = {0, 0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6};
    static constexpr int16_t kBlackKey[12] = {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0};
    static constexpr int16_t kBlackKeyShift[12] = {0, -1, 0, 1, 0, 0, -1, 0, 0, 0, 1, 0};

    static constexpr QColor kBorderColour{128, 128, 128};
    static constexpr QColor kWhiteColour{255, 255, 255};
    static constexpr QColor kBlackColour{0, 0, 0};
    static constexpr QColor kSoundingColour{0, 150, 250};

    explicit CPianoCtrl(const TonveloSettings& settings);
    ~CPianoCtrl() override;

    // Makes the keyboard a child of pParent from template 104.
    void Create(QWidget* pParent);

    // May be called from any thread; never waits for the window's thread.
    void SetKeyState(int nNote, int bOn);
    void ClearKeys();
    void EnablePlaying(int bPlayable);
    // Opens the keyboard's own output. When the device is still getting ready the open follows
    // once it is, and a key pressed meanwhile sounds then.
    bool OpenOutput();
    void CloseOutput();
    // Another output was chosen, or the synthesizer's SoundFont changed: the output opens anew,
    // and a key that finds none warns again although the last one did.
    void ChangeOutput();
    // Why the output did not open, one line per device; empty when it opened or is on its way.
    const QString& OutputError() const { return m_strOutputError; }
    void SetProgram(int nProgram);
    void SendProgram();
    void SetVolume(int nPercent);
    void ScrollOctave(int nDirection);
    // -1 at the lowest range, 1 at the highest, else 0.
    int GetScrollState() const;

    // Whether the key lies wholly inside the control; rect gets the key in client coordinates.
    bool GetKeyRect(int nNote, QRect& rect) const;
    // The visible key under the point, black keys first; -1 when none.
    int KeyFromPoint(const QPoint& point) const;
    int GetKeyState(int nNote) const;

    QPen m_penBorder;
    int m_nFirstWhiteKey = 7;
    uint16_t m_aKeyState[128] = {};
    mutable std::mutex m_hKeyLock;
    int m_bPlayable = 0;
    int m_nProgram = 0;
    int m_nPressedKey = -1;
    std::unique_ptr<MidiPlay> m_pPlayer;

protected:
    void DrawKey(QPainter& painter, int nNote, bool bSounding) const;
    void ReleasePressedKey();
    void SendNote(int nNote, bool bOn);
    void PressKey(int nNote);
    void OnCaptureLost();
    void RepaintChangedKeys();
    void OnOutputReady();
    // A key pressed with no output: the warning, once until an output opens again.
    void WarnOutputOnce();

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    const TonveloSettings& m_settings;
    bool m_bCaptured = false;
    bool m_bOutputPending = false;
    int m_nPendingNote = -1; // pressed while the output was getting ready
    bool m_bOutputWarned = false;
    QString m_strOutputError;
    // Keys changed since the last repaint, one bit per note, and whether a repaint is on its
    // way to the window's thread.
    std::array<std::atomic<uint64_t>, 2> m_aChangedKeys{};
    std::atomic<bool> m_bRepaintPosted{false};
};
