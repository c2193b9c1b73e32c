#include "base/secret.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <openssl/crypto.h>

#include "base/bytes.h"

namespace kivo::base {

Secret::Secret(std::size_t size) { resize(size); }

Secret::Secret(std::span<const std::uint8_t> bytes) { append(bytes); }

Secret Secret::from(std::string_view text) { return Secret(byte_span(text)); }

Secret::Secret(Secret&& other) noexcept
    : data_(std::move(other.data_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    clear();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

Secret::~Secret() { clear(); }

Secret Secret::clone() const { return Secret(span()); }

std::string_view Secret::view() const noexcept {
  return text_view(span());
}

// Copies into fresh storage first, so the bytes may be a part of this very Secret.
void Secret::assign(std::span<const std::uint8_t> bytes) { *this = Secret(bytes); }

void Secret::assign(std::string_view text) { assign(byte_span(text)); }

// The bytes may be a part of this very Secret: they are copied before the old block is wiped.
void Secret::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  const std::size_t new_size = size_ + bytes.size();
  if (new_size <= capacity_) {
    std::memmove(data_.get() + size_, bytes.data(), bytes.size());
  } else {
    grow(std::max(new_size, capacity_ * 2), bytes);
  }
  size_ = new_size;
}

void Secret::append(std::string_view text) { append(byte_span(text)); }

void Secret::resize(std::size_t size) {
  if (size > capacity_) grow(size, {});
  if (size > size_) {
    std::memset(data_.get() + size_, 0, size - size_);
  } else if (size < size_) {
    OPENSSL_cleanse(data_.get() + size, size_ - size);
  }
  size_ = size;
}

void Secret::clear() noexcept {
  if (data_) OPENSSL_cleanse(data_.get(), capacity_);
  data_.reset();
  size_ = 0;
  capacity_ = 0;
}

// Copies the contents, then extra (which may lie in the old block), into a new block of the given
// capacity, and wipes the old block before it is freed, so a growing secret leaves no copy behind
// in freed memory. The size is the caller's to set.
void Secret::grow(std::size_t capacity, std::span<const std::uint8_t> extra) {
  auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
  if (!extra.empty()) std::memcpy(bigger.get() + size_, extra.data(), extra.size());
  if (data_) OPENSSL_cleanse(data_.get(), capacity_);
  data_ = std::move(bigger);
  capacity_ = capacity;
}

bool operator==(const Secret& a, const Secret& b) noexcept {
  if (a.size_ != b.size_) return false;
  if (a.size_ == 0) return true;
  return CRYPTO_memcmp(a.data_.get(), b.data_.get(), a.size_) == 0;
}

void wipe(std::string& text) noexcept {
  // Growing to the capacity is within the reserved block, so it cannot throw or reallocate,
  // and makes every byte that ever held the text part of the range that is overwritten.
  text.resize(text.capacity());
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

void wipe(std::span<std::uint8_t> bytes) noexcept {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

}  // namespace kivo::base
