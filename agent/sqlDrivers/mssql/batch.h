#pragma once
// How Query reaches the result set of a batch such as "SET LANGUAGE English; SELECT ...": statements without a
// result set come first and are passed over. The client may report the first of them as "no data" (a statement
// that returned nothing) rather than as success; the batch still holds its SELECT, so it is passed over too.

namespace sqlDrivers {

// The outcome of executing a batch or of moving to its next statement.
enum class BatchStep { Ok, NoData, Failed };
enum class BatchResult { Found, None, Failed };

// first: the outcome of executing the batch. columns(n): the current statement's column count, false on failure.
// more(): moves to the next statement. Found leaves the cursor on the first statement with columns.
template <typename Columns, typename More>
BatchResult FindResultSet(BatchStep first, Columns columns, More more) {
  for (BatchStep step = first;;) {
    if (step == BatchStep::Failed) return BatchResult::Failed;
    if (step == BatchStep::Ok) {
      int n = 0;
      if (!columns(n)) return BatchResult::Failed;
      if (n > 0) return BatchResult::Found;
    }
    step = more();
    if (step == BatchStep::NoData) return BatchResult::None;
  }
}

}  // namespace sqlDrivers
