#include "zarvo/merge_command.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include <fmt/core.h>

#include "zarvo/commands.h"
#include "output/entry_writer.h"
#include "zarvo/error.h"
#include "zarvo/interruption.h"
#include "text/message_text.h"
#include "data/merge_input.h"
#include "data/merge_journal.h"
#include "run/payroll_run.h"
#include "store/store.h"

namespace zarvo::payroll {
namespace {

// The output side: the CSV header once, or the JSON array around the
// loans. What goes out is gathered and written in large pieces.
class MergedWriter {
 public:
  MergedWriter(OutputFormat format, std::FILE* out) : json_(format == OutputFormat::Json), out_(out) {
    pending_.reserve(kPiece + kPiece / 8);
    pending_ += json_ ? "[" : std::string(kEntryCsvHeader) + "\n";
  }
  void item(const MergeItem& item) {
    if (json_) pending_ += first_ ? "\n" : ",\n";
    pending_ += item.text;
    first_ = false;
    if (pending_.size() >= kPiece) write_pending();
  }
  void finish() {
    if (json_) pending_ += first_ ? "]\n" : "\n]\n";
    write_pending();
    if (std::fflush(out_) != 0 || std::ferror(out_) != 0)
      throw std::runtime_error(std::string("cannot write the output: ") + std::strerror(errno));
  }
  // What was merged before a refusal or a signal goes out as well, as far
  // as it can: the output is incomplete either way.
  void write_what_is_merged() noexcept {
    std::fwrite(pending_.data(), 1, pending_.size(), out_);
    pending_.clear();
  }

 private:
  static constexpr std::size_t kPiece = 1 << 20;
  void write_pending() {
    if (std::fwrite(pending_.data(), 1, pending_.size(), out_) != pending_.size())
      throw std::runtime_error(std::string("cannot write the output: ") + std::strerror(errno));
    pending_.clear();
  }
  bool json_;
  std::FILE* out_;
  bool first_ = true;
  std::string pending_;
};

struct Head {
  std::unique_ptr<MergeInput> input;
  std::optional<MergeItem> item;  // the next item; none once the input ended
  std::string last_key;           // the key of the item before it, kept as the input reads on
};

// Moves `head` on, refusing an input whose loans go backwards (or, in
// JSON, repeat).
void advance(Head& head) {
  std::size_t last_line = 0;
  if (head.item) {
    head.last_key.assign(head.item->key);
    last_line = head.item->line;
  }
  std::optional<MergeItem> next = head.input->next();
  if (next && head.item) {
    const std::string_view last_key = head.last_key;
    const bool same_loan_again = next->key == last_key && !head.input->rows_per_loan();
    if (next->key < last_key || same_loan_again)
      refuse_input(head.input->name(), next->line,
                   "loan " + shown_value(std::string(next->key)) + " comes after loan " +
                       shown_value(head.last_key) + " (line " + std::to_string(last_line) +
                       "): the loans are not in N_PRESTAMO order");
  }
  head.item = next;
}

// A signal ended the merge; the output file is removed by its owner.
Error interrupted_merge(int signal, bool to_file) {
  return Error::interrupted(signal, std::string("the merge was interrupted; the output is incomplete") +
                                        (to_file ? " and was not written" : ""));
}

}  // namespace

MergeCount merge_outputs(const std::vector<std::string>& inputs, OutputFormat format, std::FILE* out,
                         const std::atomic<int>* interrupted) {
  std::vector<Head> heads;
  for (const std::string& name : inputs) {
    Head head;
    head.input = open_merge_input(name, format);
    advance(head);
    heads.push_back(std::move(head));
  }
  MergedWriter writer(format, out);
  MergeCount count;
  try {
    for (;;) {
      if (interrupted != nullptr && interrupted->load() != 0) {
        writer.write_what_is_merged();
        return count;
      }
      // The input whose next loan sorts first; a loan is one shard's alone.
      Head* first = nullptr;
      for (Head& head : heads) {
        if (!head.item) continue;
        if (first != nullptr && head.item->key == first->item->key)
          refuse_input(head.input->name(), head.item->line,
                       "loan " + shown_value(std::string(head.item->key)) + " is also in " +
                           shown_value(first->input->name()) + ":" + std::to_string(first->item->line) +
                           ": the inputs are not the shards of one run");
        if (first == nullptr || head.item->key < first->item->key) first = &head;
      }
      if (first == nullptr) break;
      // Every item of that loan, from that input, in the order written.
      const std::string loan(first->item->key);
      ++count.loans;
      do {
        writer.item(*first->item);
        ++count.entries;
        advance(*first);
      } while (first->item && first->item->key == loan && first->input->rows_per_loan());
    }
  } catch (...) {
    writer.write_what_is_merged();
    throw;
  }
  writer.finish();
  return count;
}

MergeResult merge(const MergeOptions& options, std::FILE* out) {
  std::unique_ptr<OutputFile> file;
  const auto signal = [&] { return options.interrupted ? options.interrupted->load() : 0; };
  try {
    // The output replaces its file at the end: given one of the inputs, it
    // would take the place of a shard's output, which closing that shard needs.
    for (const std::string& input : options.inputs)
      if (!options.output.empty() && same_file(options.output, input))
        throw Error(ErrorKind::InvalidRequest, fmt::format("--output {} is the input {}; choose another file",
                                                           shown_value(options.output), shown_value(input)));
    if (!options.db.empty()) {
      std::unique_ptr<store::Connection> connection;
      try {
        connection = store::open(options.db, store::Access::read_only);
        require_schema(*connection);
      } catch (const std::exception& e) {
        throw Error(ErrorKind::CannotStart, printable(e.what()));
      }
      try {
        check_against_journal(*connection, options.inputs);
      } catch (Error& e) {
        if (e.kind() == ErrorKind::Refused) e.with_note("nothing was merged");
        throw;
      }
    }
    if (!options.output.empty()) file = std::make_unique<OutputFile>(options.output, options.db);
    std::FILE* to = file ? file->stream() : out;
    if (options.bom && options.format == OutputFormat::Csv) write_byte_order_mark(to);
    MergeResult result;
    result.count = merge_outputs(options.inputs, options.format, to, options.interrupted);
    if (signal() != 0) throw interrupted_merge(signal(), file != nullptr);
    if (file) file->commit();
    result.written_to_file = file != nullptr;
    return result;
  } catch (Error& e) {
    if (e.kind() == ErrorKind::Interrupted || e.kind() == ErrorKind::InvalidRequest ||
        e.kind() == ErrorKind::CannotStart || !e.notes().empty())
      throw;
    // A read the signal broke off is the interruption, not a bad input.
    if (signal() != 0) throw interrupted_merge(signal(), file != nullptr);
    // The message's values are escaped where it was made.
    e.with_note(std::string("the inputs cannot be merged; the output is incomplete") +
                (file ? " and was not written" : ""));
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    if (signal() != 0) throw interrupted_merge(signal(), file != nullptr);
    throw Error(ErrorKind::OutputFailed, printable(e.what()));
  }
}

}  // namespace zarvo::payroll
