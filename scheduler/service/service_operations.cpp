/*
 * Holds the interface's out-of-line destructor and a default shaped history query built on
 * queryHistory.
 */
#include "service_operations.h"

namespace zerlin {

// Defined here so that the interface's vtable has one home.
ServiceOperations::~ServiceOperations() = default;

// Wraps done so that a refusal passes straight through and records are shaped inside
// queryHistory's callback, on whatever thread that callback runs.
void ServiceOperations::queryHistoryShaped(const HistoryQuery &query, HistoryShape shape,
                                           std::function<void(const ShapedHistoryResult &)> done)
{
    queryHistory(query,
                 [shape = std::move(shape), done = std::move(done)](const HistoryResult &result) {
                     if (const Refusal *refusal = std::get_if<Refusal>(&result))
                         done(*refusal);
                     else
                         done(shape(std::get<QList<SwitchRecord>>(result)));
                 });
}

} // namespace zerlin
