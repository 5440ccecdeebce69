/*
 * Builds the playlist dialog: a table over PlaylistModel with buttons, Repeat and Shuffle below
 * it. Removing, clearing and mode changes go straight to the queue, and the model's signals then
 * bring the widgets up to date. Playing a row and adding files are only requested by signals,
 * which the owner has to answer. Save As takes the text on the window's thread and writes it on
 * the shared FileWriteThread, and only a failure comes back to the window. Size and place are
 * restored at the first show and saved on a hide or on destruction.
 */
#include "PlaylistWindow.h"

#include "FileWriteThread.h"
#include "KeptFileDialog.h"
#include "WindowGeometry.h"

#include "M3uPlaylist.h"
#include "PlaylistModel.h"
#include "QueueStore.h"
#include "SongLengthReader.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace {

QString GeometryKey() {
    return QString::fromLatin1(PlaylistWindow::kSection) + QLatin1Char('/') +
           QLatin1String(PlaylistWindow::kGeometryKey);
}

QPushButton* MakeButton(const QString& text, QWidget* parent) {
    // With a parent that is a dialog, auto-default is on unless it is switched off.
    auto* button = new QPushButton(text, parent); // the layout's widget owns it
    // Enter belongs to the list (it plays the row), never to a button.
    button->setAutoDefault(false);
    return button;
}

} // namespace

PlaylistWindow::PlaylistWindow(PlayQueue& queue, QWidget* parent)
    : PlaylistWindow(queue, parent, QueueStore::DefaultSettingsFile()) {}

// The model and the length reader are both built on the queue, which is held by reference, so the
// queue must outlive the window.
PlaylistWindow::PlaylistWindow(PlayQueue& queue, QWidget* parent, QString settingsFile)
    : QDialog(parent, Qt::Window), m_queue(queue), m_strSettingsFile(std::move(settingsFile)),
      m_pModel(std::make_unique<PlaylistModel>(queue)),
      m_pLengthReader(std::make_unique<SongLengthReader>(queue)) {
    setWindowTitle(QStringLiteral("Playlist"));
    setModal(false);
    setSizeGripEnabled(true);
    setAcceptDrops(true);

    m_pViewSongs = new QTableView(this);
    m_pViewSongs->setModel(m_pModel.get());
    m_pViewSongs->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pViewSongs->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_pViewSongs->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pViewSongs->setDragEnabled(true);
    m_pViewSongs->setAcceptDrops(true);
    m_pViewSongs->setDropIndicatorShown(true);
    m_pViewSongs->setDragDropMode(QAbstractItemView::DragDrop);
    // Dropped rows are inserted between the others; in overwrite mode a drop would aim at the
    // cells themselves.
    m_pViewSongs->setDragDropOverwriteMode(false);
    m_pViewSongs->setDefaultDropAction(Qt::MoveAction);
    m_pViewSongs->setShowGrid(false);
    m_pViewSongs->setWordWrap(false);
    m_pViewSongs->setAlternatingRowColors(true);
    m_pViewSongs->verticalHeader()->hide();
    // Rows of one height need no measuring: a long queue shows at once.
    m_pViewSongs->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_pViewSongs->horizontalHeader()->setSectionResizeMode(PlaylistModel::kColumnTitle,
                                                           QHeaderView::Stretch);
    m_pViewSongs->horizontalHeader()->setSectionResizeMode(PlaylistModel::kColumnLength,
                                                           QHeaderView::Fixed);
    // The column is fixed, so it must have room for the longest usual form, with hours, plus two
    // average characters as margin.
    m_pViewSongs->horizontalHeader()->resizeSection(
        PlaylistModel::kColumnLength, fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")) +
                                          2 * fontMetrics().averageCharWidth());
    // Lets eventFilter see Enter and Delete before the table handles them.
    m_pViewSongs->installEventFilter(this);

    m_btnAdd = MakeButton(QStringLiteral("Add..."), this);
    m_btnRemove = MakeButton(QStringLiteral("Remove"), this);
    m_btnClear = MakeButton(QStringLiteral("Clear"), this);
    m_btnSaveAs = MakeButton(QStringLiteral("Save As..."), this);
    auto* stcRepeat = new QLabel(QStringLiteral("&Repeat:"), this);
    m_comboRepeat = new QComboBox(this);
    // Each item carries its mode as an int. OnCbnSelchangeRepeat and UpdateModes go by this value,
    // so the order and the texts of the items can change freely.
    m_comboRepeat->addItem(QStringLiteral("Off"), int(RepeatMode::kOff));
    m_comboRepeat->addItem(QStringLiteral("All"), int(RepeatMode::kAll));
    m_comboRepeat->addItem(QStringLiteral("One"), int(RepeatMode::kOne));
    // Alt+R on the label moves the focus to the combo box.
    stcRepeat->setBuddy(m_comboRepeat);
    m_checkShuffle = new QCheckBox(QStringLiteral("&Shuffle"), this);
    m_stcNotice = new QLabel(this);
    m_stcNotice->setWordWrap(true);
    m_stcNotice->hide();

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_btnAdd);
    buttons->addWidget(m_btnRemove);
    buttons->addWidget(m_btnClear);
    buttons->addWidget(m_btnSaveAs);
    buttons->addStretch();
    buttons->addWidget(stcRepeat);
    buttons->addWidget(m_comboRepeat);
    buttons->addWidget(m_checkShuffle);
    auto* layout = new QVBoxLayout(this);
    // The stretch of 1 gives extra height to the list, while the notice and the buttons keep
    // theirs.
    layout->addWidget(m_pViewSongs, 1);
    layout->addWidget(m_stcNotice);
    layout->addLayout(buttons);
    resize(480, 360);

    connect(m_btnAdd, &QPushButton::clicked, this, &PlaylistWindow::OnBnClickedAdd);
    connect(m_btnRemove, &QPushButton::clicked, this, &PlaylistWindow::OnBnClickedRemove);
    connect(m_btnClear, &QPushButton::clicked, this, &PlaylistWindow::OnBnClickedClear);
    connect(m_btnSaveAs, &QPushButton::clicked, this, &PlaylistWindow::OnBnClickedSaveAs);
    // The signals activated and clicked come only from the user. UpdateModes can therefore set
    // both widgets without sending the value back to the queue.
    connect(m_comboRepeat, &QComboBox::activated, this, &PlaylistWindow::OnCbnSelchangeRepeat);
    connect(m_checkShuffle, &QCheckBox::clicked, this, &PlaylistWindow::OnBnClickedShuffle);
    connect(m_pViewSongs, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { emit playRequested(index.row()); });
    connect(m_pModel.get(), &PlaylistModel::filesDropped, this, &PlaylistWindow::addRequested);
    connect(m_pModel.get(), &PlaylistModel::modesChanged, this, &PlaylistWindow::UpdateModes);
    // Reset, insertion and removal are the changes that can make the queue empty or fill it, which
    // decides whether Clear is enabled.
    connect(m_pModel.get(), &QAbstractItemModel::modelReset, this, &PlaylistWindow::UpdateButtons);
    connect(m_pModel.get(), &QAbstractItemModel::rowsInserted, this,
            &PlaylistWindow::UpdateButtons);
    connect(m_pModel.get(), &QAbstractItemModel::rowsRemoved, this, &PlaylistWindow::UpdateButtons);
    // Must come after setModel, which gives the view a new selection model; a connection to an
    // earlier one would not follow the selection.
    connect(m_pViewSongs->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &PlaylistWindow::UpdateButtons);
    // No signal has come yet, so the widgets take their first state from the queue here.
    UpdateModes();
    UpdateButtons();
}

