#include "TonveloDlg.h"

#include "AboutDlg.h"
#include "BuiltinSynth.h"
#include "CMidiDevDlg.h"
#include "DlgTemplate.h"
#include "ExportAudioDlg.h"
#include "Hyperlink.h"
#include "InstrumentNames.h"
#include "KeptFileDialog.h"
#include "LibAds.h"
#include "ListeningSession.h"
#include "LyricsWindow.h"
#include "MixerWindow.h"
#include "OpenFailures.h"
#include "OutputReadiness.h"
#include "OutputWarning.h"
#include "Resource.h"
#include "SliderMarks.h"
#include "SongFileReadOffThread.h"
#include "SongPrograms.h"
#include "TonveloApp.h"
#include "TrackNameText.h"
#include "WholePath.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QTimerEvent>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>
#include <utility>

namespace {

constexpr int kRefreshPeriodMs = 100;
constexpr int kPianoMaxWidth = CPianoCtrl::kVisibleWhiteKeys * CPianoCtrl::kWhiteKeyPitch + 1;
constexpr int kPianoMaxHeight = CPianoCtrl::kWhiteKeyHeight;

struct SliderSetup {
    int nMin, nMax, nTicks, nLine, nPage;
};
constexpr SliderSetup kVolumeSetup{0, 100, 10, 1, 10};
constexpr SliderSetup kTempoSetup{50, 200, 50, 1, 10};
constexpr SliderSetup kKeyOffsetSetup{-12, 12, 2, 1, 4};

// The chosen path must fit a buffer of 260 characters with its terminator; a longer one ends
// the file dialog as if cancelled.
constexpr qsizetype kMaxPath = 260;

// A trackbar's own page step is a fifth of its range.
constexpr int kPositionPages = 5;

// The keys of "Loop Start", "Loop End" and "Clear Loop".
std::array<QKeySequence, 3> LoopKeys() {
    return {QKeySequence(Qt::CTRL | Qt::Key_BracketLeft),
            QKeySequence(Qt::CTRL | Qt::Key_BracketRight),
            QKeySequence(Qt::CTRL | Qt::Key_Backspace)};
}

int ClampToInt(uint32_t dwValue) {
    return static_cast<int>(std::min<uint32_t>(dwValue, std::numeric_limits<int>::max()));
}

// Per cent to the MIDI value the player sends: 80 gives 101, 100 gives 127.
uint16_t PercentToMidi(int64_t nPercent) {
    return static_cast<uint16_t>(std::clamp<int64_t>(nPercent * 127 / 100, 0, 127));
}

void SetUpSlider(QSlider* slider, const SliderSetup& setup, int nInitial) {
    slider->setRange(setup.nMin, setup.nMax);
    // A trackbar's thumb starts at position 0, kept inside the range; its value is
    // minimum + maximum - position, so a volume slider starts at its top.
    slider->setValue(setup.nMin + setup.nMax - std::clamp(0, setup.nMin, setup.nMax));
    if (nInitial >= setup.nMin && nInitial <= setup.nMax) slider->setValue(nInitial);
    slider->setTickInterval(setup.nTicks);
    slider->setSingleStep(setup.nLine);
    slider->setPageStep(setup.nPage);
}

} // namespace

CTonveloDlg::CTonveloDlg(CTonveloApp& app, QWidget* pParent)
    : QDialog(pParent), m_hIcon(LoadIconResource(IDR_MAINFRAME)), m_wndPiano(app),
      m_pfnAdsShow(&libads_show), m_app(app) {
    m_player.m_fnReadSongFile = [](MidiFile& file, const std::filesystem::path& path) {
        return ReadSongFileOffThread(file, path);
    };
    connect(&COutputReadiness::Instance(), &COutputReadiness::ready, this,
            &CTonveloDlg::OnOutputReady);
}

CTonveloDlg::~CTonveloDlg() {
    m_pMixerNotes.store(nullptr);
    // The song stops while everything its note callback reads is still there.
    m_player.Release();
}

void CTonveloDlg::Create() {
    if (m_bCreated) return;
    m_bCreated = true;
    OnInitDialog();
}

int CTonveloDlg::DoModal() {
    Create();
    return exec();
}

void CTonveloDlg::DoDataExchange() {
    m_sliderVolume = GetDlgItemAs<QSlider>(this, IDC_VOLUME);
    m_sliderPosition = GetDlgItemAs<QSlider>(this, IDC_POSITION);
    m_sliderTempo = GetDlgItemAs<QSlider>(this, IDC_TEMPO);
    m_sliderKeyOffset = GetDlgItemAs<QSlider>(this, IDC_KEY_OFFSET);
    m_comboChannel = GetDlgItemAs<QComboBox>(this, IDC_CHANNEL);
    m_comboProgram = GetDlgItemAs<QComboBox>(this, IDC_PROGRAM);
    m_checkAll = GetDlgItemAs<QCheckBox>(this, IDC_ALL);
    m_editVolume = GetDlgItemAs<QLineEdit>(this, IDC_VOLUME_VALUE);
    m_editTempo = GetDlgItemAs<QLineEdit>(this, IDC_TEMPO_VALUE);
    m_editKeyOffset = GetDlgItemAs<QLineEdit>(this, IDC_KEY_OFFSET_VALUE);
    m_wndLink = GetDlgItemAs<CHyperlink>(this, IDC_LINK);
}

