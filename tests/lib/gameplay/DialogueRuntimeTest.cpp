// Playing a dialogue: the sequences of Start, StartItem, SelectItem, Skip, Pause and Stop with
// their notifications in order, display timers on a clock the test moves, and events.
#include <gtest/gtest.h>

#include "GameplayTestSupport.h"
#include "common/TestSupport.h"
#include "lib/gameplay/Quelmar.Utils.Dialogue.System.h"
#include "platform/Log.h"
#include "platform/Timers.h"

using namespace gametest;
using qvtest::MessageOf;

namespace {

// A host object events address: a caption to set and methods to call.
class THostLabel : public TObject {
public:
  std::string Caption;
  std::vector<std::string> Calls;
  void SetCaption(std::string AValue) { Caption = std::move(AValue); }
  // Records each call as property=value, for example "colour=7", so a test sees both the arguments
  // and their order.
  void Greet(std::string AProperty, int32_t AValue) { Calls.push_back(AProperty + "=" + std::to_string(AValue)); }
  // Throws so that a test can check that a failing host method ends up in the log and does not
  // break off the run.
  void Fail(std::string, int32_t) { throw EConvertError("no luck"); }
};

// Formats a list as [yes,no]. The text begins with one bracket, so a size above 1 means that a
// name has already been added and a comma is due; an empty list gives [].
std::string Names(const TQuelmarDialogueItems& AItems)
{
  std::string text = "[";
  for (const TQuelmarDialogueItem* item : AItems)
    text += (text.size() > 1 ? "," : "") + item->Ident();
  return text + "]";
}

// Gives "nil" for a null object, the identifier for dialogue items and events, and the class name
// for others, such as THostLabel. The null test comes first because the last step calls a method
// on the object.
std::string NameOf(const TObject* AObject)
{
  if (!AObject)
    return "nil";
  if (const auto* item = dynamic_cast<const TQuelmarDialogueCustomItem*>(AObject))
    return item->Ident();
  return AObject->ClassName();
}

// Turns each notification of the system into one line of Log, so a test compares whole sequences
// and notices a missing, extra or misplaced call. The handlers capture this fixture, which
// therefore has to outlive the system.
class DialogueRuntimeTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    // The run time reaches host members by name, so the label's property and methods are
    // registered before a test fires events at them.
    LabelType.AddProperty("Caption", &THostLabel::SetCaption)
        .AddMethod("Greet", &THostLabel::Greet)
        .AddMethod("Fail", &THostLabel::Fail);
    RegisterRttiType(LabelType);
    Dialogue = static_cast<TQuelmarDialogue*>(System->Dialogues()->Add());
    Dialogue->SetIdent("d");
    System->OnStartDialogue = [this](TQuelmarDialogue* d, const TQuelmarDialogueItems& items) {
      Log.push_back("start " + d->Ident() + " " + Names(items));
    };
    System->OnStopDialogue = [this](TQuelmarDialogue* d) { Log.push_back("stop " + d->Ident()); };
    System->OnPauseDialogue = [this](TQuelmarDialogue* d) { Log.push_back("pause " + d->Ident()); };
    System->OnSkippedDialogue = [this](TQuelmarDialogue*, TQuelmarDialogueItem* from, TQuelmarDialogueItem* to) {
      Log.push_back("skipped " + NameOf(from) + " " + NameOf(to));
    };
    System->OnSkipAvailability = [this](TQuelmarDialogue*, TQuelmarDialogueItem* item, bool available) {
      Log.push_back("skippable " + NameOf(item) + " " + (available ? "yes" : "no"));
    };
    System->OnBeginDialogueItem = [this](TQuelmarDialogueItem* item, const TQuelmarDialogueItems& items) {
      Log.push_back("begin " + item->Ident() + " " + Names(items));
    };
    System->OnEndDialogueItem = [this](TQuelmarDialogueItem* item) { Log.push_back("end " + item->Ident()); };
    System->OnBeginItemTimeout = [this](TQuelmarDialogueItem* item, int32_t time) {
      Log.push_back("timer " + item->Ident() + " " + std::to_string(time));
    };
    System->OnEndItemTimeout = [this](TQuelmarDialogueItem* item) { Log.push_back("timeout " + item->Ident()); };
    System->OnBeginDialogueItemEvent = [this](TQuelmarDialogueItemEvent* event, TObject* scope, bool& handled) {
      Log.push_back("event " + event->Ident() + " " + NameOf(scope));
      // False by default, which lets the run time carry out the event; a test sets Handle to claim
      // the event for the host.
      handled = Handle;
    };
    System->OnEndDialogueItemEvent = [this](TQuelmarDialogueItemEvent* event, TObject* scope) {
      Log.push_back("event end " + event->Ident() + " " + NameOf(scope));
    };
  }
  void TearDown() override
  {
    // The system goes first, taking its items and their timers with it. A timer still counted at
    // the end was left running by the code under test.
    System.reset();
    UnRegisterRttiType(LabelType);
    EXPECT_EQ(TTimer::RunningTimers(), 0);
  }

  // With the default time of 0 an item gets no timer, so no "timer" line appears when it begins.
  TQuelmarDialogueItem* Add(TQuelmarDialogueParentItem* AParent, const std::string& AId, TQuelmarDialogueItemKind AKind,
                            int32_t ATime = 0)
  {
    auto* item = static_cast<TQuelmarDialogueItem*>(AParent->Items()->Add());
    item->SetIdent(AId);
    item->SetKind(AKind);
    item->SetDisplayTime(ATime);
    return item;
  }
  TQuelmarDialogueItemEvent* AddEvent(TQuelmarDialogueItem* AItem, const std::string& AId, TQuelmarDialogueEventKind AKind,
                                      TQuelmarDialogueEventTrigger ATrigger = TQuelmarDialogueEventTrigger::OnBegin)
  {
    auto* event = static_cast<TQuelmarDialogueItemEvent*>(AItem->Events()->Add());
    event->SetIdent(AId);
    event->SetKind(AKind);
    event->SetTrigger(ATrigger);
    return event;
  }
  // Moves the clock and fires the timers that are due.
  void Elapse(int64_t AMilliseconds)
  {
    Clock.Advance(AMilliseconds);
    TTimer::ProcessTimers();
  }
  // Returns the lines and empties the log in one step, so the next check sees just what happened
  // since. Some tests call it merely to discard the lines of their preparation.
  std::vector<std::string> TakeLog() { return std::exchange(Log, {}); }

  TFakeClock Clock;
  TQuelmarRttiType LabelType = TQuelmarRttiType::Of<THostLabel>("THostLabel");
  std::unique_ptr<TQuelmarDialogueSystem> System = TComponent::CreateUnowned<TQuelmarDialogueSystem>();
  // Belongs to System and is set in SetUp; it dangles after TearDown resets the system.
  TQuelmarDialogue* Dialogue = nullptr;
  std::vector<std::string> Log;
  bool Handle = false;
};

