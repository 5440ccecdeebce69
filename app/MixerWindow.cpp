/*
 * Builds the mixer dialog around a table view of a MixerModel and passes the owner's calls on to
 * that model. Notes arrive in two steps: NoteEvent records them in the model's lights, and a timer
 * that starts with the show has RefreshLights bring them to the view. The two check boxes send the
 * user's clicks out as signals, while their setters change them silently. Size and place are read
 * back at the first show and written on a hide, or on destruction if the window is still visible.
 */
#include "MixerWindow.h"

#include "WindowGeometry.h"

#include "MixerModel.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QSettings>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTableView>
#include <QVBoxLayout>

namespace {
// The program's own INI file, where the playlist window keeps its place too.
QString DefaultSettingsFile() {
    // The QSettings object exists only to work out the file name. It uses the organization and
    // application names as they are now, so both must be set before the window is made.
    return QSettings(QSettings::IniFormat, QSettings::UserScope,
                     QCoreApplication::organizationName(), QCoreApplication::applicationName())
        .fileName();
}

QString GeometryKey() {
    return QString::fromLatin1(MixerWindow::kSection) + QLatin1Char('/') +
           QLatin1String(MixerWindow::kGeometryKey);
}
} // namespace

MixerWindow::MixerWindow(QWidget* parent) : MixerWindow(parent, DefaultSettingsFile()) {}

// The view does not own the model, which the unique_ptr holds. Members are destroyed before
// QWidget deletes the child widgets, so the view outlives the model and the destructor has to
// detach it.
MixerWindow::MixerWindow(QWidget* parent, QString settingsFile)
    : QDialog(parent, Qt::Window), m_strSettingsFile(std::move(settingsFile)),
      m_pModel(std::make_unique<MixerModel>()) {
    setWindowTitle(QStringLiteral("Mixer"));
    setModal(false);
    setSizeGripEnabled(true);

    m_pViewRows = new QTableView(this);
    m_pViewRows->setModel(m_pModel.get());
    m_pViewRows->setSelectionMode(QAbstractItemView::NoSelection);
    m_pViewRows->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pViewRows->setFocusPolicy(Qt::NoFocus);
    m_pViewRows->setShowGrid(false);
    m_pViewRows->setWordWrap(false);
    m_pViewRows->setAlternatingRowColors(true);
    m_pViewRows->verticalHeader()->hide();
    m_pViewRows->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    QHeaderView& header = *m_pViewRows->horizontalHeader();
    header.setSectionResizeMode(MixerModel::kColumnName, QHeaderView::Stretch);
    header.setSectionResizeMode(MixerModel::kColumnInstrument, QHeaderView::Interactive);
    header.resizeSection(MixerModel::kColumnInstrument,
                         fontMetrics().horizontalAdvance(QStringLiteral("Acoustic Grand Piano")) +
                             24);
    const int nToggleWidth = fontMetrics().horizontalAdvance(QStringLiteral("Mute")) + 32;
    for (const int nColumn : {int(MixerModel::kColumnMute), int(MixerModel::kColumnSolo)}) {
        header.setSectionResizeMode(nColumn, QHeaderView::Fixed);
        header.resizeSection(nColumn, nToggleWidth);
    }
    header.setSectionResizeMode(MixerModel::kColumnLight, QHeaderView::Fixed);
    header.resizeSection(MixerModel::kColumnLight, 28);

    m_checkSongVolumes = new QCheckBox(QStringLiteral("Song Volumes"), this);
    m_checkPitchBend = new QCheckBox(QStringLiteral("Pitch Bend"), this);
    // The toggled signal also fires for setChecked, not only for clicks, which is why the setters
    // below block it.
    connect(m_checkSongVolumes, &QCheckBox::toggled, this, &MixerWindow::songVolumesToggled);
    connect(m_checkPitchBend, &QCheckBox::toggled, this, &MixerWindow::pitchBendToggled);

    auto* options = new QHBoxLayout;
    options->addWidget(m_checkSongVolumes);
    options->addWidget(m_checkPitchBend);
    options->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pViewRows);
    layout->addLayout(options);
    resize(520, 320);

    // Only set up here; showEvent starts it. At 50 ms the lights are read about 20 times a second.
    m_timerLights.setInterval(kLightIntervalMs);
    connect(&m_timerLights, &QTimer::timeout, this, &MixerWindow::RefreshLights);
}

