// The runtime over the fake bridge: start-up outcomes, handler lifetime,
// event delivery and ownership, and the owned-reference types.
#include "wrapper/access/jab_runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/loader.h"
#include "platform/platform.h"
#include "tests/fake_bridge/fake_bridge_control.h"
#include "tests/wrapper_runtime/fixture.h"
#include "wrapper/access/jab_object.h"

namespace corvane {
namespace {

using testing::RuntimeTest;

// The kinds whose handlers a runtime registers at its start and keeps until its end. The input
// kinds are kept apart in kInputKinds, because their handlers come and go with the listeners.
constexpr fake_bridge::EventKind kAllKinds[] = {
    fake_bridge::EventKind::kName,        fake_bridge::EventKind::kDescription,
    fake_bridge::EventKind::kState,       fake_bridge::EventKind::kText,
    fake_bridge::EventKind::kChild,       fake_bridge::EventKind::kVisibleData,
    fake_bridge::EventKind::kSelection,   fake_bridge::EventKind::kActiveDescendant,
    fake_bridge::EventKind::kTableModel,  fake_bridge::EventKind::kValue,
    fake_bridge::EventKind::kJavaShutdown};

TEST(JabRuntimeStart, WithoutTheLibraryFailsToInitialise) {
  auto started = JabRuntime::start("/nonexistent/libcorvane-bridge.so");
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(display(started.error()), "Error during JabRuntime initialization");
  EXPECT_EQ(cause_display(started.error()), "Failed to initialize Java Access Bridge");
  // The outer and the inner kind are checked in turn, since std::get on the wrong alternative
  // throws.
  ASSERT_TRUE(std::holds_alternative<RuntimeInitError>(started.error()));
  EXPECT_TRUE(std::holds_alternative<InitializeAccessBridgeFailed>(std::get<RuntimeInitError>(started.error()).cause));
  // A failed start must leave the loader uninitialised.
  EXPECT_EQ(jabapi::isAccessBridgeInitialized(), 0);
}

TEST(JabRuntimeStart, WithAnIncompleteLibraryFailsToInitialise) {
  fake_bridge::reset();
  auto started = JabRuntime::start(FAKE_BRIDGE_NO_EVENTS_WAITING_PATH);
  ASSERT_FALSE(started.has_value());
  // The cause is the same as for a library that can't be found, so callers can't tell the two
  // apart by this text.
  EXPECT_EQ(cause_display(started.error()), "Failed to initialize Java Access Bridge");
  // No handler was registered anywhere.
  EXPECT_FALSE(fake_bridge::has_handler(fake_bridge::EventKind::kName));
}

TEST(JabRuntimeStart, RegistersEveryHandlerInOrderAndRemovesThemWhenItEnds) {
  fake_bridge::reset();
  {
    // started is the only holder, so the end of this block ends the runtime, and the checks after
    // it see the state left behind.
    auto started = JabRuntime::start(FAKE_BRIDGE_PATH);
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(jabapi::isAccessBridgeInitialized(), 1);
    EXPECT_EQ(fake_bridge::windows_run_calls(), 1);
    for (auto kind : kAllKinds) EXPECT_TRUE(fake_bridge::has_handler(kind));
  }
  EXPECT_EQ(jabapi::isAccessBridgeInitialized(), 0);
  for (auto kind : kAllKinds) EXPECT_FALSE(fake_bridge::has_handler(kind));
  std::vector<std::string> setters;
  for (const auto& call : fake_bridge::calls()) {
    if (call.entry.starts_with("set")) setters.push_back(call.entry + " " + call.arguments);
  }
  // The order is part of what is tested. Handlers are removed in the order they were set, not in
  // reverse, so the log holds these 11 entries with "handler" and then the same 11 with "null".
  const std::vector<std::string> entries{"setPropertyNameChangeFP",
                                         "setPropertyDescriptionChangeFP",
                                         "setPropertyStateChangeFP",
                                         "setPropertyTextChangeFP",
                                         "setPropertyChildChangeFP",
                                         "setPropertyVisibleDataChangeFP",
                                         "setPropertySelectionChangeFP",
                                         "setPropertyActiveDescendentChangeFP",
                                         "setPropertyTableModelChangeFP",
                                         "setPropertyValueChangeFP",
                                         "setJavaShutdownFP"};
  std::vector<std::string> expected;
  for (const std::string& entry : entries) expected.push_back(entry + " handler");
  for (const std::string& entry : entries) expected.push_back(entry + " null");
  EXPECT_EQ(setters, expected);
}

TEST(JabRuntimeStart, StartsAgainAfterTheLastHolderLetGo) {
  fake_bridge::reset();
  for (int round = 0; round < 3; ++round) {
    auto started = JabRuntime::start(FAKE_BRIDGE_PATH);
    ASSERT_TRUE(started.has_value());
    std::shared_ptr<JabRuntime> second_holder = *started;
    // This empties only the first pointer. The runtime lives on through second_holder until the
    // round ends, and the next round then starts a new one.
    started->reset();
    EXPECT_EQ(jabapi::isAccessBridgeInitialized(), 1);  // still held
  }
  EXPECT_EQ(jabapi::isAccessBridgeInitialized(), 0);
  // One call for each of the three starts.
  EXPECT_EQ(fake_bridge::windows_run_calls(), 3);
}

// One kind of event: how to fire it and what the runtime must deliver.
struct EventCase {
  const char* name;
  // Fires the event on source. The kinds that carry no child ignore the second argument.
  std::function<fake_bridge::FiredEvent(fake_bridge::ElementId source, fake_bridge::ElementId child)> fire;
  // Gets the fired event as well, because the reference numbers are made during the firing and
  // can't be written into the table.
  std::function<void(const JabEvent::Payload&, const fake_bridge::FiredEvent&)> check;
};

TEST_F(RuntimeTest, EachEventKindIsDeliveredWithItsPayload) {
  const fake_bridge::ElementId source = fake_bridge::add_element({.name = u"source"});
  const fake_bridge::ElementId child = fake_bridge::add_element({.name = u"child"});
  const EventCase cases[] = {
      {"name", [](auto s, auto) { return fake_bridge::fire_name_change(s, u"old name", u"new name"); },
       [](const JabEvent::Payload& p, const fake_bridge::FiredEvent&) {
         // A failed ASSERT returns from this lambda only; the loop below still runs its remaining
         // checks for the case.
         ASSERT_TRUE(std::holds_alternative<NameChange>(p));
         EXPECT_EQ(std::get<NameChange>(p).old_value, "old name");
         EXPECT_EQ(std::get<NameChange>(p).new_value, "new name");
       }},
      {"description", [](auto s, auto) { return fake_bridge::fire_description_change(s, u"", u"Ünïcode"); },
       [](const JabEvent::Payload& p, const fake_bridge::FiredEvent&) {
         ASSERT_TRUE(std::holds_alternative<DescriptionChange>(p));
         EXPECT_EQ(std::get<DescriptionChange>(p).old_value, "");
         EXPECT_EQ(std::get<DescriptionChange>(p).new_value, "Ünïcode");
       }},
      {"state", [](auto s, auto) { return fake_bridge::fire_state_change(s, u"enabled", u"enabled,focused"); },
       [](const JabEvent::Payload& p, const fake_bridge::FiredEvent&) {
         ASSERT_TRUE(std::holds_alternative<StateChange>(p));
         EXPECT_EQ(std::get<StateChange>(p).old_value, "enabled");
         EXPECT_EQ(std::get<StateChange>(p).new_value, "enabled,focused");
       }},
      {"text", [](auto s, auto) { return fake_bridge::fire_text_change(s); },
       [](const JabEvent::Payload& p, const fake_bridge::FiredEvent&) {
         EXPECT_TRUE(std::holds_alternative<TextChange>(p));
       }},
      {"child added", [](auto s, auto c) { return fake_bridge::fire_child_change(s, std::nullopt, c); },
       [](const JabEvent::Payload& p, const fake_bridge::FiredEvent& fired) {
         ASSERT_TRUE(std::holds_alternative<ChildChange>(p));
         // A missing child arrives as reference 0. Here nothing was removed, so the old child is 0
         // and the new one carries the fake's reference.
         EXPECT_EQ(std::get<ChildChange>(p).old_child, 0);
         EXPECT_EQ(std::get<ChildChange>(p).new_child, fired.new_child);
         EXPECT_NE(fired.new_child, 0);
       }},
      {"child removed", [](auto s, auto c) { return fake_bridge::fire_child_change(s, c, std::nullopt); },
       [](const JabEvent::Payload& p, const fake_bridge::FiredEvent& fired) {
         ASSERT_TRUE(std::holds_alternative<ChildChange>(p));
         // The reverse of the case before: the old child has the reference and the new one is 0.
         EXPECT_EQ(std::get<ChildChange>(p).old_child, fired.old_child);
         EXPECT_EQ(std::get<ChildChange>(p).new_child, 0);
       }},
      {"visible data", [](auto s, auto) { return fake_bridge::fire_visible_data_change(s); },
       [](const JabEvent::Payload& p, const fake_bridge::FiredEvent&) {
         EXPECT_TRUE(std::holds_alternative<VisibleDataChange>(p));
       }},
      {"selection", [](auto s, auto) { return fake_bridge::fire_selection_change(s); },
       [](const JabEvent::Payload& p, const fake_bridge::FiredEvent&) {
         EXPECT_TRUE(std::holds_alternative<SelectionChange>(p));
       }},
      {"active descendant", [](auto s, auto c) { return fake_bridge::fire_active_descendant_change(s, s, c); },
       [](const JabEvent::Payload& p, const fake_bridge::FiredEvent& fired) {
         ASSERT_TRUE(std::holds_alternative<ActiveDescendantChange>(p));
         // The old descendant is the source element itself, yet it is compared with its own field
         // of the fired event, apart from the source reference.
         EXPECT_EQ(std::get<ActiveDescendantChange>(p).old_descendant, fired.old_child);
         EXPECT_EQ(std::get<ActiveDescendantChange>(p).new_descendant, fired.new_child);
         EXPECT_NE(fired.old_child, 0);
         EXPECT_NE(fired.new_child, 0);
       }},
      {"active descendant to none",
       [](auto s, auto) { return fake_bridge::fire_active_descendant_change(s, std::nullopt, std::nullopt); },
       [](const JabEvent::Payload& p, const fake_bridge::FiredEvent&) {
         ASSERT_TRUE(std::holds_alternative<ActiveDescendantChange>(p));
         EXPECT_EQ(std::get<ActiveDescendantChange>(p).old_descendant, 0);
         EXPECT_EQ(std::get<ActiveDescendantChange>(p).new_descendant, 0);
       }},
      {"table model", [](auto s, auto) { return fake_bridge::fire_table_model_change(s, u"", u"rows 1-3"); },
       [](const JabEvent::Payload& p, const fake_bridge::FiredEvent&) {
         ASSERT_TRUE(std::holds_alternative<TableModelChange>(p));
         EXPECT_EQ(std::get<TableModelChange>(p).old_value, "");
         EXPECT_EQ(std::get<TableModelChange>(p).new_value, "rows 1-3");
       }},
      {"value", [](auto s, auto) { return fake_bridge::fire_value_change(s, u"10", u"42"); },
       [](const JabEvent::Payload& p, const fake_bridge::FiredEvent&) {
         ASSERT_TRUE(std::holds_alternative<ValueChange>(p));
         EXPECT_EQ(std::get<ValueChange>(p).old_value, "10");
         EXPECT_EQ(std::get<ValueChange>(p).new_value, "42");
       }},
      {"focus gained", [](auto s, auto) { return fake_bridge::fire_focus_gained(s); },
       [](const JabEvent::Payload& p, const fake_bridge::FiredEvent&) {
         EXPECT_TRUE(std::holds_alternative<FocusGained>(p));
       }},
      {"mouse clicked", [](auto s, auto) { return fake_bridge::fire_mouse_clicked(s); },
       [](const JabEvent::Payload& p, const fake_bridge::FiredEvent&) {
         EXPECT_TRUE(std::holds_alternative<MouseClicked>(p));
       }},
      {"caret", [](auto s, auto) { return fake_bridge::fire_caret_change(s, 3, -1); },
       [](const JabEvent::Payload& p, const fake_bridge::FiredEvent&) {
         ASSERT_TRUE(std::holds_alternative<CaretChange>(p));
         // Positions are passed on as they came, the negative one included.
         EXPECT_EQ(std::get<CaretChange>(p).old_position, 3);
         EXPECT_EQ(std::get<CaretChange>(p).new_position, -1);
       }},
      {"key pressed", [](auto s, auto) { return fake_bridge::fire_key_pressed(s, 0x09, jabapi::kCorvaneShift); },
       [](const JabEvent::Payload& p, const fake_bridge::FiredEvent&) {
         ASSERT_TRUE(std::holds_alternative<KeyPressed>(p));
         EXPECT_EQ(std::get<KeyPressed>(p).virtual_key, 0x09);
         EXPECT_EQ(std::get<KeyPressed>(p).modifiers, jabapi::kCorvaneShift);
       }},
  };
  // The input events come only while someone listens to them.
  JabRuntime::InputListening listening = runtime_->listen_to_input();
  Receiver<JabEvent> events = runtime_->events();
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fake_bridge::FiredEvent fired = c.fire(source, child);
    ASSERT_TRUE(fired.delivered);
    // try_recv doesn't wait, so the event must already be queued when the firing returns.
    std::optional<JabEvent> event = events.try_recv();
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->vm_id(), fake_bridge::kDefaultVmId);
    // The event carries the very numbers the fake handed out. That makes it the owner that has to
    // release them.
    EXPECT_EQ(event->event(), fired.event);
    EXPECT_EQ(event->source(), fired.source);
    // Asked while the event still holds its source; after the reset below the reference is no
    // longer live.
    EXPECT_EQ(fake_bridge::element_of(event->source()), source);
    c.check(event->payload(), fired);
    event.reset();
    // Dropping the event released every reference it carried.
    for (std::int64_t reference : {fired.event, fired.source, fired.old_child, fired.new_child}) {
      if (reference != 0) {
        EXPECT_FALSE(fake_bridge::is_live(reference));
      }
    }
    // One firing queues exactly one event. A leftover would also be taken for the next case's
    // event.
    EXPECT_EQ(events.try_recv(), std::nullopt);
  }
}

