// "Export Audio...": renders the open song into a WAV, FLAC or Ogg Vorbis file through the
// built-in synthesizer, with the window's settings, and shows how far it has come.
//
// The render runs in a child process, tonvelo-play --render: the synthesizer is one engine per
// process, and the piano keeps its output in this one. The window stays usable meanwhile; the
// dialog is not modal. Cancel stops the child, which removes its temporary file, and an
// existing file of that name stays as it was.
#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QProgressDialog>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// What the render takes from the window.
struct ExportAudioSettings {
    QString strSongPath;
    int nTempo = 100;     // per cent
    int nKeyOffset = 0;   // semitones
    int nVolume = 100;    // per cent
    QString strSoundFont; // empty: the built-in synthesizer's default
    // The mixer's toggles as (track index, channel 0-15) rows.
    std::vector<std::pair<int, int>> mutedRows;
    std::vector<std::pair<int, int>> soloedRows;
    bool bSongVolumes = false;
    bool bPitchBend = false;
};

// The arguments of tonvelo-play that render the song into strTarget, progress on stdout.
QStringList RenderToolArguments(const ExportAudioSettings& settings, const QString& strTarget);

class CExportAudioDlg : public QProgressDialog {
    Q_OBJECT
public:
    explicit CExportAudioDlg(QWidget* pParent);
    // Stops a render still running; its temporary file goes with it.
    ~CExportAudioDlg() override;

    // The file dialog "Export Audio": WAV, FLAC or Ogg Vorbis, WAV first. strSuggested names
    // the file it starts on. False when the user cancels.
    static bool GetExportPath(QWidget* pParent, const QString& strSuggested, QString& strPath);

    // The tonvelo-play that renders: the override when one is set, else the one beside this
    // program (installed), else in the build tree's tools folder, else on the PATH.
    static QString RenderTool();
    // For tests, whose program lies elsewhere; empty goes back to the search.
    static void OverrideRenderTool(const QString& strPath);

    // Starts the render and shows the dialog. False, with a message box, when the child does
    // not start.
    bool Start(const ExportAudioSettings& settings, const QString& strTarget);
    bool IsRunning() const { return m_process.state() != QProcess::NotRunning; }
    const QString& Target() const { return m_strTarget; }

signals:
    // The render has ended: bWritten when the file is in place.
    void exportFinished(bool bWritten);

private:
    void OnReadyReadOutput();
    void OnProcessFinished(int nExitCode, QProcess::ExitStatus status);
    void OnProcessError(QProcess::ProcessError error);
    void OnCancel();
    void ShowProgress(qint64 nDoneMs, qint64 nTotalMs);
    void ShowError(const QString& strDetails);
    void StopChild();

    QString m_strRenderTool; // of the render under way
    QString m_strTarget;
    QString m_strSongName;
    QProcess m_process;
    QByteArray m_stdoutLine;
    QElapsedTimer m_elapsed; // from the first progress line
    QDateTime m_startedAt;
    qint64 m_nFirstDoneMs = -1;
    bool m_bCanceled = false;
    bool m_bEnded = false;
};