bool CTonveloDlg::OnInitDialog() {
    CreateFromTemplate(this, *FindDlgTemplate(IDD_TONVELO_DIALOG));
    DoDataExchange();
    ConnectControls();

    // Window managers offer no system menu of our own, so "About" lives in the context menu.
    if (const char* about = LoadStringResource(IDS_ABOUTBOX); about && *about)
        m_strAboutMenu = QString::fromUtf8(about);

    setWindowIcon(m_hIcon);

    m_wndPanel.Create(this);
    m_wndPanel.show();
    if (const QWidget* placeholder = GetDlgItem(this, IDC_PANEL))
        m_wndPanel.setGeometry(placeholder->geometry());

    m_wndPiano.Create(this);
    m_wndPiano.show();
    LayoutPiano();

    PlacePauseOverPlay();
    m_checkAll->setChecked(true);

    m_wndLink->m_clrNormal = QColor(54, 127, 222);
    m_wndLink->m_clrHover = QColor(54, 54, 247);
    m_wndLink->m_clrVisited = QColor(54, 127, 222);

    InitSliders();
    FillProgramList();
    UpdateValueBoxes();
    UpdateControlStates();
    UpdateScrollButtons();

    // A push button that loses the focus makes the first one that ever had it the default
    // again; the window puts that right after every move of the focus.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* pNow) {
        if (pNow && pNow->window() == this) ShowFocusedButtonAsDefault();
    });

    setAcceptDrops(true);
    m_nRefreshTimer = startTimer(kRefreshPeriodMs);
    if (QWidget* first = GetDlgItem(this, IDC_OPEN)) first->setFocus();
    return true;
}

void CTonveloDlg::ConnectControls() {
    const auto button = [this](int nId) { return GetDlgItemAs<QPushButton>(this, nId); };
    connect(button(IDC_OPEN), &QPushButton::clicked, this, &CTonveloDlg::OnBnClickedOpen);
    connect(button(IDC_SETTINGS), &QPushButton::clicked, this, &CTonveloDlg::OnBnClickedSettings);
    connect(button(IDC_STOP), &QPushButton::clicked, this, &CTonveloDlg::OnBnClickedStop);
    connect(button(IDC_PLAY), &QPushButton::clicked, this, &CTonveloDlg::OnBnClickedPlay);
    connect(button(IDC_PAUSE), &QPushButton::clicked, this, &CTonveloDlg::OnBnClickedPause);
    connect(button(IDC_SCROLL_LEFT), &QPushButton::clicked, this,
            &CTonveloDlg::OnBnClickedScrollLeft);
    connect(button(IDC_SCROLL_RIGHT), &QPushButton::clicked, this,
            &CTonveloDlg::OnBnClickedScrollRight);

    // The flag follows the box however it changes; the click then does the rest.
    connect(m_checkAll, &QCheckBox::toggled, this, [this](bool bChecked) {
        SetPianoChoice(bChecked, m_nSelTrack.load(), m_nSelChannel.load());
    });
    connect(m_checkAll, &QCheckBox::clicked, this, &CTonveloDlg::OnBnClickedAll);

    // Choices of the user only, by mouse or keyboard; filling a list changes nothing.
    connect(m_comboChannel, &QComboBox::activated, this, &CTonveloDlg::OnCbnSelchangeChannel);
    connect(m_comboProgram, &QComboBox::activated, this, &CTonveloDlg::OnCbnSelchangeProgram);

    connect(m_sliderVolume, &QSlider::actionTriggered, this,
            &CTonveloDlg::OnThumbPosChangingVolume);
    connect(m_sliderTempo, &QSlider::actionTriggered, this, &CTonveloDlg::OnThumbPosChangingTempo);
    connect(m_sliderKeyOffset, &QSlider::actionTriggered, this,
            &CTonveloDlg::OnThumbPosChangingKeyOffset);
    connect(m_sliderVolume, &QSlider::sliderReleased, this, &CTonveloDlg::OnReleasedCaptureVolume);
    connect(m_sliderTempo, &QSlider::sliderReleased, this, &CTonveloDlg::OnReleasedCaptureTempo);
    connect(m_sliderKeyOffset, &QSlider::sliderReleased, this,
            &CTonveloDlg::OnReleasedCaptureKeyOffset);
    connect(m_sliderPosition, &QSlider::sliderReleased, this,
            &CTonveloDlg::OnReleasedCapturePosition);

    m_pLoopMarks = std::make_unique<SliderMarks>(m_sliderPosition);
    // Shortcuts of the window, so that a focused slider or list does not take them.
    const std::array<void (CTonveloDlg::*)(), 3> loopActions{
        &CTonveloDlg::OnLoopStart, &CTonveloDlg::OnLoopEnd, &CTonveloDlg::OnClearLoop};
    for (size_t i = 0; i < loopActions.size(); ++i) {
        m_loopKeys[i] = std::make_unique<QShortcut>(LoopKeys()[i], this);
        m_loopKeys[i]->setContext(Qt::WindowShortcut);
        connect(m_loopKeys[i].get(), &QShortcut::activated, this, loopActions[i]);
    }
}

void CTonveloDlg::LayoutPiano() {
    QWidget* placeholder = GetDlgItem(this, IDC_PIANO);
    if (!placeholder || m_wndPiano.parentWidget() != this) return;
    QRect r = placeholder->geometry();
    if (r.width() > kPianoMaxWidth) {
        r.moveLeft(r.left() + (r.width() - kPianoMaxWidth) / 2);
        r.setWidth(kPianoMaxWidth);
    }
    int surplus = 0;
    if (r.height() > kPianoMaxHeight) {
        surplus = r.height() - kPianoMaxHeight;
        r.setHeight(kPianoMaxHeight);
    }
    placeholder->setGeometry(r);
    m_wndPiano.setGeometry(r);
    if (surplus == 0) return;
    for (int id : {IDC_SCROLL_LEFT, IDC_SCROLL_RIGHT}) {
        if (QWidget* button = GetDlgItem(this, id)) {
            const int top = (r.top() + r.top() + r.height() - button->height()) / 2;
            button->move(button->x(), top);
        }
    }
    for (int id : {IDC_PROGRAM, IDC_PROGRAM_LABEL}) {
        if (QWidget* ctrl = GetDlgItem(this, id)) ctrl->move(ctrl->x(), ctrl->y() - surplus);
    }
    setFixedSize(width(), height() - surplus);
}

