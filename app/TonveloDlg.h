// The main window: every control of the player, the information panel, the piano keyboard and
// the link, and the 100 ms refresh of the time display.
#pragma once

#include "AbLoop.h"
#include "LibSMIDI.h"
#include "NamedEvent.h"
#include "PanelDlg.h"
#include "PianoCtrl.h"

#include <QDialog>
#include <QIcon>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CExportAudioDlg;
class CHyperlink;
class CTonveloApp;
class ListeningSession;
class LyricsWindow;
class MixerWindow;
class SliderMarks;
class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QMenu;
class QShortcut;
class QSlider;

class CTonveloDlg : public QDialog {
    Q_OBJECT
public:
    explicit CTonveloDlg(CTonveloApp& app, QWidget* pParent = nullptr);
    ~CTonveloDlg() override;

    // Creates the window and its controls once; DoModal does it before it runs the window.
    void Create();
    int DoModal();
    void setVisible(bool bVisible) override;

    void UpdateTimeDisplay(bool bWithLength);
    void LayoutPiano();
    void PlacePauseOverPlay();
    void UpdateControlStates();
    void InitSliders();
    void FillProgramList();
    void UpdateValueBoxes();
    void UpdateScrollButtons();

    // Opens the files once the window shows, as if they had been chosen with "Open...".
    void OpenWhenShown(const QStringList& paths);
    // What Open does with the chosen file: stops and releases the song, loads the file, and
    // says "Can't open file." when it does not load.
    void OpenSongFile(const QString& strPath);
    // Open, drops and the command line: several paths make a queue when a session is there.
    void OpenPaths(const QStringList& paths);
    // What the window shows of a song just loaded into m_player, by whatever path.
    void ShowOpenedSong(const QString& strPath);
    // No song any more: the panel empties.
    void ShowNoSong();
    // "Can't open file.", with the path on a line of its own and why it did not load below;
    // without a path, the message alone.
    void ShowCantOpenFile(const QString& strPath = QString());
    // A new song starts at the tempo and key it was written in.
    void ResetTempoAndKey();

    // Transport.
    void OnBnClickedOpen();
    void OnBnClickedPlay();
    void OnBnClickedPause();
    void OnBnClickedStop();
    // Moves the playing song to dwPosition on the ports it plays on; false, with nothing done,
    // when no song plays or a SoundFont waits for the next Play, which a seek then goes
    // through instead.
    bool MovePlayingSong(uint32_t dwPosition);
    void OnBnClickedSettings();
    void OnReleasedCapturePosition() {} // the refresh owns the thumb while a song plays
    void OnCbnSelchangeChannel();
    // The song player's note callback, on its timer thread with the player lock held: lights or
    // clears a key of the piano when the note belongs to what the piano shows. Never waits.
    static int OnPlayerNote(void* pData, int nTrack, int nChannel, int nNote, int nVelocity);

    // Volume, tempo and key offset: a keyboard or page step (the slider's action, before the
    // thumb moves) is applied at once; a drag only at the mouse release.
    void OnThumbPosChangingVolume(int nAction);
    void OnThumbPosChangingTempo(int nAction);
    void OnThumbPosChangingKeyOffset(int nAction);
    void OnReleasedCaptureVolume();
    void OnReleasedCaptureTempo();
    void OnReleasedCaptureKeyOffset();

    void OnBnClickedAll();
    void OnCbnSelchangeProgram();
    void OnBnClickedScrollLeft();
    void OnBnClickedScrollRight();

    // The close box: the advertisement call first, which may keep the window open.
    void OnClose(QCloseEvent* event);

    // Sends the command of a push button to this window through the event queue, as a click
    // of that button would.
    void PostCommand(int nId);

    // The window's context menu: "&About..." when the string table has that text, and
    // "SoundFont...".
    std::unique_ptr<QMenu> CreateContextMenu();
    // The built-in synthesizer's SoundFont: at once for the piano, at the next Play for a
    // song that plays now. A file that does not load is reported and the previous one stays.
    void OnSoundFont();
    bool ChooseSoundFont(const QString& strPath);
    // Renders the open song into an audio file with the window's settings, in the background.
    void OnExportAudio();
    std::unique_ptr<CExportAudioDlg> m_pExportDlg;
    // The lyrics of the song, sung along: a child window made at the first "Lyrics...".
    void OnLyrics();
    std::unique_ptr<LyricsWindow> m_wndLyrics;
    // Mute and solo of the song's rows, and the two playing choices: a child window made at the
    // first "Mixer...". The note callback reaches its lights through the atomic pointer.
    void OnMixer();
    std::unique_ptr<MixerWindow> m_wndMixer;
    std::atomic<MixerWindow*> m_pMixerNotes{nullptr};
    // The A-B loop at the current position: the player's position while the song plays, else
    // the slider's, where Play would start. It lasts while the song is open, through Pause,
    // Stop and seeks; a new song has none. The ends show as marks over the position slider.
    void OnLoopStart();
    void OnLoopEnd();
    void OnClearLoop();
    AbLoop m_abLoop;
    std::unique_ptr<SliderMarks> m_pLoopMarks;

