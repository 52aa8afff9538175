/*
 * Checks merge inputs in two stages. Each file is hashed and looked up among the digests of
 * completed runs, which gives the places (period, payroll type, shard) it may hold. Then the
 * periods open to the first input are tried in turn, until one is found where every input can have
 * a shard of its own. Different runs can write identical bytes, so one digest may stand for
 * several places, and choosing among them is a matching problem rather than a lookup.
 */
#include "data/merge_journal.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>

#include "text/message_text.h"
#include "journal/run_journal.h"
#include "zarvo/error.h"
#include "zarvo/merge_command.h"
#include "zarvo/shard.h"

namespace zarvo::payroll {
namespace {

[[noreturn]] void refuse(const std::string& file, const std::string& why) {
  throw Error(ErrorKind::Refused, shown_value(file) + ": " + why);
}

// The SHA-256 of a file's bytes, as RUNS keeps it: 64 lower-case hex digits.
std::string file_sha256(const std::string& name) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(name.c_str(), "rb"), &std::fclose);
  if (!in) refuse(name, std::string("cannot read it: ") + std::strerror(errno));
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("cannot set up a SHA-256");
  // Read in pieces of 64 KiB, so memory use does not grow with the size of the output.
  char buffer[1 << 16];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in.get())) > 0)
    if (EVP_DigestUpdate(context.get(), buffer, got) != 1)
      throw std::runtime_error("cannot work out a SHA-256");
  // fread() returns 0 at the end of the file and on an error alike. Without this test a failed
  // read would pass off the digest of a partial file as the whole one.
  if (std::ferror(in.get())) refuse(name, std::string("cannot read it: ") + std::strerror(errno));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1)
    throw std::runtime_error("cannot work out a SHA-256");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // High half of the byte first: 0x3c becomes "3c".
  for (unsigned int i = 0; i < size; ++i) hex.append(1, kHex[digest[i] >> 4]).append(1, kHex[digest[i] & 15]);
  return hex;
}

// What a set of shard outputs must share: the period, the payroll type and
// the count of shards (1 for a whole run).
using Period = std::tuple<std::string, std::string, std::uint32_t>;

struct Place {
  Period period;
  std::uint32_t index = 1;  // the shard, 1 for a whole run
  std::int64_t run = 0;     // RUNS.ID
};

// An empty shard text means a whole run, kept as shard 1 of 1. A shard text that does not parse
// gives none, and the caller then leaves that run out, so its output matches nothing.
std::optional<Place> place_of(const RunRecord& run) {
  Place place{{run.period, run.payroll_type, 1}, 1, run.id};
  if (run.shard.empty()) return place;
  const auto shard = parse_shard(run.shard);
  if (!shard) return std::nullopt;
  std::get<2>(place.period) = shard->count;
  place.index = shard->index;
  return place;
}

std::string describe(const Period& period) {
  const auto& [name, type, count] = period;
  return "period " + shown_value(name) + " of payroll type " + shown_value(type) +
         (count == 1 ? std::string(", a whole run") : " in " + std::to_string(count) + " shards");
}

// Gives each input a shard of its own among those it may be (Kuhn's
// augmenting paths); true when every input has one.
bool assign(const std::vector<std::set<std::uint32_t>>& may_be, std::vector<int>& holder) {
  std::vector<bool> tried;
  // Takes a free shard, or one whose holder can move to another. With input 0 allowed {1, 2} and
  // input 1 allowed {1}, input 0 first takes 1; input 1 then finds 1 held, input 0 moves to 2, and
  // input 1 gets 1.
  std::function<bool(std::size_t)> place = [&](std::size_t input) {
    for (const std::uint32_t index : may_be[input]) {
      // Each shard is looked at once per search, which is what ends the recursion when inputs
      // compete for the same shards.
      if (tried[index]) continue;
      tried[index] = true;
      if (holder[index] < 0 || place(static_cast<std::size_t>(holder[index]))) {
        holder[index] = static_cast<int>(input);
        return true;
      }
    }
    return false;
  };
  for (std::size_t input = 0; input < may_be.size(); ++input) {
    tried.assign(holder.size(), false);
    // An input that finds no place now would find none later either, so the search stops here. The
    // holders found so far stay in `holder`, where the caller looks for a missing shard.
    if (!place(input)) return false;
  }
  return true;
}

}  // namespace

void check_against_journal(store::RunData& store, const std::vector<std::string>& inputs) {
  // The completed runs whose output was written whole, by its digest.
  std::multimap<std::string, Place> by_digest;
  for (const RunRecord& run : read_runs(store))
    if (run.status == status_text(RunStatus::Completed) && !run.output_sha256.empty())
      if (const auto place = place_of(run)) by_digest.emplace(run.output_sha256, *place);

  std::vector<std::vector<Place>> places(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string digest = file_sha256(inputs[i]);
    // Every run with this digest counts, not just the first: a rerun, or a shard with the same
    // bytes, adds another place.
    const auto [first, last] = by_digest.equal_range(digest);
    for (auto it = first; it != last; ++it) places[i].push_back(it->second);
    if (places[i].empty())
      refuse(inputs[i], "no completed run in the journal wrote this file (SHA-256 " + digest +
                            "): it is not a run's output as written");
  }

  // The periods the first input may be of; the others must be of one.
  std::set<Period> periods;
  // Needs at least one input. Its places are not empty, since the loop above refuses a file
  // without any.
  for (const Place& place : places[0]) periods.insert(place.period);
  std::string why;
  // The first period that fits ends the check. Until then `why` keeps the reason from the first
  // period that failed, and later ones do not replace it.
  for (const Period& period : periods) {
    const std::uint32_t count = std::get<2>(period);
    std::vector<std::set<std::uint32_t>> may_be(inputs.size());
    std::optional<std::size_t> stray;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      for (const Place& place : places[i])
        if (place.period == period) may_be[i].insert(place.index);
      if (may_be[i].empty() && !stray) stray = i;
    }
    // No place in this period for some input. Its first place in another period is there to be
    // named, as every input has at least one.
    if (stray) {
      if (why.empty())
        why = shown_value(inputs[*stray]) + " is the output of run " + std::to_string(places[*stray][0].run) +
              ", not of " + describe(period) + " as " + shown_value(inputs[0]) + " is";
      continue;
    }
    // Must come before the matching, which only proves that the inputs hold different shards. Two
    // inputs could hold shards 1 and 3 of 3; with equal counts, different shards means all of
    // them.
    if (inputs.size() != count) {
      if (why.empty())
        why = "the inputs are " + std::to_string(inputs.size()) + " files, not the " + std::to_string(count) +
              " shards of " + describe(period) + ": every shard must be given once";
      continue;
    }
    // Slot 0 stays unused because shards count from 1; -1 marks a shard nobody holds.
    std::vector<int> holder(count + 1, -1);  // by shard, from 1: the input given it
    if (assign(may_be, holder)) return;
    if (why.empty()) {
      for (std::uint32_t index = 1; index <= count; ++index)
        if (holder[index] < 0) {
          why = "shard " + std::to_string(index) + " of " + describe(period) +
                " is not among the inputs, and another is given twice";
          break;
        }
      if (why.empty()) why = "the inputs are not every shard of " + describe(period) + ", each once";
    }
  }
  throw Error(ErrorKind::Refused, "the inputs are not one period's shards as the journal has them: " + why);
}

}  // namespace zarvo::payroll