// The kinds whose handlers are registered only while an InputListening lives.
constexpr fake_bridge::EventKind kInputKinds[] = {fake_bridge::EventKind::kFocusGained,
                                                  fake_bridge::EventKind::kMouseClicked, fake_bridge::EventKind::kCaret,
                                                  fake_bridge::EventKind::kKeyPressed};

TEST_F(RuntimeTest, InputEventsComeWhileAListeningLivesAndStopWithTheLast) {
  const fake_bridge::ElementId source = fake_bridge::add_element({.name = u"field"});
  Receiver<JabEvent> events = runtime_->events();
  // Counts the input kinds that have a handler now. The test expects either 0 or all four, since
  // they are registered and removed together.
  auto handlers_now = [] {
    int count = 0;
    for (auto kind : kInputKinds) count += fake_bridge::has_handler(kind) ? 1 : 0;
    return count;
  };
  EXPECT_EQ(handlers_now(), 0);
  EXPECT_FALSE(fake_bridge::fire_mouse_clicked(source).delivered);
  // The optionals let the test end each listening at a chosen point instead of at the end of the
  // scope.
  std::optional<JabRuntime::InputListening> first(runtime_->listen_to_input());
  std::optional<JabRuntime::InputListening> second;
  // A second listener from another thread shares the one registration.
  std::thread([&] { second.emplace(runtime_->listen_to_input()); }).join();
  EXPECT_EQ(runtime_->input_listeners(), 2);
  EXPECT_EQ(handlers_now(), static_cast<int>(std::size(kInputKinds)));
  first.reset();
  // One of two listeners is gone, and the handlers must stay for the other.
  EXPECT_EQ(handlers_now(), static_cast<int>(std::size(kInputKinds)));
  ASSERT_TRUE(fake_bridge::fire_focus_gained(source).delivered);
  std::optional<JabEvent> event = events.try_recv();
  ASSERT_TRUE(event.has_value());
  EXPECT_TRUE(std::holds_alternative<FocusGained>(event->payload()));
  EXPECT_TRUE(is_input_event(*event));
  // A moved listening keeps the registration; only its last owner ends it.
  JabRuntime::InputListening moved = std::move(*second);
  second.reset();
  // The emptied optional held a moved-from listening, whose end must not lower the count.
  EXPECT_EQ(runtime_->input_listeners(), 1);
  EXPECT_EQ(handlers_now(), static_cast<int>(std::size(kInputKinds)));
  { JabRuntime::InputListening gone = std::move(moved); }
  EXPECT_EQ(runtime_->input_listeners(), 0);
  EXPECT_EQ(handlers_now(), 0);
  EXPECT_FALSE(fake_bridge::fire_caret_change(source, 0, 1).delivered);
  // The property-change handlers stayed throughout.
  for (auto kind : kAllKinds) EXPECT_TRUE(fake_bridge::has_handler(kind));
  std::vector<std::string> setters;
  for (const auto& call : fake_bridge::calls()) {
    if (call.entry.starts_with("set") && call.arguments == "null") setters.push_back(call.entry);
  }
  // Each handler was removed once, although two listenings ended. The list has three entries for
  // four kinds: no matching call is logged for the key handler, whose removal is seen through
  // handlers_now.
  EXPECT_EQ(setters, (std::vector<std::string>{"setFocusGainedFP", "setMouseClickedFP", "setPropertyCaretChangeFP"}));
  // A shutdown is not an input event. This one carries no references, so it is built without a
  // bridge.
  EXPECT_FALSE(is_input_event(JabEvent(nullptr, 1, 0, 0, JavaShutdown{})));
}