using TLog = std::vector<std::string>;
using K = TQuelmarDialogueItemKind;

} // namespace

TEST_F(DialogueRuntimeTest, StartingADialogueWithoutItemsDoesNothing)
{
  Dialogue->Start();
  EXPECT_FALSE(Dialogue->Started());
  EXPECT_TRUE(Log.empty());
  // Stopping a dialogue that is not started sends no stop notification.
  Dialogue->Stop();
  EXPECT_TRUE(Log.empty());
}

TEST_F(DialogueRuntimeTest, AQuestionItsAnswersAndAFlowLineToTheEnd)
{
  // The tree is q with the answers yes and no, then yes > f1, and f1 with the children f2 and f3.
  // The times of 2000 and 1000 ms drive the second half of the test.
  TQuelmarDialogueItem* q = Add(Dialogue, "q", K::Question);
  TQuelmarDialogueItem* yes = Add(q, "yes", K::Answer);
  TQuelmarDialogueItem* no = Add(q, "no", K::Answer);
  TQuelmarDialogueItem* f1 = Add(yes, "f1", K::Flow, 2000);
  Add(f1, "f2", K::Flow, 1000);
  Add(f1, "f3", K::Flow);
  Add(Dialogue, "off", K::Flow)->SetEnabled(false);

  // Start announces the items that can be chosen and picks none, so there is no current item until
  // StartItem. The disabled item is absent from the announced list.
  Dialogue->Start();
  EXPECT_TRUE(Dialogue->Started());
  EXPECT_EQ(Dialogue->CurrentItem(), nullptr);
  Dialogue->StartItem(q);
  EXPECT_EQ(TakeLog(), (TLog{"start d [q]", "begin q [yes,no]", "skippable q no"}));
  Dialogue->StartItem(q); // the current item: nothing
  Dialogue->SelectItem(q); // not an answer: nothing
  EXPECT_TRUE(Log.empty());

  // Selecting an answer ends the question and starts the answer's first child, which makes f1 and
  // not yes the current item.
  Dialogue->SelectItem(yes);
  EXPECT_EQ(TakeLog(), (TLog{"end q", "begin f1 [f2,f3]", "timer f1 2000", "skippable f1 yes"}));
  EXPECT_EQ(Dialogue->CurrentItem(), f1);
  EXPECT_FALSE(yes->Started()); // an answer is never started by selecting it
  EXPECT_FALSE(no->Started());

  // The Flow item's timer starts its first child about 2 s later.
  Elapse(1999);
  // One millisecond short of 2000, so nothing may happen yet. Both children were offered when f1
  // began, and the timer takes the first.
  EXPECT_TRUE(Log.empty());
  Elapse(1);
  EXPECT_EQ(TakeLog(), (TLog{"timeout f1", "end f1", "begin f2 []", "timer f2 1000", "skippable f2 yes"}));
  // A Flow item without children ends the dialogue when its time is up.
  Elapse(1000);
  EXPECT_EQ(TakeLog(), (TLog{"timeout f2", "end f2", "stop d"}));
  EXPECT_FALSE(Dialogue->Started());
  EXPECT_EQ(Dialogue->CurrentItem(), nullptr);
  // Stopping must leave no timer behind that could fire later.
  Elapse(100000);
  EXPECT_TRUE(Log.empty());
}

