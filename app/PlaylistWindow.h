// The playlist window: the play queue as a list the user reorders, plays from, adds to and saves,
// with the queue's Repeat and Shuffle. A child of the main window, so that it takes input while
// the main window runs its modal loop, but a window of its own: non-modal and resizable, back
// where the user left it.
#pragma once

#include "PlayQueue.h"

#include <QDialog>
#include <QStringList>

#include <memory>
#include <string>

class PlaylistModel;
class SongLengthReader;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTableView;

class PlaylistWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr char kSection[] = "Playlist";
    static constexpr char kGeometryKey[] = "Geometry";

    // The window keeps its size and place as [Playlist] Geometry in the settings file (by
    // default the program's own INI file). It must go before queue does: a parent deletes its
    // children only after its own members are gone, so an owner that holds the queue as a
    // member deletes this window first (a unique_ptr member declared after the queue's holder).
    PlaylistWindow(PlayQueue& queue, QWidget* parent);
    PlaylistWindow(PlayQueue& queue, QWidget* parent, QString settingsFile);
    ~PlaylistWindow() override;

    PlaylistModel& Model() const { return *m_pModel; }
    QTableView& View() const { return *m_pViewSongs; }
    SongLengthReader& LengthReader() const { return *m_pLengthReader; }

    // Writes the queue as an M3U8 playlist at path, with the songs' paths relative to it where
    // they can be; false with the reason when it could not be written.
    bool SavePlaylist(const QString& path, QString* pError = nullptr) const;
    // The same on the program's file-writing thread, as the disk may keep a flush waiting: a
    // failure is told in a message box over this window when it comes back.
    void SavePlaylistInBackground(const QString& path);
    // A line under the list for what the user should know, such as songs left out of an add.
    void ShowNotice(const QString& text);

    // Dialog buttons and controls.
    void OnBnClickedAdd();
    void OnBnClickedRemove();
    void OnBnClickedClear();
    void OnBnClickedSaveAs();
    void OnCbnSelchangeRepeat();
    void OnBnClickedShuffle();

signals:
    // Double click or Enter on a row.
    void playRequested(int row);
    // "Add..." (row -1: at the end), or files, folders and playlists dropped before row; the
    // owner expands them off the window's thread and inserts them.
    void addRequested(int row, QStringList paths);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void UpdateModes();
    void UpdateButtons();
    void SaveGeometry() const;
    std::string PlaylistText(const QString& path) const;
    void TellSaveFailed(const QString& error);
    void RestoreGeometry();

    PlayQueue& m_queue;
    QString m_strSettingsFile;
    std::unique_ptr<PlaylistModel> m_pModel;
    std::unique_ptr<SongLengthReader> m_pLengthReader;
    QTableView* m_pViewSongs = nullptr;
    QPushButton* m_btnAdd = nullptr;
    QPushButton* m_btnRemove = nullptr;
    QPushButton* m_btnClear = nullptr;
    QPushButton* m_btnSaveAs = nullptr;
    QComboBox* m_comboRepeat = nullptr;
    QCheckBox* m_checkShuffle = nullptr;
    QLabel* m_stcNotice = nullptr;
    bool m_bGeometryRestored = false;
};