TEST_F(RuntimeTest, AListeningAloneIsRefusedBesideAnyOtherAndRegistersLikeOne) {
  const fake_bridge::ElementId source = fake_bridge::add_element({.name = u"field"});
  Receiver<JabEvent> events = runtime_->events();
  // An empty optional means refused; here no other listening lives, so one is granted.
  std::optional<JabRuntime::InputListening> alone = runtime_->listen_to_input_alone();
  ASSERT_TRUE(alone.has_value());
  EXPECT_EQ(runtime_->input_listeners(), 1);
  ASSERT_TRUE(fake_bridge::fire_mouse_clicked(source).delivered);
  ASSERT_TRUE(events.try_recv().has_value());
  // Refused while it lives, and the refusal takes nothing.
  EXPECT_FALSE(runtime_->listen_to_input_alone().has_value());
  // A refused request must not be counted, or the handlers would outlive the one real listening.
  EXPECT_EQ(runtime_->input_listeners(), 1);
  // Once the lone listening ends, the count is back at 0 and the handlers are gone, so the plain
  // listening below starts afresh.
  alone.reset();
  EXPECT_EQ(runtime_->input_listeners(), 0);
  EXPECT_FALSE(fake_bridge::fire_mouse_clicked(source).delivered);
  // Beside a plain listening too.
  JabRuntime::InputListening plain = runtime_->listen_to_input();
  EXPECT_FALSE(runtime_->listen_to_input_alone().has_value());
  // Still just the plain listening, which the refusal left untouched.
  EXPECT_EQ(runtime_->input_listeners(), 1);
}