TEST_F(DialogueRuntimeTest, StartItemChecksItsItem)
{
  TQuelmarDialogueItem* a = Add(Dialogue, "a", K::Flow);
  TQuelmarDialogueItem* ref = Add(a, "ref", K::Reference);
  // No item has this identifier yet, which makes the reference fail at first and work once a2 is
  // added below.
  ref->SetReference("a2");
  auto* other = static_cast<TQuelmarDialogue*>(System->Dialogues()->Add());
  TQuelmarDialogueItem* foreign = Add(other, "x", K::Flow);
  EXPECT_EQ(MessageOf<Exception>([&] { Dialogue->StartItem(nullptr); }), "invalid dialogue item - empty");
  EXPECT_EQ(MessageOf<Exception>([&] { Dialogue->StartItem(foreign); }),
            "invalid dialogue item - not belonging to this dialogue");
  EXPECT_EQ(MessageOf<Exception>([&] { Dialogue->StartItem(ref); }), "invalid dialogue item - reference not found");
  // All three refusals come before any notification, so a rejected item leaves no trace in the
  // log.
  EXPECT_TRUE(Log.empty());

  // A Reference item stands for its target and is never started itself.
  TQuelmarDialogueItem* target = Add(Dialogue, "a2", K::Question);
  Dialogue->StartItem(ref);
  EXPECT_EQ(Dialogue->CurrentItem(), target);
  EXPECT_FALSE(ref->Started());
  // The dialogue itself was not started, and there is no "start d" line: StartItem works without
  // Start.
  EXPECT_EQ(TakeLog(), (TLog{"begin a2 []", "skippable a2 no"}));

  // Not started, the dialogue keeps the previous item running beside the new one.
  Dialogue->StartItem(a);
  EXPECT_TRUE(target->Started());
  EXPECT_TRUE(a->Started());
  // The current item stopped and started again is still current: nothing happens.
  a->Stop(false);
  TakeLog();
  Dialogue->StartItem(a);
  EXPECT_FALSE(a->Started());
  EXPECT_TRUE(Log.empty());
}