void CTonveloDlg::PlacePauseOverPlay() {
    QWidget* play = GetDlgItem(this, IDC_PLAY);
    QWidget* pause = GetDlgItem(this, IDC_PAUSE);
    if (play && pause) pause->setGeometry(play->geometry());
}

void CTonveloDlg::UpdateTimeDisplay(bool bWithLength) {
    if (!IsSongLoaded()) {
        m_wndPanel.SetLength(CPanelDlg::kNoTime);
        m_wndPanel.SetPosition(CPanelDlg::kNoTime);
        return;
    }
    if (bWithLength) m_wndPanel.SetLength(GetSongLength());
    const uint32_t position = GetSongPosition();
    m_wndPanel.SetPosition(position);
    // A thumb the user holds stays where the user has it, to move the song there on release.
    if (!m_sliderPosition->isSliderDown()) m_sliderPosition->setValue(ClampToInt(position));
    if (m_wndLyrics) m_wndLyrics->SetPosition(position);
}

void CTonveloDlg::UpdateControlStates() {
    QWidget* play = GetDlgItem(this, IDC_PLAY);
    QWidget* pause = GetDlgItem(this, IDC_PAUSE);
    QWidget* stop = GetDlgItem(this, IDC_STOP);
    const bool loaded = IsSongLoaded();
    if (!loaded) {
        pause->hide();
        stop->show();
        stop->setEnabled(false);
        play->show();
        play->setEnabled(false);
        m_wndPiano.EnablePlaying(1);
        m_wndPiano.OpenOutput();
    } else {
        stop->show();
        stop->setEnabled(true);
        const bool playing = IsSongPlaying();
        play->setEnabled(true);
        pause->setEnabled(true);
        if (playing)
            ShowInPlaceOf(pause, play);
        else
            ShowInPlaceOf(play, pause);
        m_wndPiano.EnablePlaying(playing ? 0 : 1);
        if (playing)
            m_wndPiano.CloseOutput();
        else
            m_wndPiano.OpenOutput();
    }
    const int length = loaded ? ClampToInt(GetSongLength()) : 0;
    m_sliderPosition->setRange(0, length);
    m_sliderPosition->setPageStep(std::max(1, length / kPositionPages));
    m_comboChannel->setEnabled(!m_checkAll->isChecked());
}

void CTonveloDlg::ShowInPlaceOf(QWidget* pShown, QWidget* pHidden) {
    pShown->show();
    // Hidden with the focus, the button would hand it on to the next control, the tempo
    // slider; the focus stays in its place instead, on the button now shown there.
    if (focusWidget() == pHidden) pShown->setFocus(Qt::OtherFocusReason);
    pHidden->hide();
}

void CTonveloDlg::ShowFocusedButtonAsDefault() {
    // The window has no default button of its own: as in any such dialog, the focused push
    // button is the default (Enter presses it), and with the focus on another control none is.
    const QWidget* focus = focusWidget();
    for (QPushButton* button : findChildren<QPushButton*>(Qt::FindDirectChildrenOnly))
        button->setDefault(button == focus && button->autoDefault());
}

void CTonveloDlg::setVisible(bool bVisible) {
    QDialog::setVisible(bVisible);
    // Showing a dialog makes the first push button after the focus its default.
    if (bVisible) ShowFocusedButtonAsDefault();
}

void CTonveloDlg::InitSliders() {
    SetUpSlider(m_sliderVolume, kVolumeSetup, m_app.m_nMidiVolume);
    SetUpSlider(m_sliderTempo, kTempoSetup, 100);
    SetUpSlider(m_sliderKeyOffset, kKeyOffsetSetup, 0);
}

void CTonveloDlg::FillProgramList() {
    m_comboProgram->clear();
    for (int program = 0; program < 128; ++program)
        m_comboProgram->addItem(QString::asprintf("%03d %s", program, kInstrumentNames[program]));
    m_comboProgram->setCurrentIndex(0);
    m_wndPiano.SetProgram(0);
}

void CTonveloDlg::UpdateValueBoxes() {
    m_editVolume->setText(QString::asprintf("%ld%%", static_cast<long>(m_sliderVolume->value())));
    m_editTempo->setText(QString::asprintf("%ld%%", static_cast<long>(m_sliderTempo->value())));
    m_editKeyOffset->setText(
        QString::asprintf("%ld", static_cast<long>(m_sliderKeyOffset->value())));
}

void CTonveloDlg::UpdateScrollButtons() {
    QWidget* left = GetDlgItem(this, IDC_SCROLL_LEFT);
    QWidget* right = GetDlgItem(this, IDC_SCROLL_RIGHT);
    if (!left || !right) return;
    const int state = m_wndPiano.GetScrollState();
    left->setEnabled(state != -1);
    right->setEnabled(state != 1);
}

