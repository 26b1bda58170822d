/*
 * Checks that a message manager calls the listeners of a message's class in the order they
 * subscribed, and that unsubscribing works at once, even from inside a listener. The listeners
 * capture a local log by reference, and each test compares that log with the expected calls after
 * its sends.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Messaging.h"

namespace {

class TPing : public TMessageBase {};
class TPong : public TMessage<std::string> {
public:
  using TMessage::TMessage;
};

} // namespace

TEST(MessageManager, ListenersHearTheirClassInOrderAndStopWhenUnsubscribed)
{
  TMessageManager manager;
  std::vector<std::string> log;
  const int32_t first = manager.SubscribeToMessage<TPing>([&](TObject*, const TMessageBase&) { log.push_back("a"); });
  manager.SubscribeToMessage<TPing>([&](TObject*, const TMessageBase&) { log.push_back("b"); });
  manager.SubscribeToMessage<TPong>([&](TObject*, const TMessageBase& AMessage) {
    // The cast relies on the manager calling this listener for TPong messages alone; a TPing here
    // would be read as the wrong type.
    log.push_back("pong " + static_cast<const TPong&>(AMessage).Value());
  });
  manager.SendMessage(nullptr, TPing());
  manager.SendMessage(nullptr, TPong("x"));
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "pong x"}));

  log.clear();
  manager.Unsubscribe<TPing>(first);
  manager.Unsubscribe<TPing>(first); // twice: nothing
  manager.Unsubscribe<TPong>(12345);
  manager.SendMessage(nullptr, TPing());
  EXPECT_EQ(log, (std::vector<std::string>{"b"}));
}

TEST(MessageManager, ChangesDuringADeliveryTakeEffectAtOnceForLaterListeners)
{
  TMessageManager manager;
  std::vector<std::string> log;
  // Declared before the first listener so that it can be captured by reference: the real id is
  // assigned after that listener is subscribed, and is read when the message is sent.
  int32_t second = 0;
  manager.SubscribeToMessage<TPing>([&](TObject*, const TMessageBase&) {
    log.push_back("first");
    // The second listener goes before its turn; a new one hears only the next message.
    manager.Unsubscribe<TPing>(second);
    manager.SubscribeToMessage<TPing>([&](TObject*, const TMessageBase&) { log.push_back("late"); });
  });
  second = manager.SubscribeToMessage<TPing>([&](TObject*, const TMessageBase&) { log.push_back("second"); });
  manager.SendMessage(nullptr, TPing());
  EXPECT_EQ(log, (std::vector<std::string>{"first"}));
}
