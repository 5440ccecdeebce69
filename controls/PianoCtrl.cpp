#include "PianoCtrl.h"

#include "DlgTemplate.h"
#include "MidiOut.h"
#include "MidiPlay.h"
#include "OutputReadiness.h"
#include "OutputWarning.h"
#include "Resource.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <bit>
#include <utility>

namespace {

constexpr int kNoteCount = 128;
constexpr uint32_t kVelocity = 127;
// How long a key that was clicked and let go before the output was ready sounds once it is.
constexpr int kLateClickMs = 250;

bool IsBlackKey(int nNote) {
    return CPianoCtrl::kBlackKey[nNote % 12] != 0;
}

uint32_t PackShort(uint32_t status, uint32_t data1, uint32_t data2) {
    return status | (data1 << 8) | (data2 << 16);
}

} // namespace

CPianoCtrl::CPianoCtrl(const TonveloSettings& settings)
    : m_penBorder(kBorderColour, 1), m_settings(settings) {
    connect(&COutputReadiness::Instance(), &COutputReadiness::ready, this,
            &CPianoCtrl::OnOutputReady);
}

CPianoCtrl::~CPianoCtrl() {
    CloseOutput();
}

void CPianoCtrl::Create(QWidget* pParent) {
    setParent(pParent);
    CreateFromTemplate(this, *FindDlgTemplate(IDD_PIANO));
    // Move events without a button tell that a grab was lost elsewhere.
    setMouseTracking(true);
}

bool CPianoCtrl::GetKeyRect(int nNote, QRect& rect) const {
    const int s = nNote % 12;
    const int octave = nNote / 12;
    const int w = 7 * octave + kWhiteKeyIndex[s];
    int left = kWhiteKeyPitch * w;
    int right = left + kWhiteKeyWidth;
    int bottom = kWhiteKeyHeight;
    if (kBlackKey[s]) {
        left += kBlackKeyOffset + kBlackKeyShift[s];
        right = left + kBlackKeyWidth;
        bottom = kBlackKeyHeight;
    }
    const int shift = kWhiteKeyPitch * m_nFirstWhiteKey;
    left -= shift;
    right -= shift;
    rect = QRect(left, 0, right - left, bottom);
    // Keys cut by either edge are neither drawn nor hit.
    return left >= 0 && right <= width();
}

int CPianoCtrl::KeyFromPoint(const QPoint& point) const {
    QRect rect;
    for (bool black : {true, false})
        for (int n = 0; n < kNoteCount; ++n)
            if (IsBlackKey(n) == black && GetKeyRect(n, rect) && rect.contains(point)) return n;
    return -1;
}

int CPianoCtrl::GetKeyState(int nNote) const {
    if (nNote < 0 || nNote >= kNoteCount) return 0;
    std::lock_guard lock(m_hKeyLock);
    return m_aKeyState[nNote];
}

void CPianoCtrl::DrawKey(QPainter& painter, int nNote, bool bSounding) const {
    QRect rect;
    if (!GetKeyRect(nNote, rect)) return;
    painter.fillRect(rect, m_penBorder.color());
    const QColor fill =
        bSounding ? kSoundingColour : (IsBlackKey(nNote) ? kBlackColour : kWhiteColour);
    painter.fillRect(rect.adjusted(1, 1, -1, -1), fill);
}

void CPianoCtrl::paintEvent(QPaintEvent* event) {
    // Paint from a copy: the playback thread then never waits for a paint, and a key it changes
    // meanwhile has posted a repaint of its own.
    uint16_t aState[kNoteCount];
    {
        std::lock_guard lock(m_hKeyLock);
        std::copy(std::begin(m_aKeyState), std::end(m_aKeyState), aState);
    }
    QPainter painter(this);
    const QRect dirty = event->rect();
    QRect rect;
    // White keys first, so that the black keys lie on top of them.
    for (bool black : {false, true})
        for (int n = 0; n < kNoteCount; ++n)
            if (IsBlackKey(n) == black && GetKeyRect(n, rect) && rect.intersects(dirty))
                DrawKey(painter, n, aState[n] != 0);
}