    QIcon m_hIcon;
    CPanelDlg m_wndPanel;
    CPianoCtrl m_wndPiano;
    QSlider* m_sliderVolume = nullptr;
    QSlider* m_sliderPosition = nullptr;
    QSlider* m_sliderTempo = nullptr;
    QSlider* m_sliderKeyOffset = nullptr;
    QComboBox* m_comboChannel = nullptr;
    QComboBox* m_comboProgram = nullptr;
    QCheckBox* m_checkAll = nullptr;
    QLineEdit* m_editVolume = nullptr;
    QLineEdit* m_editTempo = nullptr;
    QLineEdit* m_editKeyOffset = nullptr;
    CHyperlink* m_wndLink = nullptr;
    LibSMIDI m_player;
    // The piano's choice, read by the note callback on the player's thread.
    std::atomic<int32_t> m_nSelTrack{-1};
    std::atomic<int32_t> m_nSelChannel{-1};
    // Kept equal to the "All" box for the note callback.
    std::atomic<bool> m_bShowAll{false};

    // The advertisement call of the close path; tests put an answer of their own here.
    using AdsShowProc = int (*)(QWidget* pOwner, const char16_t* pszTitle,
                                const char16_t* pszAddress);
    AdsShowProc m_pfnAdsShow;

    // The queue of songs, when the program runs one (it attaches itself); null in a window of
    // its own.
    ListeningSession* m_pSession = nullptr;

protected:
    void DoDataExchange();
    bool OnInitDialog();
    void OnSysCommand(int nId);
    void OnTimer(int nIdEvent);

    // The song as the window sees it, read without the player lock.
    virtual bool IsSongLoaded() const { return m_player.HasSong(); }
    virtual bool IsSongPlaying() const { return m_player.IsPlaying(); }
    virtual uint32_t GetSongPosition() const { return m_player.GetPosition(); }
    virtual uint32_t GetSongLength() const { return m_player.GetLength(); }

    // The file-open dialog, "Select MIDI File", for one file or several; false when the user
    // cancels. A modal Qt dialog of its own (not the desktop's), so that it looks and answers the
    // same everywhere.
    virtual bool GetOpenFilePaths(QStringList& paths);
    // The file dialog for .sf2 and .sf3 files; false when the user cancels.
    virtual bool GetSoundFontPath(QString& strPath);
    // The file dialog of "Export Audio..."; false when the user cancels.
    virtual bool GetExportAudioPath(QString& strPath);

    void timerEvent(QTimerEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    CTonveloApp& m_app;

private:
    void ConnectControls();
    void FillChannelList();
    // Of two buttons that share one place, shows pShown and hides pHidden.
    void ShowInPlaceOf(QWidget* pShown, QWidget* pHidden);
    void ShowFocusedButtonAsDefault();
    // Changes what the piano shows so that no note callback sees half of the change.
    void SetPianoChoice(bool bShowAll, int32_t nTrack, int32_t nChannel);
    // One step of a vertical slider: its new value, or its value when the action is a drag.
    static int SliderStepValue(const QSlider& slider, int nAction);
    bool StepSlider(QSlider* slider, int nAction);
    void ApplyVolume();
    void ApplyTempo();
    void ApplyKeyOffset();
    // The output device of the song, as the settings give it.
    uint32_t SongDevice() const;
    // A Play that waited for its device goes on.
    void OnOutputReady();
    void ApplyPendingSoundFont();
    uint32_t LoopPosition() const;
    // Gives the loop to the player and the marks after a change.
    void ShowLoop();
    // strError names strFile, which stays whole on its line.
    void ShowSoundFontError(const std::string& strError, const std::string& strFile);

    // The lock every player takes around its tick, and so around each note callback.
    platform::NamedEvent m_hPlayerLock{"MidiPlay", true};
    bool m_bCreated = false;
    std::array<std::unique_ptr<QShortcut>, 3> m_loopKeys;
    int m_nRefreshTimer = 0;
    QString m_strAboutMenu;
    bool m_bPlayPending = false;
    std::string m_strPendingSoundFont;
    bool m_bSoundFontPending = false;
    QString m_strSongPath; // of the song loaded, empty when none
};