bool CTonveloDlg::GetOpenFilePaths(QStringList& paths) {
    QFileDialog& dlg = KeptFileDialog(this, QStringLiteral("Select MIDI File"));
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFiles);
    // "*" and not "*.*": names without a dot are files too.
    dlg.setNameFilters({QStringLiteral("MIDI Files (*.mid *.midi *.kar *.rmi)"),
                        QStringLiteral("Playlists (*.m3u *.m3u8)"),
                        QStringLiteral("All Files (*)")});
    // Back to the folder of the last choice, as the desktop's own open dialogs do; before the
    // first choice, or when that folder is gone, the working folder.
    const bool bRemembered =
        !m_app.m_strOpenFolder.isEmpty() && QFileInfo(m_app.m_strOpenFolder).isDir();
    dlg.setDirectory(bRemembered ? m_app.m_strOpenFolder : QDir::currentPath());
    if (ExecKeptFileDialog(dlg) != QDialog::Accepted) return false;
    const QStringList files = dlg.selectedFiles();
    if (files.isEmpty() || std::any_of(files.begin(), files.end(), [](const QString& strFile) {
            return strFile.size() >= kMaxPath;
        }))
        return false;
    paths = files;
    m_app.m_strOpenFolder = QFileInfo(paths.first()).absolutePath();
    return true;
}

void CTonveloDlg::OnBnClickedOpen() {
    QStringList paths;
    if (GetOpenFilePaths(paths)) OpenPaths(paths);
    UpdateControlStates();
}

void CTonveloDlg::OpenPaths(const QStringList& paths) {
    if (paths.isEmpty()) return;
    if (m_pSession)
        m_pSession->ReplaceWith(paths);
    else
        OpenSongFile(paths.first());
}

void CTonveloDlg::OpenWhenShown(const QStringList& paths) {
    // Taken from the folder the program started in, before anything can change it.
    QStringList absolute;
    for (const QString& strPath : paths)
        absolute << QFileInfo(strPath).absoluteFilePath();
    QMetaObject::invokeMethod(
        this,
        [this, absolute] {
            OpenPaths(absolute);
            UpdateControlStates();
        },
        Qt::QueuedConnection);
}

void CTonveloDlg::OpenSongFile(const QString& strPath) {
    m_bPlayPending = false;
    unsetCursor();
    m_player.Stop();
    UpdateControlStates();
    UpdateTimeDisplay(false);
    m_wndPiano.ClearKeys();
    m_player.Release();
    ApplyPendingSoundFont();
    if (m_player.Load(std::filesystem::path(QFile::encodeName(strPath).toStdString())) != 0) {
        ShowNoSong();
        ShowCantOpenFile(strPath);
    } else {
        ShowOpenedSong(strPath);
    }
}

void CTonveloDlg::ShowOpenedSong(const QString& strPath) {
    m_strSongPath = strPath;
    m_abLoop.Clear();
    ShowLoop();
    m_wndPanel.SetFileName(strPath);
    FillChannelList();
    m_comboChannel->setCurrentIndex(0);
    OnCbnSelchangeChannel();
    ResetTempoAndKey();
    // The song's instruments are read while the user looks at it, not when they play.
    if (SongDevice() == platform::kMidiMapper || SongDevice() == 0)
        platform::BuiltinSynthPreloadPrograms(SongPrograms(*m_player.m_pFile));
    if (m_wndLyrics) m_wndLyrics->SetSong(m_player.m_pFile.get());
    if (m_wndMixer) m_wndMixer->SetSong(m_player.m_pFile.get(), m_player.m_pPlay.get());
    UpdateTimeDisplay(true);
}

void CTonveloDlg::ShowNoSong() {
    m_player.Release();
    m_strSongPath.clear();
    m_abLoop.Clear();
    ShowLoop();
    m_wndPanel.SetFileName(QString());
    if (m_wndLyrics) m_wndLyrics->SetSong(nullptr);
    if (m_wndMixer) m_wndMixer->SetSong(nullptr, nullptr);
    UpdateTimeDisplay(true);
}

void CTonveloDlg::ShowCantOpenFile(const QString& strPath) {
    QMessageBox box(QMessageBox::Warning, QString::fromLatin1(CTonveloApp::kAppName),
                    QStringLiteral("Can't open file."), QMessageBox::Ok, this);
    if (!strPath.isEmpty()) {
        const std::string strReason =
            FileOpenFailureReason(std::filesystem::path(QFile::encodeName(strPath).toStdString()));
        box.setInformativeText(UnbreakablePath(QDir::toNativeSeparators(strPath)) +
                               QLatin1Char('\n') + QString::fromStdString(strReason));
    }
    box.exec();
}

void CTonveloDlg::ResetTempoAndKey() {
    m_sliderTempo->setValue(100);
    m_sliderKeyOffset->setValue(0);
    UpdateValueBoxes();
}

void CTonveloDlg::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!urls.isEmpty() && urls.first().isLocalFile()) event->acceptProposedAction();
}

void CTonveloDlg::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() || !urls.first().isLocalFile()) return;
    event->acceptProposedAction();
    QStringList paths;
    for (const QUrl& url : urls)
        if (url.isLocalFile()) paths << url.toLocalFile();
    // After the drop has ended: the message box of a file that does not load must not run
    // inside the drag and drop.
    QMetaObject::invokeMethod(
        this,
        [this, paths] {
            OpenPaths(paths);
            UpdateControlStates();
        },
        Qt::QueuedConnection);
}

uint32_t CTonveloDlg::SongDevice() const {
    return m_app.m_bUseMidiMapper ? platform::kMidiMapper
                                  : static_cast<uint32_t>(m_app.m_nMidiDevNum);
}

