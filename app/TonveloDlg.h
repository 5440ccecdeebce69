// The main window: every control of the player, the information panel, the piano keyboard and
// the link, and the 100 ms refresh of the time display.
#pragma once

#include "PanelDlg.h"
#include "PianoCtrl.h"

#include <QDialog>
#include <QIcon>

#include <cstdint>
#include <memory>

class CHyperlink;
class CTonveloApp;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QMenu;
class QSlider;

class CTonveloDlg : public QDialog {
    Q_OBJECT
public:
    explicit CTonveloDlg(CTonveloApp& app, QWidget* pParent = nullptr);
    ~CTonveloDlg() override;

    // Creates the window and its controls once; DoModal does it before it runs the window.
    void Create();
    int DoModal();

    void UpdateTimeDisplay(bool bWithLength);
    void LayoutPiano();
    void PlacePauseOverPlay();
    void UpdateControlStates();
    void InitSliders();
    void FillProgramList();
    void UpdateValueBoxes();
    void UpdateScrollButtons();

    // Sends the command of a push button to this window through the event queue, as a click
    // of that button would.
    void PostCommand(int nId);

    // The window's context menu: "&About..." when the string table has that text.
    std::unique_ptr<QMenu> CreateContextMenu();

    QIcon m_hIcon;
    CPanelDlg m_wndPanel;
    CPianoCtrl m_wndPiano;
    QSlider* m_sliderVolume = nullptr;
    QSlider* m_sliderPosition = nullptr;
    QSlider* m_sliderTempo = nullptr;
    QSlider* m_sliderKeyOffset = nullptr;
    QComboBox* m_comboChannel = nullptr;
    QComboBox* m_comboProgram = nullptr;
    QCheckBox* m_checkAll = nullptr;
    QLineEdit* m_editVolume = nullptr;
    QLineEdit* m_editTempo = nullptr;
    QLineEdit* m_editKeyOffset = nullptr;
    CHyperlink* m_wndLink = nullptr;
    int32_t m_nSelTrack = -1;
    int32_t m_nSelChannel = -1;

protected:
    void DoDataExchange();
    bool OnInitDialog();
    void OnSysCommand(int nId);
    void OnTimer(int nIdEvent);

    // The song as the window sees it. The window holds no song source of its own yet, so no
    // song is ever loaded here; the player facade answers these once the window owns one.
    virtual bool IsSongLoaded() const { return false; }
    virtual bool IsSongPlaying() const { return false; }
    virtual uint32_t GetSongPosition() const { return 0; }
    virtual uint32_t GetSongLength() const { return 0; }

    void timerEvent(QTimerEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    CTonveloApp& m_app;

private:
    bool m_bCreated = false;
    int m_nRefreshTimer = 0;
    QString m_strAboutMenu;
};
