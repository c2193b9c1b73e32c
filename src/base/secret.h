// Owned buffers for secrets (tokens, passwords, private keys, decrypted contents). Storage is
// overwritten with OPENSSL_cleanse before it is freed or given up for a larger block, and a
// moved-from Secret is left empty. A Secret is never copied implicitly; clone() copies on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kivo::base {

class Secret {
 public:
  Secret() noexcept = default;
  // size zero bytes.
  explicit Secret(std::size_t size);
  explicit Secret(std::span<const std::uint8_t> bytes);
  static Secret from(std::string_view text);

  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret();

  Secret clone() const;

  std::uint8_t* data() noexcept { return data_.get(); }
  const std::uint8_t* data() const noexcept { return data_.get(); }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::span<std::uint8_t> span() noexcept { return {data_.get(), size_}; }
  std::span<const std::uint8_t> span() const noexcept { return {data_.get(), size_}; }
  // The bytes as text; valid until the next change of the Secret.
  std::string_view view() const noexcept;

  void assign(std::span<const std::uint8_t> bytes);
  void assign(std::string_view text);
  void append(std::span<const std::uint8_t> bytes);
  void append(std::string_view text);
  // Growing adds zero bytes; shrinking wipes the bytes cut off.
  void resize(std::size_t size);
  // Wipes and frees the storage.
  void clear() noexcept;

  // Constant time in the contents (the lengths are not secret).
  friend bool operator==(const Secret& a, const Secret& b) noexcept;

 private:
  void grow(std::size_t capacity, std::span<const std::uint8_t> extra);

  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Overwrites the whole storage of text (its capacity included) and leaves it empty.
void wipe(std::string& text) noexcept;
// Overwrites the bytes.
void wipe(std::span<std::uint8_t> bytes) noexcept;

}  // namespace kivo::base
