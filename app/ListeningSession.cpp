#include "ListeningSession.h"

#include "DlgTemplate.h"
#include "MprisService.h"
#include "OpenFailures.h"
#include "PlaylistWindow.h"
#include "QueueStore.h"
#include "Resource.h"
#include "TonveloApp.h"
#include "TonveloDlg.h"

#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

namespace {

// A long list of what was left out is cut here, with a count of the rest.
constexpr int kMaxSkippedLinesShown = 20;

QString FromLocalPath(const std::string& strPath) {
    return QFile::decodeName(QByteArray::fromStdString(strPath));
}

std::string ToLocalPath(const QString& strPath) {
    return QFile::encodeName(strPath).toStdString();
}

// Why a song does not open, for the playlist, in the words of the window's message; without its
// full stop, as the reasons the queue's sources give.
std::string OpenFailureReason(const std::string& strPath) {
    std::string strReason = FileOpenFailureReason(strPath);
    if (strReason.ends_with('.')) strReason.pop_back();
    return strReason;
}

QueueEntry EntryForFile(const QString& strPath) {
    QueueEntry entry;
    entry.path = ToLocalPath(strPath);
    entry.title = TitleFromPath(entry.path);
    return entry;
}

MprisState::Repeat ToMpris(RepeatMode eRepeat) {
    switch (eRepeat) {
    case RepeatMode::kAll:
        return MprisState::Repeat::All;
    case RepeatMode::kOne:
        return MprisState::Repeat::One;
    case RepeatMode::kOff:
        break;
    }
    return MprisState::Repeat::Off;
}

RepeatMode FromMpris(MprisState::Repeat eRepeat) {
    switch (eRepeat) {
    case MprisState::Repeat::All:
        return RepeatMode::kAll;
    case MprisState::Repeat::One:
        return RepeatMode::kOne;
    case MprisState::Repeat::Off:
        break;
    }
    return RepeatMode::kOff;
}

} // namespace

ListeningSession::ListeningSession(CTonveloDlg& dlg, const Places& places)
    : m_dlg(dlg),
      m_pStore(std::make_unique<QueueStore>(m_queue, places.strQueueFile, places.strSettingsFile)),
      m_strSettingsFile(places.strSettingsFile) {
    m_dlg.m_pSession = this;
    m_dlg.Create();
    ConnectWindow();
    if (places.bOnSessionBus) m_pMpris = std::make_unique<MprisService>(*this);
}

ListeningSession::~ListeningSession() {
    m_pMpris.reset();
    m_pPlaylist.reset();
    if (m_dlg.m_pSession == this) m_dlg.m_pSession = nullptr;
}

void ListeningSession::ConnectWindow() {
    const auto addKey = [this](const QKeySequence& keys, auto fnAction) {
        // A shortcut of the window comes before the focused control's own keys, so that a
        // focused slider does not take them.
        auto* pShortcut = new QShortcut(keys, &m_dlg);
        pShortcut->setContext(Qt::WindowShortcut);
        connect(pShortcut, &QShortcut::activated, this, fnAction);
    };
    addKey(QKeySequence(Qt::CTRL | Qt::Key_Right), [this] { Next(); });
    addKey(QKeySequence(Qt::CTRL | Qt::Key_Left), [this] { Previous(); });
    addKey(QKeySequence(Qt::Key_MediaNext), [this] { Next(); });
    addKey(QKeySequence(Qt::Key_MediaPrevious), [this] { Previous(); });
    addKey(QKeySequence(Qt::Key_MediaPlay), [this] { MprisPlay(); });
    addKey(QKeySequence(Qt::Key_MediaPause), [this] { MprisPause(); });
    addKey(QKeySequence(Qt::Key_MediaTogglePlayPause), [this] { MprisPlayPause(); });
    addKey(QKeySequence(Qt::Key_MediaStop), [this] { MprisStop(); });
    addKey(QKeySequence(Qt::CTRL | Qt::Key_L), [this] { ShowPlaylist(); });

    // The user's own clicks, after the window has handled them.
    const auto button = [this](int nId) { return GetDlgItemAs<QPushButton>(&m_dlg, nId); };
    connect(button(IDC_PAUSE), &QPushButton::clicked, this, [this] { m_bPaused = true; });
    connect(button(IDC_PLAY), &QPushButton::clicked, this, [this] { m_bPaused = false; });
    connect(button(IDC_STOP), &QPushButton::clicked, this, [this] { m_bPaused = false; });

    QSlider* pSlider = m_dlg.m_sliderPosition;
    // While the song plays, letting go of the thumb, a click beside it, a key or the wheel move
    // the song there; the move is taken once the slider has settled on its new value.
    connect(pSlider, &QSlider::sliderReleased, this, [this, pSlider] {
        if (m_dlg.m_player.IsPlaying()) SeekTo(static_cast<uint32_t>(pSlider->value()));
    });
    connect(pSlider, &QSlider::actionTriggered, this, [this, pSlider](int nAction) {
        if (nAction == QAbstractSlider::SliderNoAction ||
            (nAction == QAbstractSlider::SliderMove && pSlider->isSliderDown()) ||
            !m_dlg.m_player.IsPlaying())
            return;
        // Keys that came in a burst, or held down, make one seek to where they left the thumb.
        if (m_bSeekQueued) return;
        m_bSeekQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this, pSlider] {
                m_bSeekQueued = false;
                if (m_dlg.m_player.IsPlaying()) SeekTo(static_cast<uint32_t>(pSlider->value()));
            },
            Qt::QueuedConnection);
    });
    // Stopped or paused, the panel shows where Play will start.
    connect(pSlider, &QSlider::valueChanged, this, [this](int nValue) {
        if (m_bSeeking || !m_dlg.m_player.HasSong() || m_dlg.m_player.IsPlaying()) return;
        m_dlg.m_wndPanel.SetPosition(static_cast<uint32_t>(std::max(0, nValue)));
        if (m_pMpris) m_pMpris->NotifySeeked(nValue);
    });
}

