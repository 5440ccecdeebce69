/*
 * Presents the play queue to Qt's views and holds no copy of the songs: data reads each entry from
 * the queue when asked. The queue announces a change before and after making it, and the observer
 * methods turn each such pair into the matching begin and end calls of the item model. Drags go
 * the other way: mimeData writes entry ids, and dropMimeData turns them back into rows for
 * PlayQueue::Move, or hands dropped local files to the owner by a signal. The id of the current
 * song is remembered so that its old row can be redrawn.
 */
#include "PlaylistModel.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QMimeData>
#include <QPalette>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace {

// A drag carries its source, so that rows dragged from another queue (or another running copy
// of the program, whose ids mean other songs) are never taken for ours.
QByteArray SourceTag(const PlaylistModel* model) {
    // The process id tells running copies apart and the address tells models within one process
    // apart, giving a tag such as "4711:9000".
    return QByteArray::number(QApplication::applicationPid()) + ':' +
           QByteArray::number(reinterpret_cast<quintptr>(model));
}

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

QString FormatSongLength(std::int64_t lengthMs) {
    if (lengthMs < 0) return {};
    // Rounding comes before the split, so that it carries over: 59500 ms gives 60 seconds and
    // "1:00", and 3599500 ms gives 3600 seconds and "1:00:00".
    const std::int64_t seconds = (lengthMs + 500) / 1000;
    const std::int64_t hours = seconds / 3600;
    if (hours > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(hours)
            .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

PlaylistModel::PlaylistModel(PlayQueue& queue, QObject* parent)
    : QAbstractTableModel(parent), m_queue(queue) {
    // Taken at the start, so that the first OnCurrentChanged already knows which row loses its
    // bold font.
    if (const auto current = m_queue.Current()) m_nCurrentId = m_queue.At(*current).id;
    m_queue.AddObserver(this);
}

PlaylistModel::~PlaylistModel() {
    m_queue.RemoveObserver(this);
}

int PlaylistModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_queue.Size());
}

int PlaylistModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant PlaylistModel::data(const QModelIndex& index, int role) const {
    // Refuses indexes of another model, with a parent or out of range, so the row can be used on
    // the queue below.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QueueEntry& entry = m_queue.At(std::size_t(index.row()));
    switch (role) {
    case Qt::DisplayRole:
        return index.column() == kColumnTitle ? FromUtf8(entry.title)
                                              : FormatSongLength(entry.lengthMs);
    case Qt::ToolTipRole:
        // Why a song does not play matters more than where it lies.
        return entry.IsBroken() ? FromUtf8(entry.broken) : QFile::decodeName(entry.path.c_str());
    case Qt::FontRole:
        // With no current song the optional is empty and equals no row, so nothing is bold.
        if (m_queue.Current() == std::size_t(index.row())) {
            QFont font;
            font.setBold(true);
            return font;
        }
        return {};
    case Qt::ForegroundRole:
        if (entry.IsBroken())
            return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == kColumnLength)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    default:
        return {};
    }
}

QVariant PlaylistModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case kColumnTitle:
        return QStringLiteral("Title");
    case kColumnLength:
        return QStringLiteral("Length");
    default:
        return {};
    }
}

Qt::ItemFlags PlaylistModel::flags(const QModelIndex& index) const {
    // Drops between rows and below the last one land on the invisible root.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled |
           Qt::ItemIsDropEnabled | Qt::ItemNeverHasChildren;
}

Qt::DropActions PlaylistModel::supportedDragActions() const {
    return Qt::MoveAction;
}

Qt::DropActions PlaylistModel::supportedDropActions() const {
    // Rows of the queue are moved; Copy also lets in files from programs that offer them only as a
    // copy.
    return Qt::MoveAction | Qt::CopyAction;
}

QStringList PlaylistModel::mimeTypes() const {
    return {QString::fromLatin1(kRowsMimeType), QStringLiteral("text/uri-list")};
}

QMimeData* PlaylistModel::mimeData(const QModelIndexList& indexes) const {
    // A selected row comes with an index for each column. Rows 4 and 2 arrive as 4, 4, 2, 2 and
    // end as 2, 4, so each id is written once and in queue order.
    std::vector<int> rows;
    for (const QModelIndex& index : indexes)
        if (index.isValid() && index.model() == this) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // The result reads like "4711:9000 17 23": the tag, then the ids. Ids still name the same
    // songs if the queue changes during the drag; row numbers would not.
    QByteArray bytes = SourceTag(this);
    for (int row : rows)
        bytes += ' ' + QByteArray::number(quint64(m_queue.At(std::size_t(row)).id));
    auto* mime = new QMimeData; // the drag takes it
    mime->setData(QString::fromLatin1(kRowsMimeType), bytes);
    return mime;
}

