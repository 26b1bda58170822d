#include "platform/Messaging.h"

#include <algorithm>

TMessageManager& TMessageManager::DefaultManager()
{
  static TMessageManager manager;
  return manager;
}

int32_t TMessageManager::SubscribeToMessage(std::type_index AClass, TMessageListener AListener)
{
  std::lock_guard<std::mutex> lock(FLock);
  const int32_t id = FNextId++;
  FListeners[AClass].push_back(std::make_shared<TSubscription>(TSubscription{id, std::move(AListener)}));
  return id;
}

void TMessageManager::Unsubscribe(std::type_index AClass, int32_t AId)
{
  std::lock_guard<std::mutex> lock(FLock);
  auto it = FListeners.find(AClass);
  if (it == FListeners.end())
    return;
  TSubscriptions& list = it->second;
  auto found = std::find_if(list.begin(), list.end(), [AId](const auto& s) { return s->Id == AId; });
  if (found == list.end())
    return;
  // A delivery in progress holds the subscription too and checks the flag before each call.
  (*found)->Subscribed = false;
  list.erase(found);
}

void TMessageManager::SendMessage(TObject* ASender, const TMessageBase& AMessage)
{
  TSubscriptions listeners;
  {
    std::lock_guard<std::mutex> lock(FLock);
    auto it = FListeners.find(std::type_index(typeid(AMessage)));
    if (it == FListeners.end())
      return;
    listeners = it->second;
  }
  // Listeners run outside the lock, so that they may subscribe, unsubscribe and send.
  for (const auto& s : listeners) {
    bool subscribed;
    {
      std::lock_guard<std::mutex> lock(FLock);
      subscribed = s->Subscribed;
    }
    if (subscribed)
      s->Listener(ASender, AMessage);
  }
}
