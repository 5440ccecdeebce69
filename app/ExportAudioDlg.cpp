/*
 * Runs one render at a time as a child process and turns its output into a progress bar, an
 * estimate of the time left and a final result. Start checks the target's name, clears what the
 * last render left and launches the tool; its progress lines then go through OnReadyReadOutput to
 * ShowProgress. The end comes through OnProcessFinished, or through OnProcessError when the tool
 * never started, and m_bEnded lets only the first of them report it. Cancel and the destructor
 * both stop the child through StopChild.
 */
#include "ExportAudioDlg.h"
#include "KeptFileDialog.h"
#include "WholePath.h"

#include "BuiltinSynth.h"
#include "TonveloApp.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>

namespace {

const QString kToolName = QStringLiteral("tonvelo-play");

// The tool answers Ctrl-C and SIGTERM within a step of its render; a child that does not is
// killed after this.
constexpr int kStopWaitMs = 5000;

QString FormatTimeLeft(qint64 nMs) {
    // Rounded up to whole seconds: 61001 ms gives 62 s, shown as "1:02", and 1 ms still shows
    // "0:01".
    const qint64 nSeconds = (nMs + 999) / 1000;
    return QString::asprintf("%lld:%02lld", nSeconds / 60, nSeconds % 60);
}

} // namespace

QStringList RenderToolArguments(const ExportAudioSettings& settings, const QString& strTarget) {
    // Absolute paths: a name beginning with "-" would otherwise read as an option.
    QStringList args = {QFileInfo(settings.strSongPath).absoluteFilePath(),
                        QStringLiteral("--render"), QFileInfo(strTarget).absoluteFilePath(),
                        QStringLiteral("--progress")};
    args << QStringLiteral("--tempo") << QString::number(settings.nTempo);
    args << QStringLiteral("--key") << QString::number(settings.nKeyOffset);
    args << QStringLiteral("--volume") << QString::number(settings.nVolume);
    if (!settings.strSoundFont.isEmpty())
        args << QStringLiteral("--soundfont") << settings.strSoundFont;
    const auto rowList = [](const std::vector<std::pair<int, int>>& rows) {
        QStringList items;
        // Tracks go out as they are, channels counted from 1: the rows (2, 9) and (3, 0) become
        // "2:10,3:1".
        for (const auto& [nTrack, nChannel] : rows)
            items << QStringLiteral("%1:%2").arg(nTrack).arg(nChannel + 1);
        return items.join(QLatin1Char(','));
    };
    if (!settings.mutedRows.empty())
        args << QStringLiteral("--mute-rows") << rowList(settings.mutedRows);
    if (!settings.soloedRows.empty())
        args << QStringLiteral("--solo-rows") << rowList(settings.soloedRows);
    if (settings.bSongVolumes) args << QStringLiteral("--song-volumes");
    if (settings.bPitchBend) args << QStringLiteral("--pitch-bend");
    return args;
}

CExportAudioDlg::CExportAudioDlg(QWidget* pParent) : QProgressDialog(pParent) {
    setWindowTitle(QStringLiteral("Export Audio"));
    // This also keeps setValue from processing events, which it does in a modal dialog, so the
    // output handlers are not entered again from there.
    setWindowModality(Qt::NonModal);
    setRange(0, 100);
    // Reaching 100 must neither reset nor hide the dialog: the child may still be at work then,
    // and its end decides.
    setAutoReset(false);
    setAutoClose(false);
    setMinimumDuration(0);
    setCancelButtonText(QStringLiteral("Cancel"));
    setMinimumWidth(360);
    connect(this, &QProgressDialog::canceled, this, &CExportAudioDlg::OnCancel);
    connect(&m_process, &QProcess::readyReadStandardOutput, this,
            &CExportAudioDlg::OnReadyReadOutput);
    connect(&m_process, &QProcess::finished, this, &CExportAudioDlg::OnProcessFinished);
    connect(&m_process, &QProcess::errorOccurred, this, &CExportAudioDlg::OnProcessError);
}

CExportAudioDlg::~CExportAudioDlg() {
    // Disconnected first: StopChild waits for the child, and the finished signal sent during that
    // wait would run OnProcessFinished, with its message box and its exportFinished, on a dialog
    // being destroyed.
    m_process.disconnect(this);
    StopChild();
}