void CTonveloDlg::FillChannelList() {
    m_comboChannel->clear();
    const MidiFile& file = *m_player.m_pFile;
    const TrackNameDecoder names(FileTextSamples(file));
    for (int nTrack = 0; nTrack < file.m_Tracks.Count(); ++nTrack) {
        const MidiTrack& track = *file.TrackAt(nTrack);
        for (int nChannel = 0; nChannel < 16; ++nChannel) {
            if (!track.m_bChannelUsed[nChannel]) continue;
            m_comboChannel->addItem(ChannelRowLabel(track, nTrack, nChannel, names),
                                    nTrack * 16 + nChannel);
        }
    }
}

void CTonveloDlg::OnBnClickedPlay() {
    if (!m_player.HasSong()) return;
    ApplyPendingSoundFont();
    // The list may have changed since the port was chosen: the number then means another port,
    // and the song must not play there.
    if (!m_app.FollowChosenPort()) {
        m_bPlayPending = false;
        unsetCursor();
        ShowOutputWarning(this,
                          QString::fromStdString(platform::PortGoneDetail(m_app.m_strMidiDevName)));
        return;
    }
    PlayOptions options;
    options.dwPosition = static_cast<uint32_t>(std::max(0, m_sliderPosition->value()));
    options.nVolumePercent = m_app.m_nMidiVolume;
    options.wTempo = static_cast<uint16_t>(m_sliderTempo->value());
    options.nKeyOffset = static_cast<int16_t>(m_sliderKeyOffset->value());
    if (!m_app.m_bUseMidiMapper) options.devices = {SongDevice()};
    options.pfnNoteCallback = &CTonveloDlg::OnPlayerNote;
    options.pCallbackData = this;
    options.bSongVolumes = m_app.m_bSongVolumes;
    options.bPitchBend = m_app.m_bPitchBend;
    if (m_wndMixer) options.muteSolo = m_wndMixer->CurrentMuteSolo();
    if (!m_player.IsOutputReady(options)) {
        // Answered once the device is ready; the window goes on meanwhile, the piano too.
        m_bPlayPending = true;
        setCursor(Qt::BusyCursor);
        return;
    }
    m_bPlayPending = false;
    unsetCursor();
    // The piano's output closes before the song's ports open: never both at once.
    m_wndPiano.CloseOutput();
    const PlayResult result = m_player.Play(options);
    UpdateControlStates();
    UpdateTimeDisplay(false);
    const QString strFailed = QString::fromStdString(result.strFailures).trimmed();
    if (!strFailed.isEmpty()) ShowOutputWarning(this, strFailed);
}

void CTonveloDlg::OnOutputReady() {
    if (!m_bPlayPending) return;
    m_bPlayPending = false;
    unsetCursor();
    if (m_player.HasSong() && !IsSongPlaying()) OnBnClickedPlay();
}

void CTonveloDlg::OnBnClickedPause() {
    // A seek that waits for the output to get ready stays paused.
    m_bPlayPending = false;
    unsetCursor();
    if (m_player.HasSong()) m_player.m_pPlay->Pause();
    ApplyPendingSoundFont();
    UpdateControlStates();
    UpdateTimeDisplay(false); // the thumb shows the paused position, where Play goes on
    m_wndPiano.ClearKeys();
    if (m_wndMixer) m_wndMixer->ClearLights();
}

bool CTonveloDlg::MovePlayingSong(uint32_t dwPosition) {
    if (!m_player.IsPlaying() || m_bSoundFontPending) return false;
    m_player.m_pPlay->MoveTo(dwPosition);
    m_wndPiano.ClearKeys();
    if (m_wndMixer) m_wndMixer->ClearLights();
    UpdateTimeDisplay(false);
    return true;
}

void CTonveloDlg::OnBnClickedStop() {
    m_bPlayPending = false;
    unsetCursor();
    m_player.Stop();
    ApplyPendingSoundFont();
    UpdateControlStates();
    UpdateTimeDisplay(false);
    m_wndPiano.ClearKeys();
    if (m_wndMixer) m_wndMixer->ClearLights();
}

void CTonveloDlg::OnBnClickedSettings() {
    CMidiDevDlg dlg(m_app, this);
    if (dlg.DoModal() != IDOK) return;
    // A playing song keeps its ports until the next Play; the piano takes the new device as
    // soon as it may play, so that its keys never sound through the old one.
    m_wndPiano.ChangeOutput();
}

void CTonveloDlg::OnCbnSelchangeChannel() {
    int32_t nTrack = -1;
    int32_t nChannel = -1;
    const int nIndex = m_comboChannel->currentIndex();
    if (IsSongLoaded() && nIndex >= 0) {
        const int nValue = m_comboChannel->itemData(nIndex).toInt();
        nTrack = nValue / 16;
        nChannel = nValue & 0x0F;
    }
    SetPianoChoice(m_checkAll->isChecked(), nTrack, nChannel);
}

void CTonveloDlg::SetPianoChoice(bool bShowAll, int32_t nTrack, int32_t nChannel) {
    // Under the player lock no note callback runs, so none lights a key from the old choice
    // after the keys are cleared below.
    m_hPlayerLock.Wait();
    m_bShowAll.store(bShowAll);
    m_nSelTrack.store(nTrack);
    m_nSelChannel.store(nChannel);
    m_hPlayerLock.Set();
    m_wndPiano.ClearKeys();
}

