// Which shard of a period a loan belongs to, where every host and every
// store agrees: the engine picks a shard's loans by it, and a store that
// can filters its pages by the same rule where it reads them, so that a
// shard host is sent only its own loans.
#pragma once

#include <cstdint>
#include <string_view>

#include "records/text_rules.h"

namespace zarvo::store {

// Shard `index` of `count` (1 <= index <= count); 1 of 1 is every loan.
struct KeyShard {
  std::uint32_t index = 1;
  std::uint32_t count = 1;
  bool whole() const { return count <= 1; }
};

// FNV-1a 64 over the bytes of the key without its trailing blanks (as
// lookups compare keys): keys that differ only there hash alike.
inline std::uint64_t loan_hash(std::string_view key) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : clip(key)) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// The shard (1 to count) of a key: loan_hash() modulo count, plus 1.
inline std::uint32_t shard_of(std::string_view key, std::uint32_t count) {
  return static_cast<std::uint32_t>(loan_hash(key) % count) + 1;
}

inline bool in_shard(const KeyShard& shard, std::string_view key) {
  return shard.whole() || shard_of(key, shard.count) == shard.index;
}

}  // namespace zarvo::store