bool PlaylistModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row,
                                 int /*column*/, const QModelIndex& parent) {
    if (!data || action == Qt::IgnoreAction) return false;
    // On a row: before it. Between rows the view gives the row; below the last, -1.
    if (row < 0 && parent.isValid()) row = parent.row();
    if (row > rowCount()) row = -1;

    const QString rowsType = QString::fromLatin1(kRowsMimeType);
    if (data->hasFormat(rowsType)) {
        const QList<QByteArray> words = data->data(rowsType).split(' ');
        if (words.isEmpty() || words.first() != SourceTag(this)) return false;
        std::vector<std::size_t> rows;
        for (qsizetype i = 1; i < words.size(); ++i) {
            bool ok = false;
            // Words that are no number and ids no longer in the queue are left out; the drop is
            // refused only if no row remains.
            const quint64 id = words[i].toULongLong(&ok);
            if (!ok) continue;
            if (const auto found = m_queue.RowOfId(id)) rows.push_back(*found);
        }
        if (rows.empty()) return false;
        m_queue.Move(std::move(rows), row < 0 ? m_queue.Size() : std::size_t(row));
        // The rows have moved already: the view must not remove the dragged ones afterwards,
        // which this model never lets it do (removeRows is not offered).
        return true;
    }
    if (data->hasUrls()) {
        // Web addresses are skipped. The queue is not changed here; the owner decides what to
        // insert.
        QStringList paths;
        for (const QUrl& url : data->urls())
            if (url.isLocalFile()) paths << url.toLocalFile();
        if (paths.isEmpty()) return false;
        emit filesDropped(row, paths);
        return true;
    }
    return false;
}

void PlaylistModel::OnBeforeReset() {
    beginResetModel();
}

void PlaylistModel::OnAfterReset() {
    // The remembered id may belong to the old content, so it is taken afresh before the views hear
    // that the reset is over.
    m_nCurrentId.reset();
    if (const auto current = m_queue.Current()) m_nCurrentId = m_queue.At(*current).id;
    endResetModel();
}

void PlaylistModel::OnBeforeInsert(std::size_t row, std::size_t count) {
    // Qt wants the last row, not the one after it: row 3 and count 2 give 3 to 4. The count must
    // be at least 1.
    beginInsertRows(QModelIndex(), int(row), int(row + count) - 1);
}

void PlaylistModel::OnAfterInsert() {
    endInsertRows();
}

void PlaylistModel::OnBeforeRemove(std::size_t first, std::size_t last) {
    // Both ends are inclusive already, so nothing is subtracted here.
    beginRemoveRows(QModelIndex(), int(first), int(last));
}

void PlaylistModel::OnAfterRemove() {
    endRemoveRows();
}

void PlaylistModel::OnBeforeMove(std::size_t row, std::size_t destination) {
    // Moves one row. Qt counts the destination before the move, as the row to insert in front of:
    // row 2 goes below row 4 with destination 5. Qt does not accept row or row + 1 as destination,
    // since nothing would move.
    beginMoveRows(QModelIndex(), int(row), int(row), QModelIndex(), int(destination));
}

void PlaylistModel::OnAfterMove() {
    endMoveRows();
}

void PlaylistModel::OnEntryChanged(std::size_t row) {
    EmitRowChanged(row);
}

// The old row is looked up by id because it may have shifted since. Both rows are announced, as
// one loses the bold font and the other gains it; an old song that has left the queue is passed
// over.
void PlaylistModel::OnCurrentChanged(std::optional<std::size_t> current) {
    if (m_nCurrentId)
        if (const auto old = m_queue.RowOfId(*m_nCurrentId)) EmitRowChanged(*old);
    m_nCurrentId.reset();
    if (current && *current < m_queue.Size()) {
        m_nCurrentId = m_queue.At(*current).id;
        EmitRowChanged(*current);
    }
}

void PlaylistModel::EmitRowChanged(std::size_t row) {
    if (row >= m_queue.Size()) return;
    // Covers both columns, since the font and the colour apply to the whole row.
    emit dataChanged(index(int(row), 0), index(int(row), kColumnCount - 1));
}
