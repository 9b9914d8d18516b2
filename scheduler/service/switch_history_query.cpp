#include "switch_history_query.h"

#include <QFile>

#include <algorithm>

#ifdef Q_OS_LINUX
#include <cerrno>

#include <sys/resource.h>
#include <unistd.h>
#endif

namespace zerlin {

namespace {

constexpr qint64 kReadChunk = 64 * 1024;

QStringList historyFilesNewestFirst(const QString &path)
{
    QStringList files{path};
    for (int n = 1; n < kHistoryFiles; ++n)
        files << QStringLiteral("%1.%2").arg(path).arg(n);
    return files;
}

// Reads one file from its end towards its start, handing each whole line to
// `take` newest first until `take` returns false. What follows the last line
// end is a line torn by a crash (or nothing) and is not a record. False when
// `take` asked to stop.
bool readBackwards(const QString &path, const std::function<bool(const QByteArray &)> &take)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    qint64 position = file.size();
    QByteArray carry; // the start of a line whose beginning lies in the next chunk read
    bool tailDropped = false;
    while (position > 0) {
        const qint64 length = std::min(kReadChunk, position);
        position -= length;
        if (!file.seek(position))
            return true;
        QByteArray buffer = file.read(length);
        if (buffer.size() != length)
            return true;
        buffer += carry;
        carry.clear();
        if (!tailDropped) {
            const qsizetype lastEnd = buffer.lastIndexOf('\n');
            if (lastEnd < 0)
                continue; // all of it torn; the tail may go on further back
            buffer.truncate(lastEnd);
            tailDropped = true;
        }
        qsizetype end = buffer.size();
        while (true) {
            const qsizetype start = end > 0 ? buffer.lastIndexOf('\n', end - 1) : -1;
            if (start < 0 && position > 0) {
                carry = buffer.left(end);
                break;
            }
            if (!take(buffer.mid(start + 1, end - start - 1)))
                return false;
            if (start < 0)
                break;
            end = start;
        }
    }
    return true;
}

// A client waits a little longer for its history on a busy machine; the poll
// ticks on the event loop do not: the worker gives way to them. Linux sets
// the nice value of a thread of its own; elsewhere the worker keeps the
// process's.
void giveWayToTheEventLoop()
{
#ifdef Q_OS_LINUX
    static thread_local bool done = false;
    if (done)
        return;
    done = true;
    const auto thread = id_t(::gettid());
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0)
        ::setpriority(PRIO_PROCESS, thread, std::min(nice + SwitchHistoryQuery::kWorkerNice, 19));
#endif
}

} // namespace

SwitchHistoryQuery::SwitchHistoryQuery(QString path, QObject *parent)
    : QObject(parent)
    , m_path(std::move(path))
{
    // One after the other: many clients asking at once share one core and
    // leave the other to the service.
    m_pool.setMaxThreadCount(1);
    m_delivery.setSingleShot(true);
    m_delivery.setInterval(0);
    connect(&m_delivery, &QTimer::timeout, this, &SwitchHistoryQuery::deliverOne);
}

SwitchHistoryQuery::~SwitchHistoryQuery()
{
    m_pool.clear();
    m_pool.waitForDone();
}

void SwitchHistoryQuery::deliverOne()
{
    Delivery delivery;
    bool more = false;
    {
        const QMutexLocker lock(&m_mutex);
        if (m_ready.isEmpty())
            return;
        delivery = m_ready.takeFirst();
        more = !m_ready.isEmpty();
    }
    if (more)
        m_delivery.start();
    delivery();
}

bool SwitchHistoryQuery::matches(const SwitchRecord &record, const HistoryQuery &query)
{
    return (!query.route || record.route == *query.route) &&
           (!query.reason || record.reason == *query.reason) &&
           (!query.from || record.time >= *query.from) && (!query.to || record.time < *query.to);
}

QList<SwitchRecord> SwitchHistoryQuery::read(const QString &path, const HistoryQuery &query)
{
    const int limit = std::clamp(query.limit.value_or(kMaxLines), 0, kMaxLines);
    QList<SwitchRecord> newestFirst;
    if (limit == 0)
        return newestFirst;
    const auto take = [&](const QByteArray &line) {
        const std::optional<SwitchRecord> record = SwitchHistoryReader::parseLine(line);
        if (record && matches(*record, query))
            newestFirst.append(*record);
        return newestFirst.size() < limit;
    };
    for (const QString &file : historyFilesNewestFirst(path)) {
        if (!readBackwards(file, take))
            break;
    }
    std::reverse(newestFirst.begin(), newestFirst.end());
    return newestFirst;
}

void SwitchHistoryQuery::query(const HistoryQuery &query, Done done)
{
    enqueue([this, query, done = std::move(done)]() mutable -> Delivery {
        return [done = std::move(done), records = read(m_path, query)] { done(records); };
    });
}

void SwitchHistoryQuery::query(const HistoryQuery &query, Shape shape, Shaped done)
{
    enqueue([this, query, shape = std::move(shape), done = std::move(done)]() mutable -> Delivery {
        return [done = std::move(done), answer = shape(read(m_path, query))] { done(answer); };
    });
}

void SwitchHistoryQuery::enqueue(std::function<Delivery()> work)
{
    // `work` moves its callback into the delivery: a client's reply is
    // released on the owner's thread, never on the worker's.
    m_pool.start([this, work = std::move(work)] {
        giveWayToTheEventLoop();
        Delivery delivery = work();
        {
            const QMutexLocker lock(&m_mutex);
            m_ready.append(std::move(delivery));
        }
        // The destructor waits for this task, so `this` is alive here; a
        // call queued to an object deleted meanwhile is dropped.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!m_delivery.isActive())
                    m_delivery.start();
            },
            Qt::QueuedConnection);
    });
}

} // namespace zerlin