bool CExportAudioDlg::GetExportPath(QWidget* pParent, const QString& strSuggested,
                                    QString& strPath) {
    QFileDialog& dlg = KeptFileDialog(pParent, QStringLiteral("Export Audio"));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    const QStringList filters = {QStringLiteral("WAV (*.wav)"), QStringLiteral("FLAC (*.flac)"),
                                 QStringLiteral("Ogg Vorbis (*.ogg)")};
    dlg.setNameFilters(filters);
    dlg.selectNameFilter(filters.first());
    // Set by hand for the first filter, since the connection below does not exist yet when that
    // filter is selected.
    dlg.setDefaultSuffix(QStringLiteral("wav"));
    // The suffix follows the chosen filter, so that the extension picks what the user picked.
    const QMetaObject::Connection suffix = connect(
        &dlg, &QFileDialog::filterSelected, &dlg, [pDlg = &dlg, filters](const QString& strFilter) {
            // In the order of the filters above, whose index picks the suffix: FLAC is at 1 and
            // gives "flac". A change to one list needs the same change in the other.
            static const char* const kSuffixes[] = {"wav", "flac", "ogg"};
            const qsizetype nIndex = filters.indexOf(strFilter);
            if (nIndex >= 0) pDlg->setDefaultSuffix(QString::fromLatin1(kSuffixes[nIndex]));
        });
    if (!strSuggested.isEmpty()) dlg.selectFile(strSuggested);
    const int nResult = ExecKeptFileDialog(dlg);
    // The dialog outlives this call. Left connected, the lambda would go on changing the suffix in
    // its later uses, and each export would add another.
    disconnect(suffix);
    if (nResult != QDialog::Accepted) return false;
    const QStringList files = dlg.selectedFiles();
    if (files.isEmpty()) return false;
    strPath = files.first();
    return true;
}

namespace {
QString& RenderToolOverride() {
    static QString strPath;
    return strPath;
}
} // namespace

void CExportAudioDlg::OverrideRenderTool(const QString& strPath) {
    RenderToolOverride() = strPath;
}

QString CExportAudioDlg::RenderTool() {
    if (!RenderToolOverride().isEmpty()) return RenderToolOverride();
    const QString strDir = QCoreApplication::applicationDirPath();
    for (const QString& strCandidate : {strDir + QLatin1Char('/') + kToolName,
                                        strDir + QStringLiteral("/../tools/") + kToolName}) {
        const QFileInfo info(strCandidate);
        // The canonical path has no "/../" or symbolic links in it, which keeps the tool's name
        // plain in the error messages.
        if (info.isFile() && info.isExecutable()) return info.canonicalFilePath();
    }
    const QString strOnPath = QStandardPaths::findExecutable(kToolName);
    // With nothing found the bare name is tried all the same; when that fails to start,
    // OnProcessError tells the user which tool was wanted.
    return strOnPath.isEmpty() ? kToolName : strOnPath;
}

bool CExportAudioDlg::Start(const ExportAudioSettings& settings, const QString& strTarget) {
    // Everything below overwrites the state of the render under way, so a second one is refused.
    if (IsRunning()) return false;
    // Said here in the window's words rather than in the tool's usage text.
    const QString strSuffix = QFileInfo(strTarget).suffix().toLower();
    if (strSuffix != QStringLiteral("wav") && strSuffix != QStringLiteral("flac") &&
        strSuffix != QStringLiteral("ogg")) {
        ShowError(QStringLiteral("%1: the name must end in .wav, .flac or .ogg")
                      .arg(QFileInfo(strTarget).fileName()));
        return false;
    }
    m_strTarget = QFileInfo(strTarget).absoluteFilePath();
    m_strSongName = QFileInfo(settings.strSongPath).fileName();
    // The same dialog can run one render after another: half a line of output, the progress
    // baseline and the flags of the last one must not reach this one.
    m_stdoutLine.clear();
    m_nFirstDoneMs = -1;
    m_bCanceled = false;
    m_bEnded = false;
    setValue(0);
    setLabelText(QStringLiteral("Exporting %1 to %2\nTime left: estimating...")
                     .arg(m_strSongName, QFileInfo(m_strTarget).fileName()));
    m_elapsed.start();
    // Taken before the child starts, so that StopChild can tell this render's temporary file from
    // older ones.
    m_startedAt = QDateTime::currentDateTime();
    m_strRenderTool = RenderTool();
    m_process.setProgram(m_strRenderTool);
    m_process.setArguments(RenderToolArguments(settings, m_strTarget));
    // Kept apart because stdout is parsed for progress, while stderr supplies the words of the
    // error box.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QIODevice::ReadOnly);
    if (!m_process.waitForStarted()) return false; // errorOccurred has shown why
    show();
    return true;
}

void CExportAudioDlg::OnReadyReadOutput() {
    // Output comes in pieces of any length, so an unfinished line waits here for the rest:
    // "progress 5000 20" does nothing until "000\n" arrives, and then reports 5000 of 20000.
    m_stdoutLine += m_process.readAllStandardOutput();
    qsizetype nEnd;
    while ((nEnd = m_stdoutLine.indexOf('\n')) >= 0) {
        const QList<QByteArray> fields = m_stdoutLine.left(nEnd).trimmed().split(' ');
        // Removed before the checks below, or a line they skip would be found again for ever.
        m_stdoutLine.remove(0, nEnd + 1);
        bool bDone = false, bTotal = false;
        if (fields.size() != 3 || fields[0] != "progress") continue;
        const qint64 nDone = fields[1].toLongLong(&bDone);
        const qint64 nTotal = fields[2].toLongLong(&bTotal);
        if (bDone && bTotal) ShowProgress(nDone, nTotal);
    }
}

