// The mixer: a row per track and channel of the open song with its instrument, a light for the
// notes that sound and Mute and Solo toggles that act at once, also while the song plays; and
// "Song Volumes" and "Pitch Bend", which the owner keeps as settings. A child of the main window,
// so that it takes input while the main window runs its modal loop, but a window of its own:
// non-modal and resizable, back where the user left it.
//
// Threads: everything runs on the window's thread except NoteEvent, which the player's note
// callback calls on the player's timer thread with the player's lock held; it only sets atomics
// and never waits, and a timer of the window turns them into lights.
#pragma once

#include "MuteSoloState.h"

#include <QDialog>
#include <QTimer>

#include <memory>
#include <utility>
#include <vector>

class MidiFile;
class MidiPlay;
class MixerModel;
class QCheckBox;
class QTableView;

class MixerWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr char kSection[] = "Mixer";
    static constexpr char kGeometryKey[] = "Geometry";
    static constexpr int kLightIntervalMs = 50;

    // The window keeps its size and place as [Mixer] Geometry in the settings file (by default
    // the program's own INI file).
    explicit MixerWindow(QWidget* parent);
    MixerWindow(QWidget* parent, QString settingsFile);
    ~MixerWindow() override;

    // A new song (nullptr: none): its rows, every toggle clear, every light dark. pPlay is the
    // song's player, which gets the toggles from now on.
    void SetSong(const MidiFile* pFile, MidiPlay* pPlay);
    // Another player for the same song; it gets the current toggles.
    void SetPlayer(MidiPlay* pPlay);
    // The toggles, for a Play that starts afresh and for an export.
    MuteSoloState CurrentMuteSolo() const;
    // The muted and the soloed rows as (track index, channel 0-15), for an export.
    std::vector<std::pair<int, int>> MutedRows() const;
    std::vector<std::pair<int, int>> SoloedRows() const;

    // Any thread, never blocks: a note-on (velocity > 0) or note-off the player sent.
    void NoteEvent(int nTrack, int nChannel, int nNote, int nVelocity);
    // Puts out every light, as after the song stopped.
    void ClearLights();

    // The owner's settings, shown without emitting the signals.
    void SetSongVolumes(bool bOn);
    void SetPitchBend(bool bOn);
    bool SongVolumes() const;
    bool PitchBend() const;

    MixerModel& Model() const { return *m_pModel; }
    QTableView& View() const { return *m_pViewRows; }
    QCheckBox& SongVolumesBox() const { return *m_checkSongVolumes; }
    QCheckBox& PitchBendBox() const { return *m_checkPitchBend; }
    // What the light timer does, for tests that do not wait for it.
    void RefreshLights();

signals:
    void songVolumesToggled(bool bOn);
    void pitchBendToggled(bool bOn);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void SaveGeometry() const;
    void RestoreGeometry();

    QString m_strSettingsFile;
    std::unique_ptr<MixerModel> m_pModel;
    QTableView* m_pViewRows = nullptr;
    QCheckBox* m_checkSongVolumes = nullptr;
    QCheckBox* m_checkPitchBend = nullptr;
    QTimer m_timerLights;
    bool m_bGeometryRestored = false;
};
