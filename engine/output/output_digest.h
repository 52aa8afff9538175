// The SHA-256 of a run's output as written: a stdio stream that hands every
// byte on to the real output and hashes it on the way, so that the entry
// writers need not know. Not safe across threads.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace zarvo::payroll {

class OutputDigest {
 public:
  // Writes go to `out`, which stays owned by the caller. Throws
  // std::runtime_error when the stream or the hash cannot be set up.
  explicit OutputDigest(std::FILE* out);
  ~OutputDigest();
  OutputDigest(const OutputDigest&) = delete;
  OutputDigest& operator=(const OutputDigest&) = delete;

  // The stream to write the output to. A write that `out` refuses fails
  // here too (ferror), so a writer's own checks still see it.
  std::FILE* stream() const { return stream_; }
  // Flushes stream() into `out` and answers the hash of every byte that
  // reached `out`, as 64 lower-case hex digits.
  std::string hex();

  struct Hash;  // the digest state, kept apart from the header

 private:
  std::FILE* stream_ = nullptr;
  std::unique_ptr<Hash> hash_;
};

}  // namespace zarvo::payroll
