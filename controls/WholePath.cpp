/*
 * Rewrites paths with no-break spaces and word joiners so that wrapped text cannot split them.
 */
#include "WholePath.h"

#include <QTextBoundaryFinder>

namespace {

constexpr QChar kNoBreakSpace(0x00A0);
constexpr QChar kWordJoiner(0x2060);

} // namespace

QString UnbreakablePath(const QString& strPath) {
    QString strJoined = strPath;
    strJoined.replace(QLatin1Char(' '), kNoBreakSpace);
    // Asked of the same rules the labels break lines by, so that no opportunity is missed.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, strJoined);
    QString strResult;
    strResult.reserve(strJoined.size() + strJoined.size() / 4);
    qsizetype nDone = 0;
    // The finder gives -1 when it runs out, and a boundary at the very end needs no joiner. With a
    // boundary at 5, characters 0 to 4 are copied, a joiner follows and copying resumes at 5.
    for (qsizetype nAt = finder.toNextBoundary(); nAt > 0 && nAt < strJoined.size();
         nAt = finder.toNextBoundary()) {
        strResult += QStringView(strJoined).sliced(nDone, nAt - nDone);
        strResult += kWordJoiner;
        nDone = nAt;
    }
    // Without any inner boundary this copies the whole string.
    strResult += QStringView(strJoined).sliced(nDone);
    return strResult;
}

QString KeepPathsWhole(QString strText, const QStringList& paths) {
    for (const QString& strPath : paths)
        if (!strPath.isEmpty()) strText.replace(strPath, UnbreakablePath(strPath));
    return strText;
}