PlaylistWindow::~PlaylistWindow() {
    // The main window deletes its children without hiding them first.
    if (isVisible()) SaveGeometry();
    // The view lets go of the model before the model goes.
    m_pViewSongs->setModel(nullptr);
}

namespace {
// QSaveFile writes to a temporary file and puts it in place of the target only in commit. If
// opening, writing or committing fails, a playlist already at that path keeps its content. It runs
// on the writer thread too, so it must not touch widgets.
bool WritePlaylistFile(const QString& path, const std::string& text, QString* pError) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.commit()) {
        if (pError) *pError = file.errorString();
        return false;
    }
    return true;
}
} // namespace

// The folder of the target file goes to the writer along with the entries, so the text belongs to
// this path. It is encoded as a file name because the writer takes the path as bytes. Reads the
// queue, so it must run on the window's thread.
std::string PlaylistWindow::PlaylistText(const QString& path) const {
    const QString folder = QFileInfo(path).absolutePath();
    std::vector<M3uEntry> entries;
    entries.reserve(m_queue.Size());
    for (const QueueEntry& entry : m_queue.Entries())
        entries.push_back({entry.path, entry.title, entry.lengthMs});
    return WriteM3u8(entries, QFile::encodeName(folder).toStdString());
}

// Writes at once and returns the result, so the caller waits for the disk;
// SavePlaylistInBackground does not.
bool PlaylistWindow::SavePlaylist(const QString& path, QString* pError) const {
    return WritePlaylistFile(path, PlaylistText(path), pError);
}

// The job holds its own copies of the path and the text, so later changes to the queue do not
// reach the file. It holds the window only as a QPointer, because the window may be gone before
// the job is done.
void PlaylistWindow::SavePlaylistInBackground(const QString& path) {
    // The text is taken now, from the queue as the user saved it.
    FileWriteThread::Shared().Post(
        [path, text = PlaylistText(path), window = QPointer<PlaylistWindow>(this)] {
            QString error;
            if (WritePlaylistFile(path, text, &error)) return;
            // A message box may only be shown on the GUI thread, so the error is queued to the
            // application object, which lives there. The window is not used as the target, since
            // it could be deleted while this thread is posting to it.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [window, error] {
                    // Checked on the thread that deletes the window, so it cannot vanish between
                    // the test and the call. If it is gone, the error is dropped.
                    if (window) window->TellSaveFailed(error);
                },
                Qt::QueuedConnection);
        });
}