void CPianoCtrl::SetKeyState(int nNote, int bOn) {
    if (nNote < 0 || nNote >= kNoteCount) return;
    const uint16_t state = bOn ? 1 : 0;
    {
        std::lock_guard lock(m_hKeyLock);
        if (m_aKeyState[nNote] == state) return;
        m_aKeyState[nNote] = state;
    }
    // Painting belongs to the window's thread: mark the key and post one repaint for all keys
    // changed until it runs, so that no burst of notes can flood the event queue.
    m_aChangedKeys[nNote / 64].fetch_or(uint64_t{1} << (nNote % 64), std::memory_order_release);
    if (!m_bRepaintPosted.exchange(true, std::memory_order_acq_rel))
        QMetaObject::invokeMethod(this, &CPianoCtrl::RepaintChangedKeys, Qt::QueuedConnection);
}

void CPianoCtrl::RepaintChangedKeys() {
    // Cleared before the bits are taken, so that a key changed from now on posts again.
    m_bRepaintPosted.store(false, std::memory_order_release);
    QRegion region;
    QRect rect;
    for (int word = 0; word < 2; ++word) {
        uint64_t bits = m_aChangedKeys[word].exchange(0, std::memory_order_acquire);
        while (bits) {
            const int bit = std::countr_zero(bits);
            bits &= bits - 1;
            if (GetKeyRect(word * 64 + bit, rect)) region += rect;
        }
    }
    if (!region.isEmpty()) update(region);
}

void CPianoCtrl::ClearKeys() {
    {
        std::lock_guard lock(m_hKeyLock);
        std::fill(std::begin(m_aKeyState), std::end(m_aKeyState), uint16_t{0});
    }
    update();
}

void CPianoCtrl::EnablePlaying(int bPlayable) {
    m_bPlayable = bPlayable;
    if (m_bPlayable)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

bool CPianoCtrl::OpenOutput() {
    if (!m_bPlayable) return false;
    if (m_pPlayer) return true;
    // The chosen port by its name: the list may have changed since the window last looked.
    TonveloSettings now = m_settings;
    if (!now.FollowChosenPort()) {
        m_bOutputPending = false;
        m_strOutputError = QString::fromStdString(platform::PortGoneDetail(now.m_strMidiDevName));
        return false;
    }
    const uint32_t uDevice =
        now.m_bUseMidiMapper ? platform::kMidiMapper : static_cast<uint32_t>(now.m_nMidiDevNum);
    // Never wait here for a device to get ready: the window would freeze.
    m_bOutputPending = platform::MidiOutPrepare(uDevice) != 0;
    if (m_bOutputPending) return false;
    m_pPlayer = std::make_unique<MidiPlay>();
    if (now.m_bUseMidiMapper) {
        m_pPlayer->m_nDevices = 0;
    } else {
        m_pPlayer->m_nDevices = 1;
        m_pPlayer->m_aDeviceId[0] = uDevice;
    }
    if (m_pPlayer->OpenPorts() != 0) {
        // Quiet until the user plays a key.
        m_strOutputError = OpenFailureDetail(*m_pPlayer);
        return false;
    }
    m_strOutputError.clear();
    m_bOutputWarned = false;
    if (m_nProgram >= 0) SendProgram();
    SetVolume(m_settings.m_nMidiVolume);
    return true;
}

void CPianoCtrl::ChangeOutput() {
    CloseOutput();
    // What the user chose now deserves its own warning, even if the last choice had one.
    m_bOutputWarned = false;
    OpenOutput();
}

void CPianoCtrl::CloseOutput() {
    m_bOutputPending = false;
    m_nPendingNote = -1;
    if (!m_pPlayer) return;
    m_pPlayer->ClosePorts();
    m_pPlayer.reset();
}

void CPianoCtrl::OnOutputReady() {
    if (!m_bOutputPending) return;
    m_bOutputPending = false;
    const int nNote = std::exchange(m_nPendingNote, -1);
    if (!OpenOutput()) {
        // Still getting ready (the synthesizer tries one audio system after another): the key
        // waits on, or it would be lost with its warning.
        if (m_bOutputPending)
            m_nPendingNote = nNote;
        else if (nNote >= 0)
            WarnOutputOnce();
        return;
    }
    if (nNote < 0) return;
    SendNote(nNote, true);
    // A key still held ends with its release; one let go meanwhile gets a short note.
    if (nNote != m_nPressedKey)
        QTimer::singleShot(kLateClickMs, this, [this, nNote] {
            if (nNote != m_nPressedKey) SendNote(nNote, false);
        });
}

void CPianoCtrl::WarnOutputOnce() {
    if (m_strOutputError.isEmpty() || m_bOutputWarned) return;
    m_bOutputWarned = true;
    // After the press has been handled, so that no grab is held while the box is up.
    QTimer::singleShot(0, this, [this] { ShowOutputWarning(window(), m_strOutputError); });
}

void CPianoCtrl::SetProgram(int nProgram) {
    m_nProgram = nProgram;
    SendProgram();
}

void CPianoCtrl::SendProgram() {
    if (!m_bPlayable || !m_pPlayer || !m_pPlayer->m_aPort[0]) return;
    // Through the player, which marks the program on the receiver: a song put back later
    // starts from program 0 there.
    m_pPlayer->SendShort(0, PackShort(0xC0, static_cast<uint32_t>(m_nProgram) & 0x7F, 0));
}

void CPianoCtrl::SetVolume(int nPercent) {
    if (!m_bPlayable || !m_pPlayer) return;
    // A stored volume outside 0..100 must still give a valid data byte.
    const int value = std::clamp(nPercent * 127 / 100, 0, 127);
    m_pPlayer->SendShort(-1, PackShort(0xB0, 7, static_cast<uint32_t>(value)));
}

void CPianoCtrl::ScrollOctave(int nDirection) {
    m_nFirstWhiteKey = std::clamp(m_nFirstWhiteKey + 7 * nDirection, 0, kMaxFirstWhiteKey);
    update();
}

int CPianoCtrl::GetScrollState() const {
    if (m_nFirstWhiteKey == 0) return -1;
    if (m_nFirstWhiteKey + kVisibleWhiteKeys >= kWhiteKeyCount) return 1;
    return 0;
}

void CPianoCtrl::SendNote(int nNote, bool bOn) {
    if (!m_bPlayable || !m_pPlayer || !m_pPlayer->m_aPort[0]) return;
    platform::MidiOutShortMsg(
        m_pPlayer->m_aPort[0],
        PackShort(bOn ? 0x90 : 0x80, static_cast<uint32_t>(nNote), kVelocity));
}

void CPianoCtrl::PressKey(int nNote) {
    m_nPressedKey = nNote;
    SetKeyState(nNote, 1);
    if (m_bOutputPending)
        m_nPendingNote = nNote;
    else if (!m_pPlayer || !m_pPlayer->m_aPort[0])
        WarnOutputOnce();
    else
        SendNote(nNote, true);
}

void CPianoCtrl::ReleasePressedKey() {
    const int k = m_nPressedKey;
    m_nPressedKey = -1;
    if (k < 0) return;
    SetKeyState(k, 0);
    SendNote(k, false);
}

void CPianoCtrl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_bPlayable) {
        // Not taken: the press goes on to the window and the piano holds no grab.
        event->ignore();
        return;
    }
    m_bCaptured = true;
    const int k = KeyFromPoint(event->position().toPoint());
    if (k >= 0) {
        if (m_nPressedKey >= 0) ReleasePressedKey();
        PressKey(k);
    }
    event->accept();
}

