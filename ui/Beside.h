#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <memory>
#include <utility>

namespace quorvane {

// Runs `work` on a thread of the pool, then `done` with its result on `context`'s thread;
// `done` is dropped where `context` is gone by then. For files and other ports: the window
// never waits on them.
template <typename Work, typename Done> void RunBeside(QObject *context, Work work, Done done)
{
    using TResult = decltype(work());
    auto promise = std::make_shared<QPromise<TResult>>();
    promise->future().then(context, std::move(done));
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    });
}

} // namespace quorvane
