// The notes of base/work_stored.h are each thread's own: a service runs
// commands of several requests at once, each on a thread of its own.
#include "base/work_stored.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace pgksi::payroll {
namespace {

TEST(WorkStoredTest, EachThreadHasItsOwnNotes) {
  std::string seen[2];
  std::thread first([&] {
    NoteWorkStored("run 1 of period 'P1' is stored");
    NoteCommitFoundAfterLostReply("found run 1 committed");
    seen[0] = WorkStored();
  });
  first.join();
  // A thread that stored nothing (the next request) sees no note.
  std::thread second([&] {
    seen[1] = WorkStored() == nullptr && CommitFoundAfterLostReply() == nullptr ? "none" : "some";
    NoteWorkStored("the imported rows are stored");
  });
  second.join();
  EXPECT_EQ(seen[0], "run 1 of period 'P1' is stored");
  EXPECT_EQ(seen[1], "none");
  EXPECT_EQ(WorkStored(), nullptr);  // this thread's own
}

}  // namespace
}  // namespace pgksi::payroll
