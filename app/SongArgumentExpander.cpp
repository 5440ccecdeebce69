#include "SongArgumentExpander.h"

#include <QThread>

#include <algorithm>
#include <utility>

SongArgumentExpander::SongArgumentExpander(QObject* pParent) : QObject(pParent) {}

SongArgumentExpander::~SongArgumentExpander() {
    for (const auto& pWorker : m_workers)
        pWorker->wait();
}

void SongArgumentExpander::Expand(std::vector<std::string> arguments, Answer fnAnswer) {
    ForgetFinishedWorkers();
    const unsigned nRequest = ++m_nRequested;
    std::unique_ptr<QThread> pWorker(QThread::create(
        [this, nRequest, fnAnswer = std::move(fnAnswer), arguments = std::move(arguments)] {
            QueueSources sources = ExpandSongArguments(arguments);
            // Queued to this object's thread; dropped by Qt if the object is gone by then (the
            // destructor waits for this thread, so it cannot be gone while this line runs).
            QMetaObject::invokeMethod(
                this,
                [this, nRequest, fnAnswer, sources = std::move(sources)]() mutable {
                    Deliver(nRequest, std::move(sources), fnAnswer);
                },
                Qt::QueuedConnection);
        }));
    pWorker->start(QThread::LowPriority);
    m_workers.push_back(std::move(pWorker));
}

void SongArgumentExpander::Deliver(unsigned nRequest, QueueSources sources,
                                   const Answer& fnAnswer) {
    ForgetFinishedWorkers();
    if (nRequest != m_nRequested) return; // superseded
    m_nAnswered = nRequest;
    fnAnswer(std::move(sources));
}

void SongArgumentExpander::ForgetFinishedWorkers() {
    std::erase_if(m_workers,
                  [](const std::unique_ptr<QThread>& pWorker) { return pWorker->isFinished(); });
}