void PlaylistWindow::TellSaveFailed(const QString& error) {
    QMessageBox(QMessageBox::Warning, windowTitle(),
                QStringLiteral("Can't save the playlist.\n%1").arg(error), QMessageBox::Ok, this)
        .exec();
}

void PlaylistWindow::ShowNotice(const QString& text) {
    // An empty text hides the label, so that it takes no room in the layout.
    m_stcNotice->setText(text);
    m_stcNotice->setVisible(!text.isEmpty());
}

void PlaylistWindow::OnBnClickedAdd() {
    QFileDialog& dlg = KeptFileDialog(this, QStringLiteral("Add Songs"));
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFiles);
    dlg.setNameFilters({QStringLiteral("MIDI Files (*.mid *.midi *.kar *.rmi)"),
                        QStringLiteral("Playlists (*.m3u *.m3u8)"),
                        QStringLiteral("All Files (*)")});
    if (ExecKeptFileDialog(dlg) != QDialog::Accepted) return;
    const QStringList files = dlg.selectedFiles();
    // Songs and playlists are passed on alike; -1 asks for the end of the queue. Nothing is
    // inserted here.
    if (!files.isEmpty()) emit addRequested(-1, files);
}

// The rows are collected first, because removing them changes the selection they are read from.
// They come in the selection's order, which need not be ascending.
void PlaylistWindow::OnBnClickedRemove() {
    std::vector<std::size_t> rows;
    for (const QModelIndex& index : m_pViewSongs->selectionModel()->selectedRows())
        rows.push_back(std::size_t(index.row()));
    if (!rows.empty()) m_queue.Remove(std::move(rows));
}

void PlaylistWindow::OnBnClickedClear() {
    m_queue.Clear();
}

void PlaylistWindow::OnBnClickedSaveAs() {
    QFileDialog& dlg = KeptFileDialog(this, QStringLiteral("Save Playlist As"));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setNameFilters({QStringLiteral("Playlists (*.m3u *.m3u8)")});
    // Applies to a name typed without a suffix: "evening" becomes "evening.m3u8", while
    // "evening.m3u" stays as it is.
    dlg.setDefaultSuffix(QStringLiteral("m3u8"));
    if (ExecKeptFileDialog(dlg) != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
    SavePlaylistInBackground(dlg.selectedFiles().first());
}

void PlaylistWindow::OnCbnSelchangeRepeat() {
    m_queue.SetRepeat(RepeatMode(m_comboRepeat->currentData().toInt()));
}

void PlaylistWindow::OnBnClickedShuffle() {
    m_queue.SetShuffle(m_checkShuffle->isChecked());
}

// Also runs when the modes were changed elsewhere, by way of the model's modesChanged. A mode
// without an item would give index -1, which leaves the combo box blank.
void PlaylistWindow::UpdateModes() {
    m_comboRepeat->setCurrentIndex(m_comboRepeat->findData(int(m_queue.Repeat())));
    m_checkShuffle->setChecked(m_queue.Shuffle());
}

void PlaylistWindow::UpdateButtons() {
    m_btnRemove->setEnabled(m_pViewSongs->selectionModel()->hasSelection());
    m_btnClear->setEnabled(!m_queue.Empty());
}

// Returning true ends the handling of the key, so neither the table nor the dialog sees it. Enter
// is taken even when there is no current row; other keys go on as usual.
bool PlaylistWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_pViewSongs && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (const QModelIndex index = m_pViewSongs->currentIndex(); index.isValid())
                emit playRequested(index.row());
            return true;
        case Qt::Key_Delete:
            // Same path as the button, so Delete removes all selected rows, not just the current
            // one, and does nothing without a selection.
            OnBnClickedRemove();
            return true;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void PlaylistWindow::showEvent(QShowEvent* event) {
    // Only the first show reads the stored place; after that the window stays where the user has
    // it.
    if (!m_bGeometryRestored) {
        m_bGeometryRestored = true;
        RestoreGeometry();
    }
    QDialog::showEvent(event);
}

void PlaylistWindow::hideEvent(QHideEvent* event) {
    // Minimizing arrives as a spontaneous event and is not a close, so the place is not saved for
    // it.
    if (!event->spontaneous()) SaveGeometry();
    QDialog::hideEvent(event);
}

// Files dropped beside the list (on the buttons, the margins) go to the end of the queue.
void PlaylistWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Only asks whether there are any URLs; whether one is a local file is looked at on the drop.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void PlaylistWindow::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    // With web addresses only, the drop is not accepted and the owner is not asked for anything.
    if (paths.isEmpty()) return;
    event->acceptProposedAction();
    emit addRequested(-1, paths);
}

void PlaylistWindow::SaveGeometry() const {
    SaveWindowGeometry(*this, m_strSettingsFile, GeometryKey());
}

void PlaylistWindow::RestoreGeometry() {
    RestoreWindowGeometry(*this, m_strSettingsFile, GeometryKey());
}
