/*
 * Checks how sessions are named, started and stopped, and how a session manages the databases
 * opened through it. The session list creates and finds the default session, and it needs a
 * running engine, which the fixture provides. Databases join a session either as components made
 * by the caller or automatically when an unknown name is opened, and the two kinds part ways when
 * the session ends or an open fails.
 */
#include "engine/components/session.h"

#include <gtest/gtest.h>

#include "engine/components/database.h"
#include "engine/components/session_list.h"
#include "tests/support/engine_fixture.h"

namespace mvr {
namespace {

using testing::MessageOf;
using testing::NativeCodeOf;

class SessionTest : public testing::EngineTest {};

// Uses no fixture, because here the engine must not be running.
TEST(SessionNoEngineTest, SessionsNeedTheEngine) {
  EXPECT_EQ(NativeCodeOf([] { TMVRSessionList::Instance(); }), 20007);
  EXPECT_EQ(NativeCodeOf([] { TMVRSession session(nullptr); }), 20007);
}

TEST_F(SessionTest, EmptyNameFindsTheDefaultSession) {
  TMVRSessionList& list = TMVRSessionList::Instance();
  TMVRSession* session = list.FindSession("");
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->SessionName(), "Default");
  EXPECT_TRUE(session->IsDefault());
  EXPECT_EQ(list.FindSession("DEFAULT"), session);
  EXPECT_EQ(list.FindSession("other"), nullptr);
  // FindSession answers an unknown name with null, while OpenSession raises an error.
  EXPECT_EQ(NativeCodeOf([&] { list.OpenSession("other"); }), 20002);
  EXPECT_EQ(MessageOf([&] { list.OpenSession("other"); }),
            "Invalid session name 'other' - Native error: 20002");
}

TEST_F(SessionTest, NamesAreUniqueIgnoringCase) {
  TMVRSession second(nullptr);
  second.SetName("Session1");
  EXPECT_FALSE(second.IsDefault());
  // The default session already holds this name in another case. The prefix is the component's
  // name, not its session name.
  EXPECT_EQ(MessageOf([&] { second.SetSessionName("default"); }),
            "Session1: Duplicate session name 'default'");
  second.SetSessionName("Mine");
  EXPECT_EQ(TMVRSessionList::Instance().FindSession("mine"), &second);
}

TEST_F(SessionTest, ActivationChecksTheNameAndStartsTheDefaultFirst) {
  TMVRSession second(nullptr);
  second.SetName("Session1");
  int startups = 0;
  second.OnStartup = [&](TMVRSession&) { ++startups; };
  EXPECT_EQ(MessageOf([&] { second.SetActive(true); }), "Session1: Session name missing");
  second.SetSessionName("Mine");
  second.SetActive(true);
  // Both activations count, the failed one included, because the handler runs before the name is
  // checked.
  EXPECT_EQ(startups, 2);
  EXPECT_TRUE(TMVRSessionList::Instance().DefaultSession()->Active());
  EXPECT_EQ(MessageOf([&] { second.SetSessionName("x"); }),
            "Session1: Cannot perform this operation on an active session");
}

TEST_F(SessionTest, DeactivationClosesComponentsAndDestroysAutoCreatedOnes) {
  std::string file = MakeDatabase("a.db", "pw");
  TMVRSession* session = TMVRSessionList::Instance().DefaultSession();
  TMVRDatabase own(nullptr);
  own.SetDatabaseName("own");
  own.SetDatabaseFileName(file);
  own.SetPassword("pw");
  own.Open();
  // No component has this name, so the session creates one and holds it once. The reference is not
  // used after the deactivation below, which destroys the component.
  TMVRDatabase& automatic = session->OpenDatabase("MEMORY", nullptr);
  EXPECT_TRUE(automatic.AutoCreated());
  EXPECT_EQ(automatic.RefCount(), 1);
  std::vector<TMVRDatabaseEvent> events;
  // Set after both databases are open, so the list records only what the deactivation does.
  session->DatabaseNotification = [&](TMVRDatabase&, TMVRDatabaseEvent event) { events.push_back(event); };
  session->SetActive(false);
  EXPECT_FALSE(own.Connected());
  EXPECT_EQ(session->FindDatabase("MEMORY"), nullptr);
  EXPECT_EQ(session->Databases().size(), 1u);
  // The automatic database, opened last, closes and is removed first. The other one only closes,
  // because its component belongs to the test and stays in the session's list.
  EXPECT_EQ(events, (std::vector<TMVRDatabaseEvent>{TMVRDatabaseEvent::kClosing, TMVRDatabaseEvent::kRemoved,
                                                    TMVRDatabaseEvent::kClosing}));
}

TEST_F(SessionTest, HolderCountDecidesWhenAConnectionCloses) {
  std::string file = MakeDatabase("a.db", "pw");
  TMVRSession* session = TMVRSessionList::Instance().DefaultSession();
  TMVRDatabase database(nullptr);
  database.SetDatabaseName("learn2");
  database.SetDatabaseFileName(file);
  database.SetPassword("pw");
  // With this off, the last holder to let go disconnects the database. The count runs 1, 2, 1, 0,
  // and the connection drops at 0.
  database.SetKeepConnection(false);
  EXPECT_EQ(&session->OpenDatabase("LEARN2", nullptr), &database);
  session->OpenDatabase("learn2", nullptr);
  EXPECT_EQ(database.RefCount(), 2);
  session->CloseDatabase(database);
  EXPECT_TRUE(database.Connected());
  session->CloseDatabase(database);
  EXPECT_FALSE(database.Connected());
  session->CloseDatabase(database);  // never below 0
  EXPECT_EQ(database.RefCount(), 0);
}

TEST_F(SessionTest, FailedOpenDestroysTheAutoCreatedComponent) {
  TMVRSession* session = TMVRSessionList::Instance().DefaultSession();
  // A name without a component: auto-created, empty file name, no such file.
  EXPECT_NE(NativeCodeOf([&] { session->OpenDatabase("nowhere", nullptr); }), 0);
  // A component left behind would be found by the next open of the same name.
  EXPECT_EQ(session->FindDatabase("nowhere"), nullptr);
}

}  // namespace
}  // namespace mvr
