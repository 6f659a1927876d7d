#include "host/records.h"
#include "standin/host.h"

namespace pgksi::standin {

std::string ResultEntry::concept_code() const {
  return std::string(records::ReadText(bytes.data(), records::tab_n::Concepto));
}

double ResultEntry::amount() const { return records::ReadReal(bytes.data(), records::tab_n::Valor); }

ResultQueue::ResultQueue() = default;

ResultQueue& ResultQueue::Process() {
  static ResultQueue queue;
  return queue;
}

unsigned char* ResultQueue::buffer() { return buffer_.data(); }

std::size_t ResultQueue::size() const { return entries_.size(); }

const std::vector<ResultEntry>& ResultQueue::entries() const { return entries_; }

std::vector<ResultEntry> ResultQueue::TakeAll() {
  std::vector<ResultEntry> taken;
  taken.swap(entries_);
  return taken;
}

void ResultQueue::Clear() { entries_.clear(); }

// The whole buffer, the host's bytes 5 to 12 included; the buffer keeps its
// contents for the next row.
void ResultQueue::Append() { entries_.push_back(ResultEntry{buffer_}); }

}  // namespace pgksi::standin
