/*
 * Presents the mixer's rows as a table with names, instruments, lights and mute and solo boxes. A
 * ticked box comes through setData to SetMuted or SetSoloed, which change m_rows, apply the
 * toggles to the player and signal the views. Lights go another way: RefreshLights takes the state
 * from m_lights into m_lit, and data() shows that copy.
 */
#include "MixerModel.h"

#include "MidiFile.h"
#include "MidiPlay.h"
#include "TrackNameText.h"

#include <QColor>
#include <QPainter>
#include <QPixmap>

namespace {
// A round light, drawn once for each state.
QPixmap LightPixmap(bool bLit) {
    constexpr int kSize = 14;
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(0x30, 0x30, 0x30));
    painter.setBrush(bLit ? QColor(0x30, 0xD0, 0x40) : QColor(0x48, 0x50, 0x48));
    // The half pixel inset keeps the one pixel outline inside the pixmap.
    painter.drawEllipse(QRectF(0.5, 0.5, kSize - 1.0, kSize - 1.0));
    return pixmap;
}
} // namespace

MixerModel::MixerModel(QObject* parent)
    : QAbstractTableModel(parent), m_pixLit(LightPixmap(true)), m_pixDark(LightPixmap(false)) {}

void MixerModel::SetSong(const MidiFile* pFile, MidiPlay* pPlay) {
    // Rows, labels and m_lit are indexed by the same row number, so they are replaced together
    // inside the reset, where no view reads them half changed.
    beginResetModel();
    m_rows = pFile ? MixerRows(*pFile) : MixerRows();
    m_labels.clear();
    if (pFile) {
        // One decoder, made from the text of the whole file, serves all the labels.
        const TrackNameDecoder names(FileTextSamples(*pFile));
        for (const MixerRows::Row& row : m_rows.Rows())
            m_labels << ChannelRowLabel(*pFile->TrackAt(row.nTrack), row.nTrack, row.nChannel,
                                        names);
    }
    m_lights.Clear();
    m_lit.assign(m_rows.Rows().size(), false);
    m_pPlay = pPlay;
    endResetModel();
    ApplyToggles();
}

// Applies the present toggles at once, so that mutes and solos carry over to the new player.
void MixerModel::SetPlayer(MidiPlay* pPlay) {
    m_pPlay = pPlay;
    ApplyToggles();
}

void MixerModel::ApplyToggles() {
    // Without a player the toggles stay in m_rows until SetPlayer brings one.
    if (m_pPlay) m_rows.Apply(*m_pPlay);
}

void MixerModel::SetMuted(int nRow, bool bMuted) {
    if (nRow < 0 || nRow >= rowCount()) return;
    m_rows.SetMuted(nRow, bMuted);
    ApplyToggles();
    // A toggle can silence or free every other row (solo), so all rows are shown again.
    emit dataChanged(index(0, 0), index(rowCount() - 1, kColumns - 1));
}

void MixerModel::SetSoloed(int nRow, bool bSoloed) {
    if (nRow < 0 || nRow >= rowCount()) return;
    m_rows.SetSoloed(nRow, bSoloed);
    ApplyToggles();
    emit dataChanged(index(0, 0), index(rowCount() - 1, kColumns - 1));
}

void MixerModel::RefreshLights() {
    for (int nRow = 0; nRow < rowCount(); ++nRow) {
        const MixerRows::Row& row = m_rows.Rows()[std::size_t(nRow)];
        // TakeLit uses up the struck mark, so a note struck and released between two calls lights
        // the row for this call and leaves it dark at the next.
        const bool bLit = m_lights.TakeLit(row.nTrack, row.nChannel);
        // Only a light that changed is signalled, which spares the views needless repaints.
        if (bLit == m_lit[std::size_t(nRow)]) continue;
        m_lit[std::size_t(nRow)] = bLit;
        emit dataChanged(index(nRow, kColumnLight), index(nRow, kColumnLight));
    }
}

void MixerModel::ClearLights() {
    m_lights.Clear();
    // With the lights already cleared, this turns off the rows still shown as lit and signals
    // them.
    RefreshLights();
}

int MixerModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(m_rows.Rows().size());
}

int MixerModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant MixerModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const std::size_t nRow = std::size_t(index.row());
    const MixerRows::Row& row = m_rows.Rows()[nRow];
    switch (index.column()) {
    case kColumnName:
        if (role == Qt::DisplayRole) return m_labels[index.row()];
        // A row that the toggles keep silent is shown dimmed.
        if (role == Qt::ForegroundRole && !m_rows.Sounds(index.row())) return QColor(Qt::gray);
        break;
    case kColumnInstrument:
        if (role == Qt::DisplayRole) return QString::fromStdString(row.strInstrument);
        if (role == Qt::ForegroundRole && !m_rows.Sounds(index.row())) return QColor(Qt::gray);
        break;
    case kColumnLight:
        // Reads the copy and not m_lights, so painting, however often it happens, does not use up
        // a struck mark.
        if (role == Qt::DecorationRole) return m_lit[nRow] ? m_pixLit : m_pixDark;
        if (role == Qt::ToolTipRole) return m_lit[nRow] ? QStringLiteral("Playing") : QString();
        break;
    case kColumnMute:
        if (role == Qt::CheckStateRole) return row.bMuted ? Qt::Checked : Qt::Unchecked;
        break;
    case kColumnSolo:
        if (role == Qt::CheckStateRole) return row.bSoloed ? Qt::Checked : Qt::Unchecked;
        break;
    default:
        break;
    }
    return {};
}

bool MixerModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::CheckStateRole) return false;
    // Views send a Qt::CheckState, where Checked is 2. A plain true converts to 1 and so counts as
    // off.
    const bool bOn = value.toInt() == Qt::Checked;
    if (index.column() == kColumnMute) {
        // SetMuted signals the change for the whole table, so nothing more is emitted here.
        SetMuted(index.row(), bOn);
        return true;
    }
    if (index.column() == kColumnSolo) {
        SetSoloed(index.row(), bOn);
        return true;
    }
    return false;
}

Qt::ItemFlags MixerModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags itemFlags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Without this flag the boxes would be drawn but could not be ticked by the user.
    if (index.column() == kColumnMute || index.column() == kColumnSolo)
        itemFlags |= Qt::ItemIsUserCheckable;
    return itemFlags;
}

QVariant MixerModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Vertical headers get nothing, so the rows show no numbers.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case kColumnName:
        return QStringLiteral("Channel");
    case kColumnInstrument:
        return QStringLiteral("Instrument");
    case kColumnLight:
        return QString();
    case kColumnMute:
        return QStringLiteral("Mute");
    case kColumnSolo:
        return QStringLiteral("Solo");
    default:
        return {};
    }
}
