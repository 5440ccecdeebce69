// The play queue as a Qt table: one row per song, the title and the length. It follows the
// queue through PlayQueueObserver, so that every view of it stays in step with changes made
// anywhere (the main window, MPRIS, the length reader), and turns drags within the view into
// PlayQueue::Move.
#pragma once

#include "PlayQueue.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <cstdint>
#include <optional>

// Milliseconds as "m:ss", or "h:mm:ss" from an hour on; seconds are rounded. Empty for a
// negative (unknown) length.
QString FormatSongLength(std::int64_t lengthMs);

class PlaylistModel : public QAbstractTableModel, public PlayQueueObserver {
    Q_OBJECT
public:
    enum Column { kColumnTitle = 0, kColumnLength = 1, kColumnCount = 2 };
    // The rows dragged within a view: the ids of their entries, with the queue they belong to.
    static constexpr char kRowsMimeType[] = "application/x-tonvelo-queue-entries";

    // Watches queue from now on; the model must go before the queue does.
    explicit PlaylistModel(PlayQueue& queue, QObject* parent = nullptr);
    ~PlaylistModel() override;

    PlayQueue& Queue() const { return m_queue; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    // Rows of this queue move to the drop row; local files are asked for with filesDropped.
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    void OnBeforeReset() override;
    void OnAfterReset() override;
    void OnBeforeInsert(std::size_t row, std::size_t count) override;
    void OnAfterInsert() override;
    void OnBeforeRemove(std::size_t first, std::size_t last) override;
    void OnAfterRemove() override;
    void OnBeforeMove(std::size_t row, std::size_t destination) override;
    void OnAfterMove() override;
    void OnEntryChanged(std::size_t row) override;
    void OnCurrentChanged(std::optional<std::size_t> current) override;
    void OnModesChanged() override { emit modesChanged(); }

signals:
    // Files or folders dropped before row (-1: at the end), for the owner to expand and insert.
    void filesDropped(int row, QStringList paths);
    // Repeat or Shuffle changed.
    void modesChanged();

private:
    void EmitRowChanged(std::size_t row);

    PlayQueue& m_queue;
    // The current song's id, to find the row that is no longer current when the current moves.
    std::optional<std::uint64_t> m_nCurrentId;
};
