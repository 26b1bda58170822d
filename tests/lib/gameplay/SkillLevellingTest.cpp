// The levelling thread: passes on a clock the test moves, the main thread free to take the list
// while the thread waits for it, saved progress, and shutting down with work pending.
#include <gtest/gtest.h>

#include "GameplayTestSupport.h"
#include "lib/gameplay/Quelmar.Utils.Skills.h"
#include "lib/xml/Quelmar.Xml.Document.h"
#include "platform/Streams.h"
#include "platform/Threading.h"

using namespace gametest;

namespace {

class SkillLevellingTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    System = TComponent::CreateUnowned<TQuelmarSkillSystem>();
    Skill = System->AddGroup()->AddSkill();
  }
  void TearDown() override
  {
    System.reset();
    // Nothing of a levelling may stay queued for the main thread.
    EXPECT_EQ(TThread::QueueCount(), 0);
  }

  // Runs levelling passes that begin after this call, serving the main-thread queue meanwhile.
  void RunPasses()
  {
    TQuelmarSkillProcessThread* thread = System->Leveling();
    const uint64_t target = thread->Passes() + 2;
    ASSERT_TRUE(WaitUntil([&] {
      thread->Wake();
      TThread::ProcessQueue();
      return thread->Passes() >= target;
    }));
  }

  bool Started(const TQuelmarSkillProcess* AProcess)
  {
    auto list = System->Leveling()->LockProcesses();
    return AProcess->IsStarted();
  }

  TFakeClock Clock;
  std::unique_ptr<TQuelmarSkillSystem> System;
  TQuelmarSkill* Skill = nullptr;
};

} // namespace

TEST_F(SkillLevellingTest, AProcessStartsAtTheNextPassAndAppliesOnceItsTimeIsUp)
{
  TQuelmarSkillProcess* process = Skill->StartLevelingUp();
  ASSERT_NE(process, nullptr);
  RunPasses();
  EXPECT_TRUE(Started(process));
  EXPECT_EQ(process->StartTime(), static_cast<int64_t>(Clock.Milliseconds()));

  Clock.Advance(999);
  RunPasses();
  EXPECT_EQ(Skill->Level(), 0);
  EXPECT_EQ(System->Leveling()->Count(), 1);

  Clock.Advance(1);
  RunPasses();
  EXPECT_EQ(Skill->Level(), 1);
  EXPECT_EQ(Skill->Value(), 1.0f);
  EXPECT_EQ(System->Leveling()->Count(), 0);
}

TEST_F(SkillLevellingTest, TheMainThreadTakesTheListWhileTheThreadWaitsForIt)
{
  Skill->StartLevelingUp();
  RunPasses();
  Clock.Advance(1000);
  System->Leveling()->Wake();
  // The thread now waits for the main thread to apply the finished process.
  ASSERT_TRUE(WaitUntil([] { return TThread::QueueCount() > 0; }));

  // Meanwhile the list lock is free: the main thread adds a process and saves.
  EXPECT_TRUE(System->Leveling()->TryLockProcesses().has_value());
  TQuelmarSkill* other = System->Groups()->Items(0)->AddSkill();
  ASSERT_NE(other->StartLevelingUp(), nullptr);
  TStringStream saved;
  System->SaveToStream(saved);
  EXPECT_NE(saved.DataString().find("progress=\"1000\""), std::string::npos);
  EXPECT_EQ(Skill->Level(), 0);

  EXPECT_TRUE(TThread::ProcessQueue());
  EXPECT_EQ(Skill->Level(), 1);
  EXPECT_EQ(other->Level(), 0);
  EXPECT_EQ(System->Leveling()->Count(), 1);
}

TEST_F(SkillLevellingTest, SavedProgressContinuesAfterLoading)
{
  TQuelmarSkill* followUp = Skill->AddSkill();
  followUp->SetEnabled(false); // keeps the follow-up as the destination of a queued process
  TQuelmarSkillProcess* process = Skill->StartLevelingUp();
  ASSERT_EQ(process->Destination(), followUp);
  RunPasses();
  Clock.Advance(400);

  TStringStream saved;
  System->SaveToStream(saved);
  const std::string text = saved.DataString();
  EXPECT_NE(text.find("dest=\"" + GUIDToString(followUp->GUID()) + "\""), std::string::npos) << text;
  EXPECT_NE(text.find("progress=\"400\""), std::string::npos) << text;

  // Loaded into another system, the process (its destination a follow-up skill) runs on from 400.
  auto restored = TComponent::CreateUnowned<TQuelmarSkillSystem>();
  TStringStream input(text);
  restored->LoadFromStream(input);
  System.reset();
  TQuelmarSkill* skill = restored->Groups()->Items(0)->Skills()->Items(0);
  {
    auto list = restored->Leveling()->LockProcesses();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front()->Skill(), skill);
    EXPECT_EQ(list->front()->Destination(), skill->Skills()->Items(0));
    EXPECT_EQ(list->front()->Progress(), 400);
  }
  System = std::move(restored);
  Clock.Advance(599);
  RunPasses();
  EXPECT_EQ(skill->Level(), 0);
  Clock.Advance(1);
  RunPasses();
  EXPECT_EQ(skill->Level(), 1);
}

