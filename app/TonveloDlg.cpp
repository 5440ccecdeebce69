#include "TonveloDlg.h"

#include "AboutDlg.h"
#include "DlgTemplate.h"
#include "Hyperlink.h"
#include "InstrumentNames.h"
#include "Resource.h"
#include "TonveloApp.h"

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTimerEvent>

#include <algorithm>
#include <limits>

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
    : QDialog(pParent), m_hIcon(LoadIconResource(IDR_MAINFRAME)), m_wndPiano(app), m_app(app) {}

CTonveloDlg::~CTonveloDlg() = default;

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

    m_nRefreshTimer = startTimer(kRefreshPeriodMs);
    if (QWidget* first = GetDlgItem(this, IDC_OPEN)) first->setFocus();
    return true;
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
    m_sliderPosition->setValue(
        static_cast<int>(std::min<uint32_t>(position, std::numeric_limits<int>::max())));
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
        play->setVisible(!playing);
        play->setEnabled(true);
        pause->setVisible(playing);
        pause->setEnabled(true);
        m_wndPiano.EnablePlaying(playing ? 0 : 1);
        if (playing)
            m_wndPiano.CloseOutput();
        else
            m_wndPiano.OpenOutput();
    }
    const uint32_t length = loaded ? GetSongLength() : 0;
    m_sliderPosition->setRange(
        0, static_cast<int>(std::min<uint32_t>(length, std::numeric_limits<int>::max())));
    m_comboChannel->setEnabled(!m_checkAll->isChecked());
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
    if (nIdEvent != IDT_REFRESH || !IsSongPlaying()) return;
    UpdateTimeDisplay(false);
    if (GetSongPosition() >= GetSongLength()) PostCommand(IDC_STOP);
}

void CTonveloDlg::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_nRefreshTimer) {
        OnTimer(IDT_REFRESH);
        return;
    }
    QDialog::timerEvent(event);
}

std::unique_ptr<QMenu> CTonveloDlg::CreateContextMenu() {
    if (m_strAboutMenu.isEmpty()) return nullptr;
    auto menu = std::make_unique<QMenu>(this);
    QAction* about = menu->addAction(m_strAboutMenu);
    connect(about, &QAction::triggered, this, [this] { OnSysCommand(IDM_ABOUTBOX); });
    return menu;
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
    if (std::unique_ptr<QMenu> menu = CreateContextMenu()) menu->exec(event->globalPos());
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
