#include "platform/password_hash.h"

#include <cerrno>
#include <cstring>
#include <crypt.h>
#include <memory>
#include <new>
#include <string>
#include <sys/random.h>

static_assert(kMaxPasswordLength + 1 == CRYPT_MAX_PASSPHRASE_SIZE);

namespace {

constexpr const char* kHashPrefix = "$y$";
constexpr size_t kSaltBytes = 16;

unsigned char FoldByte(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + ('a' - 'A'));
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 0x20);
  return c;
}

// A folded copy of secret text, wiped when it goes.
class FoldedSecret {
 public:
  explicit FoldedSecret(std::string_view text) : text_(text) {
    for (char& c : text_) c = static_cast<char>(FoldByte(static_cast<unsigned char>(c)));
  }
  ~FoldedSecret() { explicit_bzero(text_.data(), text_.size()); }
  FoldedSecret(const FoldedSecret&) = delete;
  FoldedSecret& operator=(const FoldedSecret&) = delete;

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Equal texts, in a time that depends only on their lengths.
bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  const size_t length = a.size() > b.size() ? a.size() : b.size();
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    difference = static_cast<unsigned char>(difference | (x ^ y));
  }
  return difference == 0;
}

bool IsHashable(std::string_view plain) {
  return plain.size() <= kMaxPasswordLength && plain.find('\0') == std::string_view::npos;
}

bool RandomBytes(unsigned char* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = getrandom(out + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// crypt_r's work area, wiped when it goes (it holds the password and the hash).
struct CryptArea {
  CryptArea() { std::memset(&data, 0, sizeof(data)); }
  ~CryptArea() { explicit_bzero(&data, sizeof(data)); }
  CryptArea(const CryptArea&) = delete;
  CryptArea& operator=(const CryptArea&) = delete;
  crypt_data data;
};

// The crypt text of phrase under setting, or "" when libcrypt refuses (its failure
// texts begin with '*').
std::string Crypt(const std::string& phrase, const std::string& setting) {
  const std::unique_ptr<CryptArea> area(new (std::nothrow) CryptArea);
  if (!area) return std::string();
  const char* out = crypt_r(phrase.c_str(), setting.c_str(), &area->data);
  if (out == nullptr || out[0] == '*') return std::string();
  return out;
}

}  // namespace

int IsPasswordHash(std::string_view stored) {
  if (stored.size() < 3 || stored[0] != '$') return 0;
  size_t i = 1;
  while (i < stored.size() &&
         ((stored[i] >= 'a' && stored[i] <= 'z') || (stored[i] >= '0' && stored[i] <= '9'))) {
    ++i;
  }
  return i > 1 && i < stored.size() && stored[i] == '$' ? 1 : 0;
}

int HashPassword(std::string_view plain, std::string* stored, unsigned long cost) {
  stored->clear();
  if (!IsHashable(plain) || cost > kMaxPasswordHashCost) return 0;
  unsigned char salt[kSaltBytes];
  if (!RandomBytes(salt, sizeof(salt))) return 0;
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  const char* made = crypt_gensalt_rn(kHashPrefix, cost, reinterpret_cast<const char*>(salt),
                                      static_cast<int>(sizeof(salt)), setting,
                                      static_cast<int>(sizeof(setting)));
  explicit_bzero(salt, sizeof(salt));
  if (made == nullptr) return 0;
  const FoldedSecret folded(plain);
  std::string hash = Crypt(folded.text(), setting);
  if (hash.empty()) return 0;
  *stored = std::move(hash);
  return 1;
}

int VerifyPassword(std::string_view stored, std::string_view plain) {
  if (IsPasswordHash(stored) == 0) {
    const FoldedSecret foldedStored(stored);
    const FoldedSecret foldedPlain(plain);
    return ConstantTimeEqual(foldedStored.text(), foldedPlain.text()) ? 1 : 0;
  }
  if (!IsHashable(plain) || stored.find('\0') != std::string_view::npos) return 0;
  const FoldedSecret folded(plain);
  const std::string hash = Crypt(folded.text(), std::string(stored));
  return !hash.empty() && ConstantTimeEqual(hash, stored) ? 1 : 0;
}