TEST_F(RuntimeTest, AJavaShutdownIsDeliveredWithItsVmAndNoReference) {
  const std::size_t live_before = fake_bridge::live_references();
  Receiver<JabEvent> events = runtime_->events();
  // VM 7 has no elements in this test; a shutdown concerns the VM as a whole and names no object.
  ASSERT_TRUE(fake_bridge::fire_java_shutdown(7));
  std::optional<JabEvent> event = events.try_recv();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->vm_id(), 7);
  EXPECT_EQ(event->event(), 0);
  EXPECT_EQ(event->source(), 0);
  EXPECT_TRUE(std::holds_alternative<JavaShutdown>(event->payload()));
  event.reset();
  // The event held nothing, so its end changes neither the live references nor the count of bad
  // releases.
  EXPECT_EQ(fake_bridge::live_references(), live_before);
  EXPECT_EQ(fake_bridge::bad_releases(), 0u);
}

TEST_F(RuntimeTest, EventTextsAreCutDecodedAndNullIsEmpty) {
  const fake_bridge::ElementId source = fake_bridge::add_element({});
  // 2000 units and no NUL anywhere: only the first 1024 may be read, and a
  // text that fills them is cut to 1023 and an ellipsis.
  std::vector<char16_t> long_text(2000, u'a');
  // Index 1022 is the last unit that survives the cut to 1023, so the z marks the exact place: one
  // unit fewer would lose it, one more would put an a after it.
  long_text[1022] = u'z';
  const char16_t lone_surrogate[] = {u'a', 0xD800, u'b', 0};
  // The null old text must come out as an empty string, as must the null new text in the call
  // below.
  fake_bridge::fire_name_change(source, nullptr, long_text.data());
  fake_bridge::fire_name_change(source, lone_surrogate, nullptr);

  Receiver<JabEvent> events = runtime_->events();
  auto first = events.try_recv();
  ASSERT_TRUE(first.has_value());
  const auto& cut = std::get<NameChange>(first->payload());
  EXPECT_EQ(cut.old_value, "");
  // 1022 times a and the z make the 1023 units that are kept, and the ellipsis stands for the
  // rest.
  EXPECT_EQ(cut.new_value, std::string(1022, 'a') + "z\u2026");
  auto second = events.try_recv();
  ASSERT_TRUE(second.has_value());
  // The three bytes are U+FFFD in UTF-8, standing for the lone surrogate. The literal is split
  // because a hex escape takes every hex digit that follows, and the b would be read as part of
  // it.
  EXPECT_EQ(std::get<NameChange>(second->payload()).old_value,
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(std::get<NameChange>(second->payload()).new_value, "");
}

TEST_F(RuntimeTest, EveryReceiverSharesTheOneEventQueue) {
  const fake_bridge::ElementId source = fake_bridge::add_element({});
  Receiver<JabEvent> first = runtime_->events();
  Receiver<JabEvent> second = runtime_->events();
  fake_bridge::fire_text_change(source);
  fake_bridge::fire_text_change(source);
  // The receiver taken second gets the first event and the other gets the second one, so events go
  // to whoever asks and are not copied to each receiver.
  EXPECT_TRUE(second.try_recv().has_value());
  EXPECT_TRUE(first.try_recv().has_value());
  EXPECT_FALSE(first.try_recv().has_value());
  EXPECT_FALSE(second.try_recv().has_value());
}

TEST_F(RuntimeTest, EventsStillQueuedWhenTheRuntimeEndsAreReleased) {
  const fake_bridge::ElementId source = fake_bridge::add_element({});
  for (int i = 0; i < 3; ++i) fake_bridge::fire_child_change(source, source, source);
  // A child change carries four references, for the event, its source, the old child and the new
  // child. Three firings make 12, all still held by the queue.
  EXPECT_EQ(fake_bridge::live_references(), live_at_start_ + 12);
  // TearDown drops the runtime and checks every reference came back.
}

TEST_F(RuntimeTest, AnEventSentWithNoReceiverLeftIsReleasedAtOnce) {
  // The test above shows that the runtime's queue keeps events though the test took no receiver,
  // so this case needs a channel of its own.
  auto [sender, receiver] = make_channel<JabEvent>();
  { Receiver<JabEvent> gone = std::move(receiver); }
  const fake_bridge::ElementId source = fake_bridge::add_element({});
  const std::int64_t event = fake_bridge::reference_to(source);
  const std::int64_t origin = fake_bridge::reference_to(source);
  // The event is moved into send, which must destroy it before it returns; the two checks below
  // look straight away.
  EXPECT_FALSE(
      sender.send(JabEvent(runtime_->shared_bridge(), fake_bridge::kDefaultVmId, event, origin, TextChange{})));
  EXPECT_FALSE(fake_bridge::is_live(event));
  EXPECT_FALSE(fake_bridge::is_live(origin));
}

TEST_F(RuntimeTest, AnEventReleasesChildrenThenEventThenSource) {
  const fake_bridge::ElementId element = fake_bridge::add_element({});
  std::vector<std::int64_t> references;
  // Numbered in the expected order of release: 0 the old child, 1 the new child, 2 the event and 3
  // its source.
  for (int i = 0; i < 4; ++i) references.push_back(fake_bridge::reference_to(element));
  fake_bridge::clear_calls();
  {
    JabEvent moved_from(runtime_->shared_bridge(), fake_bridge::kDefaultVmId, references[2], references[3],
                        ChildChange{references[0], references[1]});
    // owner is destroyed first and releases all four. moved_from goes after it and must release
    // nothing, or the log would hold more than the four expected lines.
    JabEvent owner = std::move(moved_from);
  }
  std::vector<std::string> releases;
  for (const auto& call : fake_bridge::calls_of("releaseJavaObject")) releases.push_back(call.arguments);
  std::vector<std::string> expected;
  for (std::int64_t reference : references) expected.push_back("vm=1 obj=" + std::to_string(reference));
  EXPECT_EQ(releases, expected);
}

TEST_F(RuntimeTest, JabObjectReleasesOnceAndHoldsTheRuntime) {
  const fake_bridge::ElementId element = fake_bridge::add_element({});
  const std::int64_t first = fake_bridge::reference_to(element);
  const std::int64_t second = fake_bridge::reference_to(element);
  // The counts below are compared with this one, so the test doesn't depend on how many holders
  // the runtime has by itself.
  const long holders = runtime_.use_count();
  {
    JabObject a(runtime_, fake_bridge::kDefaultVmId, first);
    EXPECT_EQ(runtime_.use_count(), holders + 1);
    JabObject b = std::move(a);
    EXPECT_EQ(b.object(), first);
    EXPECT_EQ(a.object(), 0);
    // The move hands over both the reference and the share in the runtime, so the count stays the
    // same and a is left with object 0.
    EXPECT_EQ(runtime_.use_count(), holders + 1);
    JabObject c(runtime_, fake_bridge::kDefaultVmId, second);
    // The target's old reference has to go here, because after the assignment nothing else knows
    // its number. c then holds first.
    c = std::move(b);  // releases `second` now
    EXPECT_FALSE(fake_bridge::is_live(second));
    EXPECT_TRUE(fake_bridge::is_live(first));
    EXPECT_EQ(c.vm_id(), fake_bridge::kDefaultVmId);
    EXPECT_EQ(c.runtime(), runtime_);
  }
  // Only c still owned a reference at the end of the block. A second release by a or b would show
  // up in the fixture's check of bad releases.
  EXPECT_FALSE(fake_bridge::is_live(first));
  EXPECT_EQ(runtime_.use_count(), holders);
}

// References dropped while a batch lives are released when the outermost batch ends, each once, in
// the order they were dropped, grouped by VM (the fake bridge has no batch export: the loader
// releases them one by one, which the call log shows); nothing else is released meanwhile.
TEST_F(RuntimeTest, ABatchReleasesWhatWasDroppedInItWhenTheOutermostEnds) {
  const fake_bridge::ElementId element = fake_bridge::add_element({});
  // One reference to drop: the VM it belongs to and whether a nested batch is open at that moment.
  struct Dropped {
    std::int32_t vm;
    bool inner;  // dropped inside a nested batch
  };
  // The VMs run 1, 1, 2, 2, 1, so the batch changes VM twice. The nested drops sit on both sides
  // of the first change, which shows that an inner batch's end doesn't release anything by itself.
  const Dropped drops[] = {{1, false}, {1, true}, {2, true}, {2, false}, {1, false}};
  std::vector<std::int64_t> references;
  for (const Dropped& drop : drops) references.push_back(fake_bridge::reference_to(element, drop.vm));
  // The log isn't cleared, so the comparison at the end starts after the releases counted here.
  const std::size_t releases_before = fake_bridge::call_count("releaseJavaObject");
  const long holders = runtime_.use_count();
  {
    ReleaseBatch outer;
    for (std::size_t i = 0; i < std::size(drops); ++i) {
      if (drops[i].inner) {
        ReleaseBatch inner;
        // Declared after inner, so it is destroyed first and its drop falls inside the nested
        // batch.
        JabObject dropped(runtime_, drops[i].vm, references[i]);
      } else {
        JabObject dropped(runtime_, drops[i].vm, references[i]);
      }
      EXPECT_GE(runtime_.use_count(), holders + 1) << "the batch holds the runtime for what it keeps";
    }
    // Changing VMs releases what was gathered for the one before: only the last VM 1 reference is still held.
    for (std::size_t i = 0; i + 1 < references.size(); ++i) EXPECT_FALSE(fake_bridge::is_live(references[i])) << i;
    // The first VM 2 drop released references 0 and 1, and the return to VM 1 released 2 and 3.
    // Reference 4 has no later change to push it out and waits for the end of outer.
    EXPECT_TRUE(fake_bridge::is_live(references.back()));
  }
  EXPECT_FALSE(fake_bridge::is_live(references.back()));
  // The batch has let go of its share in the runtime along with the last release.
  EXPECT_EQ(runtime_.use_count(), holders);
  std::vector<std::string> released;
  const auto calls = fake_bridge::calls_of("releaseJavaObject");
  for (std::size_t i = releases_before; i < calls.size(); ++i) released.push_back(calls[i].arguments);
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < references.size(); ++i) {
    // Grouping by VM doesn't reorder anything: each group is released before the next one starts,
    // so the expected list is simply the order of the drops.
    expected.push_back("vm=" + std::to_string(drops[i].vm) + " obj=" + std::to_string(references[i]));
  }
  EXPECT_EQ(released, expected);
}