int CTonveloDlg::OnPlayerNote(void* pData, int nTrack, int nChannel, int nNote, int nVelocity) {
    auto& dlg = *static_cast<CTonveloDlg*>(pData);
    if (dlg.m_bShowAll.load() ||
        (nTrack == dlg.m_nSelTrack.load() && nChannel == dlg.m_nSelChannel.load()))
        dlg.m_wndPiano.SetKeyState(nNote, nVelocity != 0);
    if (MixerWindow* pMixer = dlg.m_pMixerNotes.load())
        pMixer->NoteEvent(nTrack, nChannel, nNote, nVelocity);
    return 0;
}

int CTonveloDlg::SliderStepValue(const QSlider& slider, int nAction) {
    const int nCur = slider.value();
    int nNew = nCur;
    switch (nAction) {
    case QAbstractSlider::SliderSingleStepAdd:
        nNew = nCur + slider.singleStep();
        break;
    case QAbstractSlider::SliderSingleStepSub:
        nNew = nCur - slider.singleStep();
        break;
    case QAbstractSlider::SliderPageStepAdd:
        nNew = nCur + slider.pageStep();
        break;
    case QAbstractSlider::SliderPageStepSub:
        nNew = nCur - slider.pageStep();
        break;
    // Home and End go to the top and the bottom, where the largest and the smallest values are.
    case QAbstractSlider::SliderToMinimum:
        nNew = slider.maximum();
        break;
    case QAbstractSlider::SliderToMaximum:
        nNew = slider.minimum();
        break;
    // A move that is no drag comes from the mouse wheel: a step like the keys'.
    case QAbstractSlider::SliderMove:
        if (!slider.isSliderDown()) nNew = slider.sliderPosition();
        break;
    default:
        break;
    }
    return std::clamp(nNew, slider.minimum(), slider.maximum());
}

bool CTonveloDlg::StepSlider(QSlider* slider, int nAction) {
    // A drag is applied when the mouse lets go.
    if (nAction == QAbstractSlider::SliderMove && slider->isSliderDown()) return false;
    const int nCur = slider->value();
    const int nNew = SliderStepValue(*slider, nAction);
    // Whatever the slider did on its own, it stands where the step says.
    slider->setValue(nNew);
    return nNew != nCur;
}

void CTonveloDlg::ApplyVolume() {
    m_app.m_nMidiVolume = m_sliderVolume->value();
    if (m_player.HasSong()) {
        const uint16_t wVolume = PercentToMidi(m_app.m_nMidiVolume);
        m_player.m_pPlay->SetMelodyVolume(wVolume);
        m_player.m_pPlay->SetAccompVolume(wVolume);
    }
    m_wndPiano.SetVolume(m_app.m_nMidiVolume);
}

void CTonveloDlg::ApplyTempo() {
    m_player.SetTempo(static_cast<uint16_t>(m_sliderTempo->value()));
}

void CTonveloDlg::ApplyKeyOffset() {
    if (m_player.HasSong())
        m_player.m_pPlay->SetKeyOffset(static_cast<int16_t>(m_sliderKeyOffset->value()));
}

void CTonveloDlg::OnThumbPosChangingVolume(int nAction) {
    if (!StepSlider(m_sliderVolume, nAction)) return;
    ApplyVolume();
    UpdateValueBoxes();
}

void CTonveloDlg::OnThumbPosChangingTempo(int nAction) {
    if (!StepSlider(m_sliderTempo, nAction)) return;
    ApplyTempo();
    UpdateValueBoxes();
}

void CTonveloDlg::OnThumbPosChangingKeyOffset(int nAction) {
    if (!StepSlider(m_sliderKeyOffset, nAction)) return;
    ApplyKeyOffset();
    UpdateValueBoxes();
}

void CTonveloDlg::OnReleasedCaptureVolume() {
    ApplyVolume();
    UpdateValueBoxes();
}

void CTonveloDlg::OnReleasedCaptureTempo() {
    ApplyTempo();
    UpdateValueBoxes();
}

void CTonveloDlg::OnReleasedCaptureKeyOffset() {
    ApplyKeyOffset();
    UpdateValueBoxes();
}

void CTonveloDlg::OnBnClickedAll() {
    m_wndPiano.ClearKeys();
    UpdateControlStates();
}

void CTonveloDlg::OnCbnSelchangeProgram() {
    m_wndPiano.SetProgram(m_comboProgram->currentIndex());
}

void CTonveloDlg::OnBnClickedScrollLeft() {
    m_wndPiano.ScrollOctave(-1);
    UpdateScrollButtons();
}

void CTonveloDlg::OnBnClickedScrollRight() {
    m_wndPiano.ScrollOctave(+1);
    UpdateScrollButtons();
}

void CTonveloDlg::OnClose(QCloseEvent* event) {
    const std::u16string strAddress = AdsPageAddress();
    if (m_pfnAdsShow(this, kAdsTitle, strAddress.c_str()) == kAdsKeepOpen) {
        event->ignore();
        return;
    }
    if (IsSongPlaying()) m_player.Stop();
    QDialog::closeEvent(event);
}

void CTonveloDlg::closeEvent(QCloseEvent* event) {
    OnClose(event);
}

void CTonveloDlg::PostCommand(int nId) {
    // Queued, never run inside the caller: the command takes the same path as a click, later.
    QMetaObject::invokeMethod(
        this,
        [this, nId] {
            if (auto* button = GetDlgItemAs<QAbstractButton>(this, nId))
                emit button->clicked(false);
        },
        Qt::QueuedConnection);
}