TEST_F(SkillLevellingTest, AProcessNotStartedSavesNoProgress)
{
  TQx_XmlDocument doc;
  TQx_XmlElement* root = ParseDocument(doc, "<processes/>");
  TQuelmarSkillProcess process(Skill, nullptr, 1000, 1, 2.0f);
  EXPECT_EQ(process.ToXml(root)->getAttributeRaw("progress"), "0");
  EXPECT_EQ(process.Progress(), 0);
  Clock.Advance(250);
  process.Start();
  Clock.Advance(250);
  EXPECT_EQ(process.ToXml(root)->getAttributeRaw("progress"), "250");

  // Read back with progress 0, a process runs its whole time from now.
  TQuelmarSkillProcess restored(nullptr, nullptr, 0, 0, 0.0f);
  restored.FromXml(System.get(), root->nodes()->First());
  EXPECT_TRUE(restored.IsStarted());
  EXPECT_EQ(restored.Skill(), Skill);
  EXPECT_EQ(restored.TotalTime(), 1000);
  EXPECT_EQ(restored.ToLevel(), 1);
  EXPECT_EQ(restored.NewValue(), 2.0f);
  EXPECT_FALSE(restored.IsElapsed());
  Clock.Advance(1000);
  EXPECT_TRUE(restored.IsElapsed());
}

TEST_F(SkillLevellingTest, ProcessesOfRemovedSkillsGoWithThem)
{
  TQuelmarSkillGroup* second = System->AddGroup();
  TQuelmarSkill* kept = second->AddSkill();
  Skill->StartLevelingUp();
  kept->StartLevelingUp();
  RunPasses();
  Clock.Advance(1000);
  std::unique_ptr<TQuelmarSkillGroup> removed = System->RemoveGroup(System->Groups()->Items(0));
  EXPECT_EQ(System->Leveling()->Count(), 1);
  removed.reset(); // freeing the skill leaves nothing behind that refers to it
  second->Skills()->Delete(0);
  EXPECT_EQ(System->Leveling()->Count(), 0);
  RunPasses();
}

TEST_F(SkillLevellingTest, ShutsDownCleanlyWithALevellingPending)
{
  for (int round = 0; round < 20; ++round) {
    SetUp();
    Skill->StartLevelingUp();
    Skill->AddSkill()->SetEnabled(false);
    Skill->StartLevelingUp();
    if (round % 2 == 0) {
      // Freed while the thread waits for the main thread to apply.
      RunPasses();
      Clock.Advance(1000);
      System->Leveling()->Wake();
      ASSERT_TRUE(WaitUntil([] { return TThread::QueueCount() > 0; }));
    }
    System.reset();
    EXPECT_EQ(TThread::QueueCount(), 0) << round;
  }
}

// Held (as the fuzz target holds it), a new system's levelling thread does not start: no pass runs
// until it is started, and the system goes as one whose thread never ran.
TEST_F(SkillLevellingTest, ASystemMadeWhileLevelingIsHeldStartsNoThreadUntilAsked)
{
  TQuelmarSkillSystem::HoldLevelingForTesting(true);
  auto held = TComponent::CreateUnowned<TQuelmarSkillSystem>();
  TQuelmarSkillSystem::HoldLevelingForTesting(false);
  TQuelmarSkillProcessThread* thread = held->Leveling();
  EXPECT_FALSE(thread->Started());
  TQuelmarSkillProcess* process = held->AddGroup()->AddSkill()->StartLevelingUp();
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(thread->Passes(), 0u);
  EXPECT_FALSE(process->IsStarted());
  thread->Start();
  ASSERT_TRUE(WaitUntil([&] {
    TThread::ProcessQueue();
    return thread->Passes() > 0;
  }));
  EXPECT_TRUE(System->Leveling()->Started());
}