TEST_F(RuntimeTest, ABatchHoldsBackEveryReleaseUntilItEnds) {
  const fake_bridge::ElementId element = fake_bridge::add_element({});
  std::vector<std::int64_t> references;
  for (int i = 0; i < 100; ++i) references.push_back(fake_bridge::reference_to(element));
  const std::size_t live = fake_bridge::live_references();
  {
    ReleaseBatch batch;
    std::vector<JabObject> objects;
    // The vector moves its objects when it grows. Moved-from objects hold no reference, so just
    // the 100 real ones are dropped by clear.
    for (std::int64_t reference : references) objects.emplace_back(runtime_, fake_bridge::kDefaultVmId, reference);
    objects.clear();
    // The objects are gone but their references are not, because the batch is still open.
    EXPECT_EQ(fake_bridge::live_references(), live);
  }
  // The end of the batch releases all 100 at once, before the next statement runs.
  EXPECT_EQ(fake_bridge::live_references(), live - references.size());
  // Without a batch a drop releases at once.
  const std::int64_t alone = fake_bridge::reference_to(element);
  { JabObject dropped(runtime_, fake_bridge::kDefaultVmId, alone); }
  EXPECT_FALSE(fake_bridge::is_live(alone));
}

TEST(JabObjectLifetime, TheLastObjectKeepsTheBridgeLoadedUntilItsReleaseIsDone) {
  fake_bridge::reset();
  auto started = JabRuntime::start(FAKE_BRIDGE_PATH);
  ASSERT_TRUE(started.has_value());
  const std::int64_t reference = fake_bridge::reference_to(fake_bridge::add_element({}));
  std::optional<JabObject> object;
  // The runtime's pointer is moved into the object, which leaves the object as its only holder.
  object.emplace(std::move(*started), fake_bridge::kDefaultVmId, reference);
  EXPECT_EQ(jabapi::isAccessBridgeInitialized(), 1);
  // The order inside this reset matters. If the runtime ended first, the bridge would be unloaded
  // and the reference could no longer be given back.
  object.reset();  // releases, then ends the runtime
  EXPECT_FALSE(fake_bridge::is_live(reference));
  EXPECT_EQ(fake_bridge::bad_releases(), 0u);
  EXPECT_EQ(jabapi::isAccessBridgeInitialized(), 0);
}