void CTonveloDlg::OnTimer(int nIdEvent) {
    if (nIdEvent != IDT_REFRESH) return;
    if (m_pSession) m_pSession->OnRefresh();
    if (!IsSongPlaying()) return;
    UpdateTimeDisplay(false);
    // A loop turns back before the end; a queue goes on with its next song; without either the
    // song ends as Stop ends it.
    const bool bLooping = m_player.m_pPlay && m_player.m_pPlay->HasLoop();
    if (GetSongPosition() >= GetSongLength() && !bLooping &&
        !(m_pSession && m_pSession->OnSongEnded()))
        PostCommand(IDC_STOP);
}

void CTonveloDlg::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_nRefreshTimer) {
        OnTimer(IDT_REFRESH);
        return;
    }
    QDialog::timerEvent(event);
}

std::unique_ptr<QMenu> CTonveloDlg::CreateContextMenu() {
    auto menu = std::make_unique<QMenu>(this);
    if (!m_strAboutMenu.isEmpty()) {
        QAction* about = menu->addAction(m_strAboutMenu);
        connect(about, &QAction::triggered, this, [this] { OnSysCommand(IDM_ABOUTBOX); });
    }
    QAction* soundFont = menu->addAction(QStringLiteral("SoundFont..."));
    connect(soundFont, &QAction::triggered, this, &CTonveloDlg::OnSoundFont);
    if (m_pSession) {
        QAction* playlist = menu->addAction(QStringLiteral("Playlist..."));
        playlist->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
        connect(playlist, &QAction::triggered, m_pSession, &ListeningSession::ShowPlaylist);
    }
    QAction* lyrics = menu->addAction(QStringLiteral("Lyrics..."));
    connect(lyrics, &QAction::triggered, this, &CTonveloDlg::OnLyrics);
    QAction* mixer = menu->addAction(QStringLiteral("Mixer..."));
    connect(mixer, &QAction::triggered, this, &CTonveloDlg::OnMixer);
    const bool bLoaded = IsSongLoaded();
    QAction* loopStart = menu->addAction(QStringLiteral("Loop Start"));
    loopStart->setShortcut(LoopKeys()[0]);
    loopStart->setEnabled(bLoaded);
    connect(loopStart, &QAction::triggered, this, &CTonveloDlg::OnLoopStart);
    QAction* loopEnd = menu->addAction(QStringLiteral("Loop End"));
    loopEnd->setShortcut(LoopKeys()[1]);
    loopEnd->setEnabled(bLoaded);
    connect(loopEnd, &QAction::triggered, this, &CTonveloDlg::OnLoopEnd);
    QAction* clearLoop = menu->addAction(QStringLiteral("Clear Loop"));
    clearLoop->setShortcut(LoopKeys()[2]);
    clearLoop->setEnabled(m_abLoop.Start() || m_abLoop.End());
    connect(clearLoop, &QAction::triggered, this, &CTonveloDlg::OnClearLoop);
    QAction* exportAudio = menu->addAction(QStringLiteral("Export Audio..."));
    exportAudio->setEnabled(IsSongLoaded() && !m_strSongPath.isEmpty());
    connect(exportAudio, &QAction::triggered, this, &CTonveloDlg::OnExportAudio);
    return menu;
}

void CTonveloDlg::OnLoopStart() {
    if (!IsSongLoaded()) return;
    m_abLoop.SetStart(LoopPosition());
    ShowLoop();
}

void CTonveloDlg::OnLoopEnd() {
    if (!IsSongLoaded() || !m_abLoop.SetEnd(LoopPosition())) return;
    ShowLoop();
}

void CTonveloDlg::OnClearLoop() {
    m_abLoop.Clear();
    ShowLoop();
}

uint32_t CTonveloDlg::LoopPosition() const {
    if (IsSongPlaying()) return GetSongPosition();
    return static_cast<uint32_t>(std::max(0, m_sliderPosition->value()));
}

void CTonveloDlg::ShowLoop() {
    if (m_player.m_pPlay) m_abLoop.Apply(*m_player.m_pPlay);
    // The player cuts an end beyond the song to its length; the mark shows it there too.
    std::optional<int> nEnd;
    if (m_abLoop.End()) nEnd = ClampToInt(std::min(*m_abLoop.End(), GetSongLength()));
    std::optional<int> nStart;
    if (m_abLoop.Start()) nStart = ClampToInt(*m_abLoop.Start());
    if (m_pLoopMarks) m_pLoopMarks->SetMarks(nStart, nEnd);
}

void CTonveloDlg::OnLyrics() {
    if (!m_wndLyrics) {
        m_wndLyrics = std::make_unique<LyricsWindow>(this);
        m_wndLyrics->SetSong(IsSongLoaded() ? m_player.m_pFile.get() : nullptr);
    }
    m_wndLyrics->SetPosition(GetSongPosition());
    m_wndLyrics->show();
    m_wndLyrics->raise();
    m_wndLyrics->activateWindow();
}

void CTonveloDlg::OnMixer() {
    if (!m_wndMixer) {
        m_wndMixer = std::make_unique<MixerWindow>(this);
        m_wndMixer->SetSong(IsSongLoaded() ? m_player.m_pFile.get() : nullptr,
                            IsSongLoaded() ? m_player.m_pPlay.get() : nullptr);
        m_wndMixer->SetSongVolumes(m_app.m_bSongVolumes);
        m_wndMixer->SetPitchBend(m_app.m_bPitchBend);
        // Both take effect at once, also while the song plays, and are kept in the settings.
        connect(m_wndMixer.get(), &MixerWindow::songVolumesToggled, this, [this](bool bOn) {
            m_app.m_bSongVolumes = bOn;
            if (m_player.HasSong()) m_player.m_pPlay->SetSongVolumes(bOn);
        });
        connect(m_wndMixer.get(), &MixerWindow::pitchBendToggled, this, [this](bool bOn) {
            m_app.m_bPitchBend = bOn;
            if (m_player.HasSong()) m_player.m_pPlay->SetPitchBend(bOn);
        });
        m_pMixerNotes.store(m_wndMixer.get());
    }
    m_wndMixer->show();
    m_wndMixer->raise();
    m_wndMixer->activateWindow();
}

