// posting/summary_json.h: the summaries of a post and a reopen as one JSON
// object each: what `pgksi post --json` and `pgksi reopen --json` print and
// what the service answers (the fields are listed in docs/cli.md).
//
// Texts are UTF-8 as the database holds them; amounts are the exact
// doubles, not the rounded display of the text summaries; a loan list
// holds the first kListedLoans loans, its count all of them. Each string
// is one line and ends with a newline.
#ifndef PGKSI_POSTING_SUMMARY_JSON_H_
#define PGKSI_POSTING_SUMMARY_JSON_H_

#include <string>

#include "posting/post.h"
#include "posting/reopen.h"

namespace pgksi::payroll {

std::string PostSummaryJson(const PostSummary& summary);
std::string ReopenSummaryJson(const ReopenSummary& summary);

}  // namespace pgksi::payroll

#endif  // PGKSI_POSTING_SUMMARY_JSON_H_