void ListeningSession::Start(const QStringList& startFiles) {
    m_pStore->Load();
    if (!startFiles.isEmpty()) {
        m_dlg.OpenWhenShown(startFiles);
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A kept queue whose songs are all gone opens nothing, without a word.
            if (!m_queue.Current() || m_queue.NothingPlayable()) return;
            OpenFrom(m_queue.CurrentOrNextPlayable(), Move::FromCurrent, false);
        },
        Qt::QueuedConnection);
}

void ListeningSession::ReplaceWith(const QStringList& paths) {
    if (paths.isEmpty()) return;
    const QFileInfo first(paths.first());
    if (paths.size() == 1 && !first.isDir() && !IsPlaylistFileName(ToLocalPath(first.fileName()))) {
        // One file: the window's Open as it always was, its message included.
        const QString strPath = first.absoluteFilePath();
        m_queue.ReplaceAll({EntryForFile(strPath)});
        m_dlg.OpenSongFile(strPath);
        m_bPaused = false;
        if (m_dlg.m_player.HasSong()) {
            m_queue.SetLength(0, m_dlg.m_player.GetLength());
            m_dlg.UpdateControlStates();
            FocusPlay();
        } else {
            m_queue.MarkBroken(0, OpenFailureReason(ToLocalPath(strPath)));
        }
        return;
    }
    std::vector<std::string> arguments;
    for (const QString& strPath : paths)
        arguments.push_back(ToLocalPath(QFileInfo(strPath).absoluteFilePath()));
    m_expander.Expand(std::move(arguments),
                      [this](QueueSources sources) { ReplaceWithSources(std::move(sources)); });
}

void ListeningSession::InsertAt(int row, const QStringList& paths) {
    if (paths.isEmpty()) return;
    std::vector<std::string> arguments;
    for (const QString& strPath : paths)
        arguments.push_back(ToLocalPath(QFileInfo(strPath).absoluteFilePath()));
    m_expander.Expand(std::move(arguments), [this, row](QueueSources sources) {
        TellSkipped(sources);
        if (sources.entries.empty()) return;
        const bool bWasEmpty = m_queue.Empty();
        const std::size_t nAt =
            row < 0 ? m_queue.Size() : std::min(static_cast<std::size_t>(row), m_queue.Size());
        m_queue.Insert(nAt, std::move(sources.entries));
        if (bWasEmpty && !m_dlg.m_player.HasSong()) {
            if (!m_queue.Current()) m_queue.SetCurrent(0);
            OpenFrom(m_queue.CurrentOrNextPlayable(), Move::FromCurrent, false);
        }
    });
}

void ListeningSession::ReplaceWithSources(QueueSources sources) {
    TellSkipped(sources);
    // Nothing to play came of it: the queue stays as it was.
    if (std::all_of(sources.entries.begin(), sources.entries.end(),
                    [](const QueueEntry& entry) { return entry.IsBroken(); }))
        return;
    m_queue.ReplaceAll(std::move(sources.entries));
    // As Open does: what plays stops, and the first song opens.
    OpenFrom(m_queue.CurrentOrNextPlayable(), Move::FromCurrent, false);
}