MixerWindow::~MixerWindow() {
    // A window hidden earlier has saved its place in hideEvent, and one that was never shown must
    // not overwrite the stored place.
    if (isVisible()) SaveGeometry();
    // The view lets go of the model before the model goes.
    m_pViewRows->setModel(nullptr);
}

void MixerWindow::SetSong(const MidiFile* pFile, MidiPlay* pPlay) {
    m_pModel->SetSong(pFile, pPlay);
}

void MixerWindow::SetPlayer(MidiPlay* pPlay) {
    m_pModel->SetPlayer(pPlay);
}

MuteSoloState MixerWindow::CurrentMuteSolo() const {
    return m_pModel->CurrentMuteSolo();
}

// Rows come in the model's order. A row that is both muted and soloed is in this list and in
// SoloedRows.
std::vector<std::pair<int, int>> MixerWindow::MutedRows() const {
    std::vector<std::pair<int, int>> rows;
    for (const MixerRows::Row& row : m_pModel->Rows().Rows())
        if (row.bMuted) rows.emplace_back(row.nTrack, row.nChannel);
    return rows;
}

std::vector<std::pair<int, int>> MixerWindow::SoloedRows() const {
    std::vector<std::pair<int, int>> rows;
    for (const MixerRows::Row& row : m_pModel->Rows().Rows())
        if (row.bSoloed) rows.emplace_back(row.nTrack, row.nChannel);
    return rows;
}

// Touches no widget, so a light changes in the view only at the next RefreshLights.
void MixerWindow::NoteEvent(int nTrack, int nChannel, int nNote, int nVelocity) {
    m_pModel->Lights().Note(nTrack, nChannel, nNote, nVelocity);
}

void MixerWindow::ClearLights() {
    m_pModel->ClearLights();
}

void MixerWindow::RefreshLights() {
    m_pModel->RefreshLights();
}

void MixerWindow::SetSongVolumes(bool bOn) {
    // Without the blocker the owner would get songVolumesToggled for a value it has just set
    // itself. Signals flow again when the function returns.
    const QSignalBlocker blocker(m_checkSongVolumes);
    m_checkSongVolumes->setChecked(bOn);
}

void MixerWindow::SetPitchBend(bool bOn) {
    const QSignalBlocker blocker(m_checkPitchBend);
    m_checkPitchBend->setChecked(bOn);
}

bool MixerWindow::SongVolumes() const {
    return m_checkSongVolumes->isChecked();
}

bool MixerWindow::PitchBend() const {
    return m_checkPitchBend->isChecked();
}

void MixerWindow::showEvent(QShowEvent* event) {
    // Later shows keep the place the window has, instead of reading the file again.
    if (!m_bGeometryRestored) {
        m_bGeometryRestored = true;
        RestoreGeometry();
    }
    // Lights are only looked at while someone can see them.
    m_timerLights.start();
    QDialog::showEvent(event);
}

void MixerWindow::hideEvent(QHideEvent* event) {
    // A spontaneous hide comes from the window system, for example on minimizing. The dialog still
    // counts as shown then, so nothing is saved and the timer goes on.
    if (!event->spontaneous()) {
        SaveGeometry();
        m_timerLights.stop();
    }
    QDialog::hideEvent(event);
}

void MixerWindow::SaveGeometry() const {
    SaveWindowGeometry(*this, m_strSettingsFile, GeometryKey());
}

void MixerWindow::RestoreGeometry() {
    RestoreWindowGeometry(*this, m_strSettingsFile, GeometryKey());
}
