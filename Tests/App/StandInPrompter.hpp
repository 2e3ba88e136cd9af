// The keyring's password prompt, answered by the test: a stand-in of the
// system prompter (org.gnome.keyring.SystemPrompter) on the session bus,
// which gnome-keyring-daemon asks when an unlock needs the password.
//
// It speaks the prompter's side of the conversation: BeginPrompting is
// answered with a PromptReady carrying the prompter's half of the secret
// exchange; PerformPrompt with "yes" and the password answer() set, or
// "no" (a dismissed prompt) without one; StopPrompting with PromptDone. The
// password travels as the keyring expects it: Diffie-Hellman over the
// 1536-bit IKE group, the key made by HKDF-SHA256, AES-128-CBC with PKCS#7
// padding, all base64 in a "[sx-aes-1]" key file.
//
// prompts() counts the prompts shown (PerformPrompt calls), so a test can
// tell that a read raised none. hold() keeps the next prompts up, as a
// user who has not answered yet, until release() answers them. Calls are
// heard on a thread of its own (BusObjectThread.hpp): the test's main
// thread may be the one waiting for the unlock. Make it after the
// QApplication, on the bus gnome-keyring runs on, before anything asks
// for a prompt (else the real prompter is started).
#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "App/BusObjectThread.hpp"

namespace tw::testing {

class StandInPrompter final {
 public:
  explicit StandInPrompter(const QString& busAddress) : state_(std::make_shared<State>()) {
    state_->connection = QDBusConnection::connectToBus(busAddress, QStringLiteral("stand-in-prompter"));
    object_ = std::make_unique<BusObjectThread>(state_->connection, QStringLiteral("/org/gnome/keyring/Prompter"),
                                                QStringLiteral("org.gnome.keyring.SystemPrompter"), new Object(state_));
  }
  ~StandInPrompter() {
    object_.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("stand-in-prompter"));
  }
  StandInPrompter(const StandInPrompter&) = delete;
  StandInPrompter& operator=(const StandInPrompter&) = delete;