void ListeningSession::TellSkipped(const QueueSources& sources) {
    // Only the first lines are made: a playlist of missing files can name a hundred thousand.
    QStringList lines;
    std::size_t nMore = 0;
    const auto add = [&](const auto& fnLine) {
        if (lines.size() < kMaxSkippedLinesShown)
            lines << fnLine();
        else
            ++nMore;
    };
    for (const std::string& strLine : sources.skipped)
        add([&] { return QString::fromStdString(strLine); });
    for (const QueueEntry& entry : sources.entries)
        if (entry.IsBroken())
            add([&] {
                return QStringLiteral("%1: %2").arg(QString::fromStdString(entry.title),
                                                    QString::fromStdString(entry.broken));
            });
    if (lines.isEmpty()) {
        m_strSkipped.clear();
        return;
    }
    if (nMore > 0) lines << QStringLiteral("... and %1 more").arg(nMore);
    m_strSkipped = lines.join(QLatin1Char('\n'));
    ShowSkipped();
}

void ListeningSession::ShowSkipped() {
    // Beside the window and not in its way: the session goes on while it shows. A later notice
    // takes the place of one still open.
    if (!m_pSkippedBox) {
        m_pSkippedBox =
            new QMessageBox(QMessageBox::Information, QString::fromLatin1(CTonveloApp::kAppName),
                            QStringLiteral("Some items were skipped."), QMessageBox::Ok, &m_dlg);
        m_pSkippedBox->setAttribute(Qt::WA_DeleteOnClose);
        m_pSkippedBox->setWindowModality(Qt::NonModal);
    }
    m_pSkippedBox->setInformativeText(m_strSkipped);
    m_pSkippedBox->show();
}

bool ListeningSession::LoadSong(const QString& strPath, bool bKeepPorts) {
    LibSMIDI& player = m_dlg.m_player;
    // A song that does not go on playing gives its ports up first, so that the piano may have
    // the output while it waits.
    if (!bKeepPorts || !player.IsPlaying()) player.Stop();
    m_bLoadingSong = true;
    const int nLoaded = player.LoadNext(std::filesystem::path(ToLocalPath(strPath)));
    m_bLoadingSong = false;
    if (nLoaded != 0) return false;
    m_dlg.m_wndPiano.ClearKeys();
    m_dlg.ShowOpenedSong(strPath);
    return true;
}

bool ListeningSession::OpenFrom(std::optional<std::size_t> row, Move move, bool bPlay,
                                Cause cause) {
    if (cause == Cause::User) m_emptyEndedRows.clear();
    const bool bWasPlaying = m_dlg.m_player.IsPlaying();
    std::set<std::size_t> tried;
    while (row && tried.insert(*row).second) {
        const QueueEntry& entry = m_queue.At(*row);
        const std::string strPath = entry.path;
        if (LoadSong(FromLocalPath(strPath), bPlay)) {
            m_queue.SetLength(*row, m_dlg.m_player.GetLength());
            m_bPaused = false;
            if (bPlay)
                Play();
            else
                m_dlg.UpdateControlStates();
            // A button the user holds would lose its click with the focus.
            if (cause == Cause::User) FocusPlay();
            if (m_pMpris) m_pMpris->Refresh();
            return true;
        }
        m_queue.MarkBroken(*row, OpenFailureReason(strPath));
        switch (move) {
        case Move::Forward:
            row = m_queue.Next();
            break;
        case Move::Backward:
            row = m_queue.Previous(0);
            break;
        case Move::FromCurrent:
            row = m_queue.CurrentOrNextPlayable();
            break;
        }
    }
    if (m_queue.NothingPlayable()) {
        StopWithNothingPlayable();
    } else if (bWasPlaying || m_dlg.m_player.IsPlaying()) {
        m_dlg.OnBnClickedStop();
        m_bPaused = false;
    }
    return false;
}

void ListeningSession::StopWithNothingPlayable() {
    m_dlg.OnBnClickedStop();
    m_bPaused = false;
    m_dlg.ShowNoSong();
    m_dlg.UpdateControlStates();
    // One song says why it did not open; of several, each has its reason in the playlist.
    // After the caller has returned: a timer, a key or a call from the bus must not wait for
    // the user.
    const QString strPath = m_queue.Size() == 1 ? FromLocalPath(m_queue.At(0).path) : QString();
    QTimer::singleShot(0, &m_dlg, [pDlg = &m_dlg, strPath] { pDlg->ShowCantOpenFile(strPath); });
}

