/*
 * Suggests known names close to what was typed, ranking them by edit distance with those that
 * differ only in case ahead of the rest. The distance limit is the caller's, and typo_distance()
 * derives one that grows with the length of the typed text.
 */
#include "zarvo/nearest_names.h"

#include <algorithm>
#include <cctype>
#include <tuple>

namespace zarvo::payroll {
namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool same_but_for_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Edits between two byte strings: insertions, deletions, substitutions
// and swaps of two neighbours ("rnu" is one swap from "run"), no byte
// edited twice (the optimal string alignment distance).
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i bytes of a and the first j of b; row and column 0
  // are pure insertions or deletions.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] =
          std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

}  // namespace

std::vector<std::string> nearest_names(std::string_view typed, const std::vector<std::string>& known,
                                       std::size_t most, std::size_t max_distance) {
  // (not case-blind equal, distance, name)
  std::vector<std::tuple<bool, std::size_t, std::string>> ranked;
  for (const std::string& name : known) {
    if (name == typed) continue;
    const bool case_only = same_but_for_case(name, typed);
    const std::size_t distance = edit_distance(typed, name);
    // A case-only match is kept whatever its distance: "RUN" for "run" is 3 edits, since
    // edit_distance() compares exact bytes.
    if (case_only || distance <= max_distance) ranked.emplace_back(!case_only, distance, name);
  }
  // False sorts before true, so case-only matches lead, then smaller distances, then names in byte
  // order. Repeated names become neighbours, and unique() drops them before the cut to `most`.
  std::sort(ranked.begin(), ranked.end());
  ranked.erase(std::unique(ranked.begin(), ranked.end()), ranked.end());
  std::vector<std::string> out;
  for (std::size_t i = 0; i < ranked.size() && i < most; ++i) out.push_back(std::get<2>(ranked[i]));
  return out;
}

std::size_t typo_distance(std::string_view typed) {
  // Leading dashes don't count towards the length: "--verbos" has 6 other bytes and allows 2
  // edits. Text of dashes alone gives npos, clamped to the size, and so the minimum of 1.
  const std::size_t dashes = std::min(typed.find_first_not_of('-'), typed.size());
  return std::max<std::size_t>(1, (typed.size() - dashes) / 3);
}

}  // namespace zarvo::payroll
