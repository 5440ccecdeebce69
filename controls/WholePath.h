// Paths in the texts of message boxes. Their labels wrap, and a line may break at a space or
// after a '/': in the middle of a folder's name. A path made unbreakable stays on one line.
#pragma once

#include <QString>
#include <QStringList>

// The path as it reads, with nowhere left for a line to break: its spaces become no-break
// spaces, and a word joiner holds together every other place a break was allowed.
QString UnbreakablePath(const QString& strPath);

// The text with every occurrence of each of the paths made unbreakable; the rest may wrap.
QString KeepPathsWhole(QString strText, const QStringList& paths);