void ListeningSession::FocusPlay() {
    // So that Space plays (or pauses) whatever way the song came.
    for (int nId : {IDC_PLAY, IDC_PAUSE})
        if (QWidget* pButton = GetDlgItem(&m_dlg, nId); pButton && pButton->isVisible())
            pButton->setFocus(Qt::OtherFocusReason);
}

void ListeningSession::Play() {
    m_bPaused = false;
    m_dlg.OnBnClickedPlay();
}

bool ListeningSession::OnSongEnded() {
    if (m_bLoadingSong) return true;
    const std::optional<std::size_t> ended = m_queue.Current();
    if (!ended) return false;
    // A song with nothing to play runs out as soon as it starts: Repeat on such songs alone
    // would open them again on every refresh of the window, for ever.
    if (m_dlg.m_player.GetLength() == 0)
        m_emptyEndedRows.insert(*ended);
    else
        m_emptyEndedRows.clear();
    const std::optional<std::size_t> row = m_queue.EndOfSong();
    if (!row || m_emptyEndedRows.contains(*row)) {
        m_emptyEndedRows.clear();
        return false;
    }
    OpenFrom(row, Move::Forward, true, Cause::SongEnd);
    return true;
}

void ListeningSession::OnRefresh() {
    if (m_pMpris) m_pMpris->Refresh();
}

uint32_t ListeningSession::PositionMs() const {
    const LibSMIDI& player = m_dlg.m_player;
    if (player.IsPlaying()) return player.GetPosition();
    if (!player.HasSong()) return 0;
    return static_cast<uint32_t>(std::max(0, m_dlg.m_sliderPosition->value()));
}

void ListeningSession::Next() {
    if (m_queue.Empty()) return;
    const bool bPlaying = m_dlg.m_player.IsPlaying();
    const bool bPaused = m_bPaused;
    const std::optional<std::size_t> row = m_queue.Next();
    if (!row) {
        // The last song with Repeat off: as Stop.
        m_dlg.OnBnClickedStop();
        m_bPaused = false;
        return;
    }
    if (OpenFrom(row, Move::Forward, bPlaying)) m_bPaused = bPaused && !bPlaying;
}

void ListeningSession::Previous() {
    if (m_queue.Empty()) return;
    const bool bPlaying = m_dlg.m_player.IsPlaying();
    const bool bPaused = m_bPaused;
    const std::optional<std::size_t> current = m_queue.Current();
    const std::optional<std::size_t> row = m_queue.Previous(PositionMs());
    if (!row) return;
    if (row == current && m_dlg.m_player.HasSong()) {
        SeekTo(0);
        return;
    }
    if (OpenFrom(row, Move::Backward, bPlaying)) m_bPaused = bPaused && !bPlaying;
}

void ListeningSession::PlayRow(std::size_t row) {
    if (row >= m_queue.Size()) return;
    m_queue.SetCurrent(row);
    OpenFrom(row, Move::Forward, true);
}

void ListeningSession::ShowPlaylist() {
    if (!m_pPlaylist) {
        m_pPlaylist = std::make_unique<PlaylistWindow>(m_queue, &m_dlg, m_strSettingsFile);
        connect(m_pPlaylist.get(), &PlaylistWindow::playRequested, this, [this](int row) {
            if (row >= 0) PlayRow(static_cast<std::size_t>(row));
        });
        connect(m_pPlaylist.get(), &PlaylistWindow::addRequested, this,
                [this](int row, const QStringList& paths) { InsertAt(row, paths); });
    }
    m_pPlaylist->show();
    m_pPlaylist->raise();
    m_pPlaylist->activateWindow();
}

