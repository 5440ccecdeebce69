// The mixer's rows as an item model: a row per track and channel of the song, as in the channel
// list, with its instrument, a light for sounding notes and checkable Mute and Solo cells. A
// toggle goes to the player at once, also while it plays.
#pragma once

#include "MixerLights.h"
#include "MixerRows.h"

#include <QAbstractTableModel>
#include <QPixmap>
#include <QStringList>

#include <vector>

class MidiFile;
class MidiPlay;

class MixerModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        kColumnName,
        kColumnInstrument,
        kColumnLight,
        kColumnMute,
        kColumnSolo,
        kColumns
    };

    explicit MixerModel(QObject* parent = nullptr);

    // A new song (nullptr: none) with every toggle clear and every light dark; pPlay, when
    // given, is the song's player and gets the (clear) toggles.
    void SetSong(const MidiFile* pFile, MidiPlay* pPlay);
    // The player of the same song changed; it gets the current toggles.
    void SetPlayer(MidiPlay* pPlay);

    const MixerRows& Rows() const { return m_rows; }
    const QString& Label(int nRow) const { return m_labels[nRow]; }
    void SetMuted(int nRow, bool bMuted);
    void SetSoloed(int nRow, bool bSoloed);
    MuteSoloState CurrentMuteSolo() const { return m_rows.State(); }

    // Any thread, never blocks; see MixerLights.
    MixerLights& Lights() { return m_lights; }
    bool IsLit(int nRow) const { return m_lit[std::size_t(nRow)]; }
    // The window's thread: reads the lights and tells the views of rows that changed.
    void RefreshLights();
    // All dark, as after a stop.
    void ClearLights();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    void ApplyToggles();

    MixerRows m_rows;
    QStringList m_labels;
    std::vector<bool> m_lit;
    MixerLights m_lights;
    MidiPlay* m_pPlay = nullptr;
    QPixmap m_pixLit, m_pixDark;
};