TEST_F(RuntimeTest, HandlersFromManyThreadsAtOnceLoseNoEvent) {
  const fake_bridge::ElementId source = fake_bridge::add_element({});
  Receiver<JabEvent> events = runtime_->events();
  constexpr int kThreads = 4, kPerThread = 200;
  std::vector<std::thread> firing;
  for (int t = 0; t < kThreads; ++t) {
    firing.emplace_back([source] {
      // All threads fire on the same source, so their handlers run at once and push into one
      // queue.
      for (int i = 0; i < kPerThread; ++i) fake_bridge::fire_name_change(source, u"a", u"b");
    });
  }
  int received = 0;
  // recv waits for events, so the test takes them while the threads are still firing. 4 threads
  // with 200 events each make 800, well under the queue's bound, so none may be dropped.
  while (received < kThreads * kPerThread) {
    if (events.recv()) ++received;
  }
  for (auto& thread : firing) thread.join();
  EXPECT_EQ(received, kThreads * kPerThread);
}

TEST(JabRuntimePump, AMessageLoopErrorIsReportedAndTheBridgeUnloaded) {
  fake_bridge::reset();
  // The bridge is handed over to the runtime, so the test keeps this shared block as its way to
  // reach the message loop.
  auto control = std::make_shared<testing::FailingPumpBridge::Control>();
  auto started = JabRuntime::start(std::make_unique<testing::FailingPumpBridge>(control));
  ASSERT_TRUE(started.has_value());
  // Held through the checks below, so that the unloading they see comes from the failed loop and
  // not from the end of the runtime.
  std::shared_ptr<JabRuntime> runtime = std::move(*started);
  ::testing::internal::CaptureStderr();
  testing::FailingPumpBridge::fail_message_loop(*control);
  // The pump cleans up on its own thread; poll for it with a generous bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The handlers and the loader's state are cleared on another thread and not in one step, so the
  // wait covers both.
  while ((jabapi::isAccessBridgeInitialized() || fake_bridge::has_handler(fake_bridge::EventKind::kChild)) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(jabapi::isAccessBridgeInitialized(), 0);
  EXPECT_FALSE(fake_bridge::has_handler(fake_bridge::EventKind::kName));
  EXPECT_FALSE(fake_bridge::has_handler(fake_bridge::EventKind::kChild));
  // Later operations fail the way an unloaded bridge makes them fail.
  EXPECT_EQ(runtime->bridge().IsJavaWindow(jabapi::hwnd_from_u64(1)), 0);
  runtime.reset();  // the end of the loop goes nowhere; ending still returns
  // Read after the runtime has ended, so the exact match also shows that ending it reports nothing
  // more.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Message pump error: -1\n");
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// A JVM that sends events faster than they are taken must not take the memory: beyond the bound
// its events are dropped with their references, and each JVM that lost events is told once.
TEST_F(RuntimeTest, EventsBeyondTheBoundAreDroppedAndEachJvmThatLostSomeIsToldOnce) {
  const fake_bridge::ElementId source = fake_bridge::add_element({});
  Receiver<JabEvent> events = runtime_->events();
  // Has to equal the runtime's own limit on queued events; the counts below are exact.
  constexpr int kBound = 20000;
  // A second VM, used to show that the bound counts the events of all JVMs together while losses
  // are told for each.
  constexpr std::int32_t kOtherVm = fake_bridge::kDefaultVmId + 1;
  // The first 20000 fill the queue and the last 50 are dropped.
  for (int i = 0; i < kBound + 50; ++i) fake_bridge::fire_text_change(source);
  // The queue is already full, so both events of this VM are lost, although it had none queued.
  fake_bridge::fire_text_change(source, kOtherVm);
  fake_bridge::fire_text_change(source, kOtherVm);
  fake_bridge::fire_java_shutdown(kOtherVm);  // never dropped
  // What is queued holds its references; the dropped ones are back.
  EXPECT_EQ(fake_bridge::live_references(), live_at_start_ + 2 * kBound);
  // Counts per VM. The reference check just above expects 2 for each of the 20000 queued texts,
  // one for the event and one for its source; the notices and the shutdown add none.
  std::map<std::int32_t, int> texts, lost, shutdowns;
  while (std::optional<JabEvent> event = events.try_recv()) {
    if (std::holds_alternative<TextChange>(event->payload())) ++texts[event->vm_id()];
    if (std::holds_alternative<EventsLost>(event->payload())) {
      ++lost[event->vm_id()];
      // A loss notice concerns a whole VM, so it names no source.
      EXPECT_EQ(event->source(), 0);
    }
    if (std::holds_alternative<JavaShutdown>(event->payload())) ++shutdowns[event->vm_id()];
  }
  // The other VM has no entry here, because neither of its texts got in.
  EXPECT_EQ(texts, (std::map<std::int32_t, int>{{fake_bridge::kDefaultVmId, kBound}}));
  // One notice each, whether 50 events were lost or 2.
  EXPECT_EQ(lost, (std::map<std::int32_t, int>{{fake_bridge::kDefaultVmId, 1}, {kOtherVm, 1}}));
  // The shutdown got through although the queue was full when it was fired.
  EXPECT_EQ(shutdowns, (std::map<std::int32_t, int>{{kOtherVm, 1}}));
  // Each event released its references as the loop dropped it, so the count is back where it
  // began.
  EXPECT_EQ(fake_bridge::live_references(), live_at_start_);
  // Once there is room again, events flow, and a later overflow is told again.
  for (int i = 0; i < kBound + 1; ++i) fake_bridge::fire_text_change(source);
  // The firing above went one past the bound, so a single event was lost. Its notice appears even
  // though this VM was told before, because draining the queue ended the earlier overflow.
  int again = 0;
  while (std::optional<JabEvent> event = events.try_recv())
    again += std::holds_alternative<EventsLost>(event->payload());
  EXPECT_EQ(again, 1);
}

}  // namespace
}  // namespace corvane