TEST_F(DialogueRuntimeTest, TimersOfQuestionsAndReferences)
{
  TQuelmarDialogueItem* q = Add(Dialogue, "q", K::Question, 500);
  Add(q, "a", K::Answer);
  TQuelmarDialogueItem* ref = Add(Dialogue, "ref", K::Reference, 300);
  ref->SetReference("gone");
  Dialogue->Start();
  Dialogue->StartItem(q);
  TakeLog();
  Elapse(500);
  // A question that runs out of time just ends. Its answer is not started, unlike the first child
  // of a Flow item.
  EXPECT_EQ(TakeLog(), (TLog{"timeout q", "end q"}));
  EXPECT_EQ(Dialogue->CurrentItem(), q); // stopped, but still the current item

  // A Reference item's timer whose reference is missing does nothing.
  ref->Start();
  TakeLog();
  Elapse(300);
  // There is no "end ref" line: the item is still started after its time is up. It has to be
  // stopped before Start arms the timer again.
  EXPECT_EQ(TakeLog(), (TLog{"timeout ref"}));
  // Found, the target starts through StartItem; the current item q, stopped already, is not
  // stopped again.
  Add(Dialogue, "t", K::Question);
  ref->SetReference("t");
  ref->Start(); // still started: nothing
  ref->Stop(false);
  ref->Start();
  TakeLog();
  Elapse(300);
  EXPECT_EQ(TakeLog(), (TLog{"timeout ref", "begin t []", "skippable t no"}));
  // A reference to the current item starts nothing: it is current already.
  ref->SetReference("t");
  ref->Stop(false);
  ref->Start();
  TakeLog();
  Elapse(300);
  EXPECT_EQ(TakeLog(), (TLog{"timeout ref"}));
}

TEST_F(DialogueRuntimeTest, SkipPassesOverFlowItemsWithoutStartingThem)
{
  TQuelmarDialogueItem* f1 = Add(Dialogue, "f1", K::Flow, 1000);
  TQuelmarDialogueItem* f2 = Add(f1, "f2", K::Flow, 1000);
  TQuelmarDialogueItem* q = Add(f2, "q", K::Question);
  // Its event lines show whether f2 was really started or merely passed.
  AddEvent(f2, "f2event", TQuelmarDialogueEventKind::Text);
  Dialogue->Start();
  Dialogue->StartItem(f1);
  TakeLog();

  Dialogue->Skip(false);
  // With false the skip runs through f2 to the first item that is no Flow item. Neither f2 nor its
  // event appears, and "skipped" follows after the new item has begun.
  EXPECT_EQ(TakeLog(), (TLog{"end f1", "begin q []", "skippable q no", "skipped f1 q"}));
  EXPECT_EQ(Dialogue->CurrentItem(), q);
  Dialogue->Skip(false); // the current item is no Flow item: nothing
  EXPECT_TRUE(Log.empty());

  Dialogue->StartItem(f1);
  TakeLog();
  // With true the skip goes one item on, so it stops at f2 although that is a Flow item as well,
  // and f2 starts normally with timer and event.
  Dialogue->Skip(true);
  EXPECT_EQ(TakeLog(), (TLog{"end f1", "begin f2 [q]", "timer f2 1000", "event f2event f2event", "skippable f2 yes",
                             "skipped f1 f2"}));
  // Past the last Flow item without children the dialogue stops.
  f2->Items()->Clear();
  Dialogue->Skip(true);
  EXPECT_EQ(TakeLog(), (TLog{"event end f2event nil", "end f2", "stop d", "skipped f2 nil"}));
}

