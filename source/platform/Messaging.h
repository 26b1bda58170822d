#pragma once
// The message manager of the run-time library: objects subscribe to a class of messages and hear
// every message of exactly that class that anybody sends, in the order they subscribed.
//
// A listener that unsubscribes (itself or another) while a message is being delivered is not
// called afterwards; one that subscribes during a delivery hears only later messages. Delivery
// runs on the sender's thread; subscribing and unsubscribing are safe from any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/ClassRegistry.h"

class TMessageBase {
public:
  virtual ~TMessageBase() = default;
};

// A message carrying one value.
template <class T>
class TMessage : public TMessageBase {
public:
  explicit TMessage(T AValue) : FValue(std::move(AValue)) {}
  const T& Value() const { return FValue; }

private:
  T FValue;
};

class TMessageManager {
public:
  using TMessageListener = std::function<void(TObject* ASender, const TMessageBase& AMessage)>;

  TMessageManager() = default;
  TMessageManager(const TMessageManager&) = delete;
  TMessageManager& operator=(const TMessageManager&) = delete;

  // The process's manager.
  static TMessageManager& DefaultManager();

  // Subscribes AListener to the messages of exactly the class M; the id unsubscribes it.
  template <class M>
  int32_t SubscribeToMessage(TMessageListener AListener)
  {
    static_assert(std::is_base_of_v<TMessageBase, M>, "messages derive from TMessageBase");
    return SubscribeToMessage(std::type_index(typeid(M)), std::move(AListener));
  }
  int32_t SubscribeToMessage(std::type_index AClass, TMessageListener AListener);
  // Nothing happens for an id that is not subscribed to that class.
  template <class M>
  void Unsubscribe(int32_t AId)
  {
    Unsubscribe(std::type_index(typeid(M)), AId);
  }
  void Unsubscribe(std::type_index AClass, int32_t AId);

  // Delivers AMessage to the listeners of its class.
  void SendMessage(TObject* ASender, const TMessageBase& AMessage);

private:
  struct TSubscription {
    int32_t Id;
    TMessageListener Listener;
    bool Subscribed = true;
  };
  using TSubscriptions = std::vector<std::shared_ptr<TSubscription>>;

  std::mutex FLock;
  std::unordered_map<std::type_index, TSubscriptions> FListeners;
  int32_t FNextId = 1;
};
