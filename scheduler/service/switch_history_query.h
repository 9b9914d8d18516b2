#pragma once

#include "service_operations.h"
#include "switch_history.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <optional>

namespace zerlin {

// Answers history queries off the event loop. The files are read from the
// end of the newest one backwards, so the common question (the last few
// lines) reads a few KiB however full the history is; the work runs on a
// thread of this object's own, one query after the other, and the answer
// comes back on the owner's thread, one answer per pass of its event loop,
// so that the timers of the poll ticks get their turn between two answers
// however many clients asked at once. A full history is 5 MB of CSV: parsed
// on the event loop it would hold up the poll ticks for a third of a second
// per query. A client's own form of the answer (its JSON) is made on that
// thread too: for a thousand lines it costs more than reading them.
class SwitchHistoryQuery : public QObject
{
    Q_OBJECT

public:
    // No answer holds more lines than this, whatever the limit asked: it
    // keeps one answer well under what a control client may leave unread.
    static constexpr int kMaxLines = 1000;
    // How much nicer than the process the worker runs (Linux): on a busy
    // machine the poll ticks get the core first.
    static constexpr int kWorkerNice = 10;

    using Done = std::function<void(const QList<SwitchRecord> &records)>;
    // Runs on the worker thread: it may touch nothing but the records.
    using Shape = std::function<QByteArray(const QList<SwitchRecord> &records)>;
    using Shaped = std::function<void(const QByteArray &answer)>;

    explicit SwitchHistoryQuery(QString path, QObject *parent = nullptr);
    // Waits for a query under way; its answer is dropped.
    ~SwitchHistoryQuery() override;

    QString path() const { return m_path; }

    // Returns at once; `done` gets the newest lines that match (at most
    // the query's limit, when it has one, and kMaxLines), oldest first, later on this object's
    // thread. Never called when this object is gone first.
    void query(const HistoryQuery &query, Done done);
    // The same, with the records turned into `done`'s answer by `shape` on
    // the worker thread.
    void query(const HistoryQuery &query, Shape shape, Shaped done);

    // The same answer, read on the calling thread.
    static QList<SwitchRecord> read(const QString &path, const HistoryQuery &query);

    static bool matches(const SwitchRecord &record, const HistoryQuery &query);

private:
    // An answer made on the worker, to be handed over on the owner's thread.
    using Delivery = std::function<void()>;

    void enqueue(std::function<Delivery()> work);
    void deliverOne();

    QString m_path;
    QMutex m_mutex; // guards m_ready, filled by the worker
    QList<Delivery> m_ready;
    QTimer m_delivery;
    QThreadPool m_pool;
};

} // namespace zerlin