TEST_F(DialogueRuntimeTest, PauseTwiceRestoresTheRunningTimersWithTheirFullInterval)
{
  // The question runs 1000 ms and one answer 400 ms, so two timers are active together.
  TQuelmarDialogueItem* q = Add(Dialogue, "q", K::Question, 1000);
  TQuelmarDialogueItem* a1 = Add(q, "a1", K::Answer, 400);
  Add(q, "a2", K::Answer);
  Dialogue->Pause(); // not started: nothing
  EXPECT_FALSE(Dialogue->Paused());
  Dialogue->Start();
  Dialogue->Pause(); // no current item: nothing to stop
  EXPECT_TRUE(Dialogue->Paused());
  // Pause is a toggle. This second call resumes, so the dialogue is running again before the
  // question starts.
  Dialogue->Pause();
  Dialogue->StartItem(q);
  // Started directly, because SelectItem would end the question and its timer.
  a1->Start();
  TakeLog();

  Elapse(300);
  Dialogue->Pause();
  EXPECT_EQ(TakeLog(), (TLog{"pause d"}));
  // The nested answer is listed before its parent question.
  EXPECT_EQ(Dialogue->PausedItems(), (TQuelmarDialogueItems{a1, q}));
  EXPECT_FALSE(q->ExecTimer().Enabled());
  Elapse(10000);
  EXPECT_TRUE(Log.empty());
  Dialogue->Pause(); // resumes silently
  EXPECT_FALSE(Dialogue->Paused());
  EXPECT_TRUE(Dialogue->PausedItems().empty());
  EXPECT_TRUE(Log.empty());
  // The 300 ms before the pause do not count: the answer's 400 ms begin anew, so it is silent
  // after 399 and fires after 400, not after the remaining 100.
  Elapse(399);
  EXPECT_TRUE(Log.empty());
  Elapse(1);
  // An answer whose time is up is merely reported; it is neither ended nor selected.
  EXPECT_EQ(TakeLog(), (TLog{"timeout a1"}));
  // 399 + 1 + 600 makes the question's full 1000 ms since the resume.
  Elapse(600);
  EXPECT_EQ(TakeLog(), (TLog{"timeout q", "end q"}));
}

TEST_F(DialogueRuntimeTest, AnAnswerWithoutChildrenEndsTheDialogue)
{
  TQuelmarDialogueItem* q = Add(Dialogue, "q", K::Question);
  TQuelmarDialogueItem* a = Add(q, "a", K::Answer);
  Dialogue->Start();
  Dialogue->StartItem(q);
  a->Start(); // a started answer is stopped when one is chosen
  TakeLog();
  Dialogue->SelectItem(a);
  // The chosen answer ends before its question, and with no child to go on to, the dialogue stops.
  EXPECT_EQ(TakeLog(), (TLog{"end a", "end q", "stop d"}));
  EXPECT_FALSE(q->Started());
}