  bool registered() const { return object_->registered(); }
  int prompts() const { return state_->prompts.load(); }
  // What the next prompts answer: the password, or nothing (dismissed).
  void answer(std::optional<std::string> password) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->password = std::move(password);
  }
  void hold() {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->holding = true;
  }
  void release() {
    std::optional<QDBusMessage> kept;
    {
      std::lock_guard<std::mutex> guard(state_->lock);
      state_->holding = false;
      kept.swap(state_->kept);
    }
    if (kept) state_->connection.send(*kept);
  }

 private:
  // One side of the keyring's secret exchange.
  class Exchange final {
   public:
    Exchange() {
      prime_ = BN_get_rfc3526_prime_1536(nullptr);
      BIGNUM* base = BN_new();
      BN_set_word(base, 2);
      private_ = BN_new();
      do {
        BN_rand(private_, 1535, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
      } while (BN_is_zero(private_));
      public_ = BN_new();
      BN_CTX* context = BN_CTX_new();
      BN_mod_exp(public_, base, private_, prime_, context);
      BN_CTX_free(context);
      BN_free(base);
    }
    ~Exchange() {
      BN_free(prime_);
      BN_clear_free(private_);
      BN_free(public_);
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // Our half, with the secret when there is one.
    QString send(const std::optional<std::string>& secret) const {
      QString text = QStringLiteral("[sx-aes-1]\npublic=") + bytesOf(public_).toBase64() + QStringLiteral("\n");
      if (!secret || key_.isEmpty()) return text;
      QByteArray iv(16, '\0');
      RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), 16);
      QByteArray sealed(static_cast<int>(secret->size()) + 32, '\0');
      int written = 0;
      int last = 0;
      EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
      EVP_EncryptInit_ex(cipher, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key_.constData()),
                         reinterpret_cast<const unsigned char*>(iv.constData()));
      EVP_EncryptUpdate(cipher, reinterpret_cast<unsigned char*>(sealed.data()), &written,
                        reinterpret_cast<const unsigned char*>(secret->data()), static_cast<int>(secret->size()));
      EVP_EncryptFinal_ex(cipher, reinterpret_cast<unsigned char*>(sealed.data()) + written, &last);
      EVP_CIPHER_CTX_free(cipher);
      sealed.truncate(written + last);
      return text + QStringLiteral("secret=") + sealed.toBase64() + QStringLiteral("\niv=") + iv.toBase64() +
             QStringLiteral("\n");
    }

    // Takes the other side's half and makes the shared key.
    void receive(const QString& exchange) {
      for (const QString& line : exchange.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QStringLiteral("public="))) continue;
        const QByteArray peerBytes = QByteArray::fromBase64(line.mid(7).toLatin1());
        BIGNUM* peer = BN_bin2bn(reinterpret_cast<const unsigned char*>(peerBytes.constData()),
                                 static_cast<int>(peerBytes.size()), nullptr);
        BIGNUM* shared = BN_new();
        BN_CTX* context = BN_CTX_new();
        BN_mod_exp(shared, peer, private_, prime_, context);
        BN_CTX_free(context);
        const QByteArray ikm = bytesOf(shared);
        BN_free(peer);
        BN_clear_free(shared);
        key_ = QByteArray(16, '\0');
        size_t length = 16;
        EVP_PKEY_CTX* kdf = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
        EVP_PKEY_derive_init(kdf);
        EVP_PKEY_CTX_set_hkdf_md(kdf, EVP_sha256());
        EVP_PKEY_CTX_set1_hkdf_key(kdf, reinterpret_cast<const unsigned char*>(ikm.constData()),
                                   static_cast<int>(ikm.size()));
        EVP_PKEY_derive(kdf, reinterpret_cast<unsigned char*>(key_.data()), &length);
        EVP_PKEY_CTX_free(kdf);
      }
    }

   private:
    static QByteArray bytesOf(const BIGNUM* number) {
      QByteArray bytes(BN_num_bytes(number), '\0');
      BN_bn2bin(number, reinterpret_cast<unsigned char*>(bytes.data()));
      return bytes;
    }

    BIGNUM* prime_ = nullptr;
    BIGNUM* private_ = nullptr;
    BIGNUM* public_ = nullptr;
    QByteArray key_;
  };

  struct State {
    QDBusConnection connection{QString()};
    std::mutex lock;
    std::optional<std::string> password;  // guarded by lock
    bool holding = false;                 // guarded by lock
    std::optional<QDBusMessage> kept;     // guarded by lock: the answer held back
    std::atomic<int> prompts = 0;
    std::unique_ptr<Exchange> exchange;  // the prompt in progress; the object's thread only

    void callback(const QDBusMessage& call, const QDBusObjectPath& path, const QString& method,
                  const QList<QVariant>& arguments, bool answer = false) {
      QDBusMessage message = QDBusMessage::createMethodCall(
          call.service(), path.path(), QStringLiteral("org.gnome.keyring.internal.Prompter.Callback"), method);
      message.setArguments(arguments);
      {
        std::lock_guard<std::mutex> guard(lock);
        if (answer && holding) {
          kept = message;
          return;
        }
      }
      connection.send(message);
    }
  };

  class Object final : public QDBusVirtualObject {
   public:
    explicit Object(std::shared_ptr<State> state) : state_(std::move(state)) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
      if (message.type() != QDBusMessage::MethodCallMessage) return false;
      const QList<QVariant> arguments = message.arguments();
      if (arguments.isEmpty()) return false;
      const QDBusObjectPath path = qvariant_cast<QDBusObjectPath>(arguments[0]);
      State& state = *state_;
      state.connection.send(message.createReply());
      const QString member = message.member();
      if (member == QStringLiteral("BeginPrompting")) {
        state.exchange = std::make_unique<Exchange>();
        state.callback(message, path, QStringLiteral("PromptReady"),
                       {QString(), QVariantMap(), state.exchange->send(std::nullopt)});
      } else if (member == QStringLiteral("PerformPrompt") && arguments.size() >= 4 && state.exchange) {
        ++state.prompts;
        state.exchange->receive(arguments[3].toString());
        std::optional<std::string> password;
        {
          std::lock_guard<std::mutex> guard(state.lock);
          password = state.password;
        }
        state.callback(message, path, QStringLiteral("PromptReady"),
                       {password ? QStringLiteral("yes") : QStringLiteral("no"), QVariantMap(),
                        state.exchange->send(password)},
                       /*answer=*/true);
      } else if (member == QStringLiteral("StopPrompting")) {
        state.exchange.reset();
        state.callback(message, path, QStringLiteral("PromptDone"), {});
      }
      return true;
    }

   private:
    std::shared_ptr<State> state_;
  };

  std::shared_ptr<State> state_;
  std::unique_ptr<BusObjectThread> object_;
};

}  // namespace tw::testing
