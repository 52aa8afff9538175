/*
 * Assigns loans to shards and reads a shard written as index/count. A loan's clipped text is
 * hashed with FNV-1a and reduced modulo the count, so separate processes agree on its shard
 * without exchanging anything. A change to the clipping or the hash would move loans between
 * shards.
 */
#include "zarvo/shard.h"

#include <charconv>

#include "records/text_rules.h"

namespace zarvo::payroll {
namespace {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

// A count or index: digits only (no sign, no blanks), within 1..kMaxShards.
std::optional<std::uint32_t> shard_number(std::string_view text) {
  // At most four digits keeps the value within 9999, so from_chars cannot overflow. Leading zeros
  // pass: "0004" is 4.
  if (text.empty() || text.size() > 4) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value < 1 || value > kMaxShards) return std::nullopt;
  return value;
}

}  // namespace

std::string Shard::label() const { return "shard " + std::to_string(index) + " of " + std::to_string(count); }

std::string Shard::text() const { return std::to_string(index).append("/").append(std::to_string(count)); }

std::uint64_t loan_hash(std::string_view n_prestamo) {
  std::uint64_t hash = kFnvOffset;
  for (char c : clip(n_prestamo)) {
    // Without the cast, a byte above 127 could be sign-extended and flip the upper bits as well.
    hash ^= static_cast<unsigned char>(c);
    hash *= kFnvPrime;
  }
  return hash;
}

std::uint32_t shard_of(std::string_view n_prestamo, std::uint32_t count) {
  // `count` must not be 0. Shards are numbered from 1: a hash of 10 with 4 shards leaves 2, hence
  // shard 3.
  return static_cast<std::uint32_t>(loan_hash(n_prestamo) % count) + 1;
}

bool in_shard(const Shard& shard, std::string_view n_prestamo) {
  return shard.whole() || shard_of(n_prestamo, shard.count) == shard.index;
}

std::optional<Shard> parse_shard(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto index = shard_number(text.substr(0, slash));
  const auto count = shard_number(text.substr(slash + 1));
  if (!index || !count || *index > *count) return std::nullopt;
  return Shard{*index, *count};
}

}  // namespace zarvo::payroll