TEST_F(DialogueRuntimeTest, EventsActFromTheirIterationsOnAndTheHostMayHandleThem)
{
  TQuelmarDialogueItem* a = Add(Dialogue, "a", K::None);
  Add(Dialogue, "b", K::None);
  TQuelmarDialogueItemEvent* jump = AddEvent(a, "jump", TQuelmarDialogueEventKind::Redirect);
  // The data of a redirect names the item to go to, found by its identifier.
  jump->Data().AddOrSetValue("en-us", "b");
  // The event is reported at each trigger but acts from the third one on, so the first two rounds
  // stay at a.
  jump->SetIterations(3);
  AddEvent(a, "bye", TQuelmarDialogueEventKind::Text, TQuelmarDialogueEventTrigger::OnEnd);
  AddEvent(a, "off", TQuelmarDialogueEventKind::Text)->SetEnabled(false);
  AddEvent(a, "never", TQuelmarDialogueEventKind::Text, TQuelmarDialogueEventTrigger::Undefined);
  Dialogue->Start();
  for (int round = 1; round <= 2; ++round) {
    Dialogue->StartItem(a);
    EXPECT_EQ(Dialogue->CurrentItem(), a) << round;
    a->Stop(false);
    // Stopping the dialogue clears the current item. Without that the next StartItem(a) would find
    // a already current and do nothing.
    Dialogue->Stop();
    Dialogue->Start();
  }
  // The count belongs to the event and survives stopping and restarting the dialogue.
  EXPECT_EQ(jump->IterationCount(), 2);
  TakeLog();
  // The third trigger acts: the redirect starts b, which stops a; both StartItem calls report the
  // current item, b.
  Dialogue->StartItem(a);
  // The redirect runs inside the first StartItem. Ending a fires its OnEnd event first, then
  // reports the end of its enabled events, then of the item. The event with the undefined trigger
  // shows up just in that closing list, and the disabled one not at all.
  EXPECT_EQ(TakeLog(), (TLog{"begin a []", "event jump jump", "event bye bye", "event end jump nil", "event end bye nil",
                             "event end never nil", "end a", "begin b []", "skippable b no", "skippable b no"}));
  EXPECT_EQ(Dialogue->CurrentItem(), Dialogue->FindItem("b"));

  // A handler that marks the event handled stops the run time from acting.
  Handle = true;
  Dialogue->StartItem(a);
  // The redirect is past its third trigger and would act, but the handler claimed it, so a stays
  // current.
  EXPECT_EQ(TakeLog(), (TLog{"end b", "begin a []", "event jump jump", "skippable a no"}));
  EXPECT_TRUE(a->Started());
  // The count goes up even when the host handles the event.
  EXPECT_EQ(jump->IterationCount(), 4);
  a->Stop(false);
  EXPECT_EQ(TakeLog(), (TLog{"event bye bye", "event end jump nil", "event end bye nil", "event end never nil", "end a"}));
}

