/*
 * Hashes output while it is written, through a custom stdio stream whose write callback forwards
 * each buffer to the real output and then feeds the accepted bytes to a SHA-256 context. The
 * stream's cookie is the heap-held Hash, which must outlive the stream. Asking for the digest
 * flushes first and finalizes a copy, so writing can go on afterwards.
 */
#include "output/output_digest.h"

#include <openssl/evp.h>
#include <stdio.h>

#include <stdexcept>

namespace zarvo::payroll {

struct OutputDigest::Hash {
  std::FILE* out = nullptr;
  EVP_MD_CTX* context = nullptr;
  bool failed = false;  // the hash could not take some bytes
};

namespace {

// The stream's write: on to the real output first, then into the hash, so
// that only bytes that reached the output are counted.
ssize_t write_through(void* cookie, const char* data, size_t size) {
  auto& hash = *static_cast<OutputDigest::Hash*>(cookie);
  const size_t written = std::fwrite(data, 1, size, hash.out);
  // The bytes are already out, so a hash error is only noted here; hex() throws on it later.
  if (written > 0 && EVP_DigestUpdate(hash.context, data, written) != 1) hash.failed = true;
  if (written < size) return written > 0 ? static_cast<ssize_t>(written) : -1;
  return static_cast<ssize_t>(written);
}

}  // namespace

OutputDigest::OutputDigest(std::FILE* out) : hash_(std::make_unique<Hash>()) {
  hash_->out = out;
  hash_->context = EVP_MD_CTX_new();
  if (hash_->context == nullptr || EVP_DigestInit_ex(hash_->context, EVP_sha256(), nullptr) != 1) {
    // No destructor runs when the constructor throws, so the context is freed here.
    EVP_MD_CTX_free(hash_->context);
    throw std::runtime_error("cannot set up the SHA-256 of the output");
  }
  cookie_io_functions_t functions{};
  functions.write = write_through;
  stream_ = ::fopencookie(hash_.get(), "w", functions);
  if (stream_ == nullptr) {
    EVP_MD_CTX_free(hash_->context);
    throw std::runtime_error("cannot set up the SHA-256 of the output");
  }
}

OutputDigest::~OutputDigest() {
  // Closing pushes buffered bytes through write_through, which still needs the context: free it
  // only afterwards.
  std::fclose(stream_);  // closes only the hashing stream, never `out`
  EVP_MD_CTX_free(hash_->context);
}

std::string OutputDigest::hex() {
  if (std::fflush(stream_) != 0 || hash_->failed) throw std::runtime_error("cannot hash the output");
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  const bool ok = copy != nullptr && EVP_MD_CTX_copy_ex(copy, hash_->context) == 1 &&
                  EVP_DigestFinal_ex(copy, digest, &size) == 1;
  EVP_MD_CTX_free(copy);
  if (!ok) throw std::runtime_error("cannot hash the output");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: byte 0x3a gives '3', then 'a'.
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xf];
  }
  return text;
}

}  // namespace zarvo::payroll
