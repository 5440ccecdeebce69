// Turns what the user names (files, folders, playlists) into queue entries on a worker thread,
// so that a huge playlist or a deep folder never holds up the window. The answer comes back on
// the thread that asked; a newer request makes an older one's answer go unheard.
#pragma once

#include "QueueSources.h"

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QThread;

class SongArgumentExpander : public QObject {
    Q_OBJECT
public:
    using Answer = std::function<void(QueueSources)>;

    explicit SongArgumentExpander(QObject* pParent = nullptr);
    // Waits for the workers still reading: they read files only and end by themselves.
    ~SongArgumentExpander() override;

    // Expands the arguments off this thread and calls fnAnswer here with the result, unless
    // another Expand came in the meantime.
    void Expand(std::vector<std::string> arguments, Answer fnAnswer);
    // The answer of the latest request has not come yet.
    bool Busy() const { return m_nAnswered != m_nRequested; }

private:
    void Deliver(unsigned nRequest, QueueSources sources, const Answer& fnAnswer);
    void ForgetFinishedWorkers();

    unsigned m_nRequested = 0;
    unsigned m_nAnswered = 0;
    std::vector<std::unique_ptr<QThread>> m_workers;
};