bool CTonveloDlg::GetSoundFontPath(QString& strPath) {
    QFileDialog& dlg = KeptFileDialog(this, QStringLiteral("Select SoundFont"));
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFile);
    dlg.setNameFilters(
        {QStringLiteral("SoundFonts (*.sf2 *.sf3)"), QStringLiteral("All Files (*)")});
    if (!m_app.m_strSoundFont.empty())
        dlg.selectFile(QFile::decodeName(QByteArray::fromStdString(m_app.m_strSoundFont)));
    if (ExecKeptFileDialog(dlg) != QDialog::Accepted) return false;
    const QStringList files = dlg.selectedFiles();
    if (files.isEmpty()) return false;
    strPath = files.first();
    return true;
}

bool CTonveloDlg::GetExportAudioPath(QString& strPath) {
    const QFileInfo song(m_strSongPath);
    return CExportAudioDlg::GetExportPath(
        this, song.dir().filePath(song.completeBaseName() + QStringLiteral(".wav")), strPath);
}

void CTonveloDlg::OnExportAudio() {
    if (!IsSongLoaded() || m_strSongPath.isEmpty()) return;
    if (m_pExportDlg && m_pExportDlg->IsRunning()) {
        m_pExportDlg->raise();
        return;
    }
    QString strTarget;
    if (!GetExportAudioPath(strTarget)) return;
    ExportAudioSettings settings;
    settings.strSongPath = m_strSongPath;
    settings.nTempo = m_sliderTempo->value();
    settings.nKeyOffset = m_sliderKeyOffset->value();
    settings.nVolume = m_sliderVolume->value();
    settings.strSoundFont = QFile::decodeName(QByteArray::fromStdString(m_app.m_strSoundFont));
    settings.bSongVolumes = m_app.m_bSongVolumes;
    settings.bPitchBend = m_app.m_bPitchBend;
    if (m_wndMixer) {
        settings.mutedRows = m_wndMixer->MutedRows();
        settings.soloedRows = m_wndMixer->SoloedRows();
    }
    if (!m_pExportDlg) m_pExportDlg = std::make_unique<CExportAudioDlg>(this);
    m_pExportDlg->Start(settings, strTarget);
}

void CTonveloDlg::OnSoundFont() {
    QString strPath;
    if (GetSoundFontPath(strPath)) ChooseSoundFont(strPath);
}

bool CTonveloDlg::ChooseSoundFont(const QString& strPath) {
    const std::string strFile = QFile::encodeName(strPath).toStdString();
    if (IsSongPlaying()) {
        // The song keeps its sound until it stops; the file is looked at now and loaded then.
        if (!platform::IsSoundFontFile(strFile)) {
            ShowSoundFontError("the file " + strFile + " is no SoundFont", strFile);
            return false;
        }
        m_strPendingSoundFont = strFile;
        m_bSoundFontPending = true;
        return true;
    }
    std::string strError;
    if (platform::BuiltinSynthLoadSoundFont(strFile, strError) != 0) {
        ShowSoundFontError(strError, strFile);
        return false;
    }
    m_app.m_strSoundFont = strFile;
    m_bSoundFontPending = false;
    // A piano without sound until now (no SoundFont had loaded) gets it at once.
    if (m_wndPiano.m_pPlayer && !m_wndPiano.m_pPlayer->m_aPort[0]) m_wndPiano.ChangeOutput();
    return true;
}

void CTonveloDlg::ApplyPendingSoundFont() {
    if (!m_bSoundFontPending || IsSongPlaying()) return;
    m_bSoundFontPending = false;
    std::string strError;
    if (platform::BuiltinSynthLoadSoundFont(m_strPendingSoundFont, strError) != 0)
        ShowSoundFontError(strError, m_strPendingSoundFont);
    else
        m_app.m_strSoundFont = m_strPendingSoundFont;
}

void CTonveloDlg::ShowSoundFontError(const std::string& strError, const std::string& strFile) {
    QMessageBox box(QMessageBox::Warning, QString::fromLatin1(CTonveloApp::kAppName),
                    QStringLiteral("Can't open SoundFont."), QMessageBox::Ok, this);
    box.setInformativeText(
        KeepPathsWhole(QString::fromStdString(strError), {QString::fromStdString(strFile)}));
    box.exec();
}

void CTonveloDlg::OnSysCommand(int nId) {
    if ((nId & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout(this);
        dlgAbout.exec();
    }
}

void CTonveloDlg::contextMenuEvent(QContextMenuEvent* event) {
    // Only the window's empty area: its background, static texts and lines.
    if (event->reason() == QContextMenuEvent::Mouse) {
        const QWidget* child = childAt(event->pos());
        if (child && !(qobject_cast<const QFrame*>(child) && child->parentWidget() == this)) {
            event->ignore();
            return;
        }
    }
    CreateContextMenu()->exec(event->globalPos());
}

void CTonveloDlg::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool plain = event->modifiers() == Qt::NoModifier ||
                       (event->modifiers() == Qt::KeypadModifier && event->key() == Qt::Key_Enter);
    // Enter that no push button took ends the window through the OK path; the window has no
    // default button of its own.
    if (enter && plain) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