void CPianoCtrl::mouseMoveEvent(QMouseEvent* event) {
    if (!m_bCaptured) {
        event->ignore();
        return;
    }
    if (!(event->buttons() & Qt::LeftButton)) {
        // The button went up where this control did not see it.
        OnCaptureLost();
        return;
    }
    const int k = KeyFromPoint(event->position().toPoint());
    if (k != m_nPressedKey) {
        ReleasePressedKey();
        if (k >= 0) PressKey(k);
    }
    event->accept();
}

void CPianoCtrl::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_bCaptured) {
        event->ignore();
        return;
    }
    m_bCaptured = false;
    ReleasePressedKey();
    event->accept();
}

void CPianoCtrl::OnCaptureLost() {
    // A key held when the grab goes elsewhere would hang: release it now.
    m_bCaptured = false;
    ReleasePressedKey();
}

void CPianoCtrl::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && m_bCaptured)
        OnCaptureLost();
    else if (event->type() == QEvent::EnabledChange && !isEnabled() && m_bCaptured)
        OnCaptureLost();
    QWidget::changeEvent(event);
}

void CPianoCtrl::hideEvent(QHideEvent* event) {
    if (m_bCaptured) OnCaptureLost();
    QWidget::hideEvent(event);
}

bool CPianoCtrl::event(QEvent* event) {
    if (event->type() == QEvent::UngrabMouse && m_bCaptured) OnCaptureLost();
    return QWidget::event(event);
}