void CExportAudioDlg::ShowProgress(qint64 nDoneMs, qint64 nTotalMs) {
    // The total is a divisor below.
    if (nTotalMs <= 0) return;
    if (m_nFirstDoneMs < 0) {
        // The clock for the time left starts with the render, after the SoundFont loaded.
        m_nFirstDoneMs = nDoneMs;
        m_elapsed.restart();
    }
    // 30000 of 120000 ms gives 25. The clamp holds the bar in its range should the tool report
    // more than the total.
    setValue(int(std::clamp<qint64>(nDoneMs * 100 / nTotalMs, 0, 100)));
    QString strLeft = QStringLiteral("estimating...");
    const qint64 nRendered = nDoneMs - m_nFirstDoneMs;
    // An estimate needs progress since the first line, which also keeps the divisor above zero,
    // and 300 ms to measure by. If the first line said 0 and 30000 of 120000 ms are done after 2
    // s, 2000 * 90000 / 30000 leaves 6000 ms, "0:06".
    if (nRendered > 0 && m_elapsed.elapsed() >= 300)
        strLeft = FormatTimeLeft(m_elapsed.elapsed() * (nTotalMs - nDoneMs) / nRendered);
    setLabelText(QStringLiteral("Exporting %1 to %2\nTime left: %3")
                     .arg(m_strSongName, QFileInfo(m_strTarget).fileName(), strLeft));
}

void CExportAudioDlg::OnProcessFinished(int nExitCode, QProcess::ExitStatus status) {
    if (m_bEnded) return;
    m_bEnded = true;
    // Takes in the output that came with the end, before the result is settled.
    OnReadyReadOutput();
    // Cancel outweighs the exit status: a child that still ended with 0 is reported as not
    // written.
    const bool bWritten = !m_bCanceled && status == QProcess::NormalExit && nExitCode == 0;
    if (bWritten) setValue(maximum());
    if (bWritten || m_bCanceled) {
        hide();
        emit exportFinished(bWritten);
        return;
    }
    const QString strErr = QString::fromLocal8Bit(m_process.readAllStandardError()).trimmed();
    hide();
    ShowError(!strErr.isEmpty() ? strErr
              : status == QProcess::CrashExit
                  ? m_strRenderTool + QStringLiteral(" crashed")
                  : QStringLiteral("%1 ended with status %2").arg(m_strRenderTool).arg(nExitCode));
    // The message box has been closed by now, so listeners hear of a failure only after the user
    // has read it.
    emit exportFinished(false);
}

void CExportAudioDlg::OnProcessError(QProcess::ProcessError error) {
    // A crash also arrives here, but finished follows it and OnProcessFinished reports it. After a
    // failed start no finished comes, so that case has to end here.
    if (error != QProcess::FailedToStart || m_bEnded) return;
    m_bEnded = true;
    hide();
    ShowError(QStringLiteral("%1 did not start: %2").arg(m_strRenderTool, m_process.errorString()));
    emit exportFinished(false);
}

void CExportAudioDlg::OnCancel() {
    if (!IsRunning()) return;
    // Set before the stop, because OnProcessFinished runs inside StopChild's wait and reads it.
    m_bCanceled = true;
    StopChild();
}

void CExportAudioDlg::StopChild() {
    if (!IsRunning()) return;
    // As Ctrl-C: the tool removes its temporary file and leaves the target alone.
    m_process.terminate();
    // Blocks the window's thread for up to 5 s, and for up to 5 s more after a kill.
    if (m_process.waitForFinished(kStopWaitMs)) return;
    m_process.kill();
    m_process.waitForFinished(kStopWaitMs);
    // Killed, it could not clean up: its temporary file, ".NAME.XXXXXX" beside the target,
    // made since the render started.
    const QFileInfo target(m_strTarget);
    // A second of slack, so that a coarse time stamp does not make the file look older than its
    // render. The birth time decides where the file system has one, otherwise the last change.
    const QDateTime started = m_startedAt.addSecs(-1);
    // For "song.wav" this matches names such as ".song.wav.a1B2c3"; the leading dot is why the
    // listing asks for hidden files.
    const QString strPattern = QLatin1Char('.') + target.fileName() + QStringLiteral(".??????");
    QDir dir = target.dir();
    for (const QFileInfo& leftover : dir.entryInfoList({strPattern}, QDir::Files | QDir::Hidden))
        if (leftover.birthTime().isValid() ? leftover.birthTime() >= started
                                           : leftover.lastModified() >= started)
            QFile::remove(leftover.absoluteFilePath());
}

void CExportAudioDlg::ShowError(const QString& strDetails) {
    // The box belongs to the parent window, since this dialog is hidden or not yet shown when an
    // error is told.
    QMessageBox box(QMessageBox::Warning, QString::fromLatin1(CTonveloApp::kAppName),
                    QStringLiteral("Can't export audio."), QMessageBox::Ok, parentWidget());
    // The paths these words may name: the file written, the tool, the SoundFont.
    box.setInformativeText(KeepPathsWhole(
        strDetails,
        {m_strTarget, m_strRenderTool,
         QString::fromStdString(platform::SoundFontNamedIn(strDetails.toStdString()))}));
    box.exec();
}
