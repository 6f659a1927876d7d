// base/work_stored.h: the note that a command's work is stored.
//
// A run, a post or an import ends in one commit; once it has committed, the
// work is in the database whatever happens next, and a failure after it
// (memory running out while the summary is printed, say) must not be told as
// a failure of the work: a retried post would then be refused as posted
// already. The command's work notes the commit here right after it, and the
// command line's error epilogue (cli/guarded.cc) turns a later failure into
// a warning that says what is stored, with exit code 0.
//
// The notes are the thread's own: a command commits on the thread that runs
// it and its epilogue reads them there, while a service, which runs the
// commands of its requests on threads of its own and at once, keeps one
// request's note from being read as another's (and from two commits
// writing one note). A thread that serves request after request keeps the
// last note it made, which nothing there reads. They allocate nothing, so
// that they can be made and read when memory is short.
#ifndef PGKSI_BASE_WORK_STORED_H_
#define PGKSI_BASE_WORK_STORED_H_

#include <cstdio>

namespace pgksi::payroll {

namespace work_stored_detail {
inline thread_local char note[160];  // empty until the work is stored
}  // namespace work_stored_detail

// Notes that the work is stored; `what` ("run 7 of period 'P1' is stored")
// says so to the user, cut to the note's length.
inline void NoteWorkStored(const char* what) noexcept {
  std::snprintf(work_stored_detail::note, sizeof work_stored_detail::note, "%s", what);
}

// What NoteWorkStored said, or nullptr when nothing is stored yet.
inline const char* WorkStored() noexcept {
  return work_stored_detail::note[0] != '\0' ? work_stored_detail::note : nullptr;
}

// The note that a commit's reply was lost on its way back from the server
// and that the store, connected again, found the transaction committed
// (store/commit_log.h): the work is stored, and the command says once it
// has ended how it came to know.
namespace work_stored_detail {
inline thread_local char found_note[200];
}  // namespace work_stored_detail

inline void NoteCommitFoundAfterLostReply(const char* how) noexcept {
  std::snprintf(work_stored_detail::found_note, sizeof work_stored_detail::found_note, "%s", how);
}

// What NoteCommitFoundAfterLostReply said, or nullptr when no reply was lost.
inline const char* CommitFoundAfterLostReply() noexcept {
  return work_stored_detail::found_note[0] != '\0' ? work_stored_detail::found_note : nullptr;
}

}  // namespace pgksi::payroll

#endif  // PGKSI_BASE_WORK_STORED_H_