void ListeningSession::SeekTo(uint32_t dwPositionMs) {
    LibSMIDI& player = m_dlg.m_player;
    if (!player.HasSong()) return;
    const int nPosition = static_cast<int>(std::min(dwPositionMs, player.GetLength()));
    m_bSeeking = true;
    if (player.IsPlaying() && m_dlg.MovePlayingSong(static_cast<uint32_t>(nPosition))) {
        m_dlg.m_sliderPosition->setValue(nPosition);
    } else if (player.IsPlaying()) {
        // The way the window's own buttons go: Pause, move, Play.
        player.m_pPlay->Pause();
        m_dlg.m_wndPiano.ClearKeys();
        m_dlg.m_sliderPosition->setValue(nPosition);
        m_dlg.OnBnClickedPlay();
    } else {
        m_dlg.m_sliderPosition->setValue(nPosition);
        m_dlg.m_wndPanel.SetPosition(static_cast<uint32_t>(nPosition));
    }
    m_bSeeking = false;
    if (m_pMpris) m_pMpris->NotifySeeked(nPosition);
}

MprisState ListeningSession::MprisSnapshot() const {
    MprisState state;
    const LibSMIDI& player = m_dlg.m_player;
    const bool bLoaded = player.HasSong();
    const bool bPlaying = player.IsPlaying();
    state.ePlayback = bPlaying               ? MprisState::Playback::Playing
                      : bLoaded && m_bPaused ? MprisState::Playback::Paused
                                             : MprisState::Playback::Stopped;
    state.nPositionMs = PositionMs();
    state.nLengthMs = player.GetLength();
    if (const auto current = m_queue.Current(); current && bLoaded) {
        const QueueEntry& entry = m_queue.At(*current);
        state.qwEntryId = entry.id;
        state.strTitle = QString::fromStdString(entry.title);
        state.strPath = FromLocalPath(entry.path);
    }
    state.eRepeat = ToMpris(m_queue.Repeat());
    state.bShuffle = m_queue.Shuffle();
    state.nTempo = m_dlg.m_sliderTempo->value();
    state.nVolume = m_dlg.m_sliderVolume->value();
    state.bCanPlay = bLoaded;
    state.bCanSeek = bLoaded;
    state.bCanPrevious = bLoaded;
    state.bCanNext = bLoaded && (m_queue.Size() > 1 || m_queue.Repeat() != RepeatMode::kOff);
    return state;
}

void ListeningSession::MprisPlay() {
    if (m_dlg.m_player.HasSong()) {
        if (!m_dlg.m_player.IsPlaying()) Play();
    } else if (!m_queue.NothingPlayable()) {
        OpenFrom(m_queue.CurrentOrNextPlayable(), Move::FromCurrent, true);
    }
}

void ListeningSession::MprisPause() {
    if (!m_dlg.m_player.IsPlaying()) return;
    m_dlg.OnBnClickedPause();
    m_bPaused = true;
}

void ListeningSession::MprisPlayPause() {
    if (m_dlg.m_player.IsPlaying())
        MprisPause();
    else
        MprisPlay();
}

void ListeningSession::MprisStop() {
    m_dlg.OnBnClickedStop();
    m_bPaused = false;
}

void ListeningSession::MprisSeek(int64_t nPositionMs) {
    SeekTo(static_cast<uint32_t>(std::clamp<int64_t>(nPositionMs, 0, UINT32_MAX)));
}

QString ListeningSession::MprisOpenFile(const QString& strPath) {
    // Read into a model of its own first: a file that is no song changes nothing.
    {
        LibSMIDI probe;
        if (probe.Load(std::filesystem::path(ToLocalPath(strPath))) != 0)
            return QStringLiteral("Can't open file: %1 (%2)")
                .arg(strPath, QString::fromStdString(OpenFailureReason(ToLocalPath(strPath))));
    }
    m_queue.ReplaceAll({EntryForFile(QFileInfo(strPath).absoluteFilePath())});
    if (!OpenFrom(0, Move::FromCurrent, true))
        return QStringLiteral("Can't open file: %1").arg(strPath);
    return {};
}

void ListeningSession::MprisSetTempo(int nPercent) {
    m_dlg.m_sliderTempo->setValue(nPercent);
    m_dlg.OnReleasedCaptureTempo();
}

void ListeningSession::MprisSetVolume(int nPercent) {
    m_dlg.m_sliderVolume->setValue(nPercent);
    m_dlg.OnReleasedCaptureVolume();
}

void ListeningSession::MprisSetRepeat(MprisState::Repeat eRepeat) {
    m_queue.SetRepeat(FromMpris(eRepeat));
}

void ListeningSession::MprisSetShuffle(bool bShuffle) {
    m_queue.SetShuffle(bShuffle);
}

void ListeningSession::MprisRaise() {
    m_dlg.showNormal();
    m_dlg.raise();
    m_dlg.activateWindow();
}

void ListeningSession::MprisQuit() {
    m_dlg.close();
}
