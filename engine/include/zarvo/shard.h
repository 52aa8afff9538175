// One period shared by several runner hosts: each host runs the loans of
// its shard, picked by a hash of N_PRESTAMO that is the same on every host,
// build and byte order, so that the shards together are every loan once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zarvo/api.h"

namespace zarvo::payroll {

inline constexpr std::uint32_t kMaxShards = 1024;

// Shard `index` of `count` (1 <= index <= count <= kMaxShards). The whole
// period is shard 1 of 1.
struct ZARVO_ENGINE_API Shard {
  std::uint32_t index = 1;
  std::uint32_t count = 1;
  bool whole() const { return count == 1; }
  // "shard K of N", for the summary.
  std::string label() const;
  // "K/N", as the command line and the run journal write it.
  std::string text() const;
};

// FNV-1a 64 over the bytes of the loan number with its trailing blanks
// removed (as lookups compare keys): keys that differ only there hash alike.
ZARVO_ENGINE_API std::uint64_t loan_hash(std::string_view n_prestamo);

// The shard (1 to count) a loan belongs to: loan_hash modulo count, plus 1.
ZARVO_ENGINE_API std::uint32_t shard_of(std::string_view n_prestamo, std::uint32_t count);

// Whether `n_prestamo` is one of `shard`'s loans.
ZARVO_ENGINE_API bool in_shard(const Shard& shard, std::string_view n_prestamo);

// "K/N" as the command line gives it: decimal digits only, 1 <= K <= N <=
// kMaxShards. None when the text is not such a pair.
ZARVO_ENGINE_API std::optional<Shard> parse_shard(std::string_view text);

}  // namespace zarvo::payroll