TEST_F(DialogueRuntimeTest, PropertyAndMethodEventsReachTheirScopes)
{
  // Two targets reached in different ways: the label as the item's UI element, the door as a
  // variable of the system.
  THostLabel label, door;
  System->AddVariable("door", &door);
  TQuelmarDialogueItem* item = Add(Dialogue, "i", K::None);
  item->SetUIElement(&label);
  TQuelmarDialogueItem* other = Add(Dialogue, "other", K::None);

  TQuelmarDialogueItemEvent* caption = AddEvent(item, "caption", TQuelmarDialogueEventKind::ObjProperty);
  // Scope words ignore case, so this finds the UI element.
  caption->SetScope("Ui");
  caption->AddParameter("Caption", TValue::FromString("Hello"));
  // The first parameter names the property to set. This second one must change nothing and cause
  // no log line.
  caption->AddParameter("Ignored", TValue::FromString("second"));
  TQuelmarDialogueItemEvent* self = AddEvent(item, "self", TQuelmarDialogueEventKind::ObjProperty);
  // The event addresses itself and changes its own scope. The log still shows "self", because the
  // scope was resolved before the change.
  self->SetScope("SELF");
  self->AddParameter("scope", TValue::FromString("other")); // names ignore case, as the platform's do
  TQuelmarDialogueItemEvent* onItem = AddEvent(item, "item", TQuelmarDialogueEventKind::ObjProperty);
  // Neither a scope word nor a variable, so this is taken as the identifier of an item.
  onItem->SetScope("other");
  onItem->AddParameter("Enabled", TValue::FromBoolean(false));
  TQuelmarDialogueItemEvent* greet = AddEvent(item, "greet", TQuelmarDialogueEventKind::Method);
  greet->SetScope("door");
  // Registered as "Greet"; the lower case must still find it.
  greet->Data().AddOrSetValue("*", "greet");
  greet->AddParameter("property", TValue::FromString("colour"));
  greet->AddParameter("value", TValue::FromInteger(7));
  TQuelmarDialogueItemEvent* lacking = AddEvent(item, "lacking", TQuelmarDialogueEventKind::Method);
  lacking->SetScope("door");
  lacking->Data().AddOrSetValue("*", "Greet");
  // One parameter for a method that takes two: the call is left out, with no entry in the door's
  // calls and no line in the log.
  lacking->AddParameter("property", TValue::FromString("size"));
  TQuelmarDialogueItemEvent* failing = AddEvent(item, "failing", TQuelmarDialogueEventKind::Method);
  failing->SetScope("door");
  failing->Data().AddOrSetValue("*", "Fail");
  failing->AddParameter("property", TValue::FromString("x"));
  failing->AddParameter("value", TValue::FromInteger(1));
  TQuelmarDialogueItemEvent* badValue = AddEvent(item, "bad", TQuelmarDialogueEventKind::ObjProperty);
  badValue->SetScope("ui");
  // An integer for a text property. The failed cast is logged, and the caption keeps the "Hello"
  // set by the first event.
  badValue->AddParameter("Caption", TValue::FromInteger(5));
  TQuelmarDialogueItemEvent* nowhere = AddEvent(item, "nowhere", TQuelmarDialogueEventKind::ObjProperty);
  // Nothing has this name, so the event is reported with a nil scope and has no effect.
  nowhere->SetScope("no such thing");
  nowhere->AddParameter("Caption", TValue::FromString("lost"));

  // Has to exist before the item starts in order to catch the failures its events log.
  TLogCapture lines;
  item->Start();
  EXPECT_EQ(label.Caption, "Hello");
  EXPECT_EQ(self->Scope(), "other");
  EXPECT_FALSE(other->Enabled());
  EXPECT_EQ(door.Calls, (std::vector<std::string>{"colour=7"})); // the arguments in parameter order
  EXPECT_EQ(lines.Lines(),
            (std::vector<std::string>{"failure in event.execute(method) on calling method: \"Fail\" - no luck",
                                      "failure in event.execute(method) on setting property: \"Caption\" - Invalid "
                                      "class typecast"}));
  // The events are reported in the order they were added, and a failing one does not keep the
  // later ones from running. Started directly, the item brings no "skippable" line.
  EXPECT_EQ(TakeLog(), (TLog{"begin i []", "event caption THostLabel", "event self self", "event item other",
                             "event greet THostLabel", "event lacking THostLabel", "event failing THostLabel",
                             "event bad THostLabel", "event nowhere nil"}));
}

TEST_F(DialogueRuntimeTest, FreedItemsLeaveNoTraceInTheRunTime)
{
  TQuelmarDialogueItem* q = Add(Dialogue, "q", K::Question, 1000);
  TQuelmarDialogueItem* a = Add(q, "a", K::Answer, 1000);
  Dialogue->Start();
  Dialogue->StartItem(q);
  a->Start();
  Dialogue->Pause();
  EXPECT_EQ(Dialogue->PausedItems().size(), 2u);
  // Frees the question and its nested answer while both are paused. The dialogue has to drop them
  // from the current item and from the paused list, or it would keep pointers to freed objects.
  Dialogue->Items()->Delete(0);
  EXPECT_EQ(Dialogue->CurrentItem(), nullptr);
  EXPECT_TRUE(Dialogue->PausedItems().empty());
  // Resumes with an empty list, so no timer comes back. The log ends at "pause d", which also
  // shows that freeing a started item sends no "end" line.
  Dialogue->Pause();
  Elapse(5000);
  EXPECT_EQ(TakeLog(), (TLog{"start d [q]", "begin q [a]", "timer q 1000", "skippable q no", "begin a []",
                             "timer a 1000", "pause d"}));
}
