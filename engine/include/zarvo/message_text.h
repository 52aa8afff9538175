// Stored values and texts as they may be shown in messages on stderr, on a
// terminal and in explain's text. A stored value may hold line breaks,
// terminal escapes, bytes that are not UTF-8 or a megabyte of text: shown
// raw it could forge or erase report lines. Here control characters and
// invalid bytes become visible escapes and long texts are cut at a
// character boundary with a marker. Output data (CSV, JSON) never goes
// through here: it carries the values exactly as stored.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "zarvo/api.h"

namespace zarvo::payroll {

// Longest part of a value or text shown, in bytes, before it is cut.
inline constexpr std::size_t kShownValueBytes = 80;
inline constexpr std::size_t kShownTextBytes = 2000;

// `text` with line breaks and tabs written as \n, \r, \t, a backslash as \\,
// other control characters (C0, DEL, C1) and bytes that are not valid UTF-8
// as \xHH, and cut after `max_bytes` of `text` at a character boundary
// with "...(N bytes in all)" after it. Thread-safe.
ZARVO_ENGINE_API std::string printable(std::string_view text, std::size_t max_bytes = kShownTextBytes);

// A stored value for a message: as it is when it is plain (printable,
// short, no blank at either end, not empty); else printable() in single
// quotes, a quote inside written as \'.
ZARVO_ENGINE_API std::string shown_value(std::string_view value, std::size_t max_bytes = kShownValueBytes);
// As shown_value(), for a value known only by `value` (its first bytes,
// cut): the marker after the cut gives `whole_bytes`, the length of the
// value as stored, unless that is 0 or the length of `value`.
ZARVO_ENGINE_API std::string shown_value(std::string_view value, std::size_t max_bytes,
                                         std::size_t whole_bytes);

// `text` as a JSON string; a text that is not valid UTF-8, which JSON
// cannot carry, with its bytes escaped as printable() escapes them (never
// cut).
ZARVO_ENGINE_API std::string escaped_json_text(std::string_view text);

// Writes `text` to stderr. A message that cannot be printed (stderr closed,
// full or gone) is dropped: printing never ends or changes the run.
// The CLI prints through it; it lives here, beside the escaping it uses.
ZARVO_ENGINE_API void tell(std::string_view text) noexcept;  // prints: the CLI's writer

}  // namespace zarvo::payroll
