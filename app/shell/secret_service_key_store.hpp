#pragma once
// The API key in the desktop keyring, through the freedesktop Secret Service (libsecret): one item of the schema
// "com.corvane.Quillmark" with the attribute kind = "api-key", in the default collection.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "app/settings/key_store.hpp"

namespace quillmark::app::shell {

/// How long the keyring may take: to be reached (the session bus and the service's answer to a ping), and to
/// answer a call once reached (an unlock prompt included).
struct SecretServiceLimits {
  std::chrono::milliseconds reach{3'000};
  std::chrono::milliseconds call{20'000};
};

/// The desktop keyring as a key store. libsecret's synchronous calls run on the calling thread with a main context
/// of their own, so any thread may call; the main thread only before the window is up, as each call may wait up to
/// the limits. No session bus is found at once (the address is looked up first; nothing is started to provide
/// one); a bus without the service answers at once; a service that does not answer is given up after the limits.
class SecretServiceKeyStore final : public KeyStore {
 public:
  explicit SecretServiceKeyStore(SecretServiceLimits limits = {});

  [[nodiscard]] Result<std::optional<std::string>, KeyStoreError> read_key() override;
  [[nodiscard]] Result<void, KeyStoreError> write_key(const std::string& key) override;
  [[nodiscard]] Result<void, KeyStoreError> clear_key() override;
  [[nodiscard]] std::string name() const override;

 private:
  SecretServiceLimits limits_;
  std::mutex calls_;  // one call at a time
};

}  // namespace quillmark::app::shell
