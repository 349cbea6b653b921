// End-to-end tests of libcorvane-bridge.so, loaded through the real loader,
// against the Swing test application (and the JDK demos) running with the
// agent under Xvfb. Each test gets its own socket directory and JVM.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "linux-bridge/native/wire_protocol.h"
#include "linux-bridge/native/wire_requests.h"
#include "tests/linux_bridge/bridge_session.h"
#include "tests/support/eventually.h"
#include "tests/swing_app/swing_app_fixture.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;
namespace wire = corvane::linux_bridge::wire;

using test_support::eventually;

// Widens each char on its own, which is right for ASCII only: a multi-byte UTF-8 character would
// become several wrong code units.
std::u16string utf16(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Builds the request record for DoAccessibleActions. make_unique value-initialises it, so the
// unused entries and the rest of each name array are zero and every copied name ends in a NUL. The
// lengths are not checked here: the caller must keep the list within the actions array and each
// name shorter than its field.
std::unique_ptr<jabapi::AccessibleActionsToDo> actions_to_do(const std::vector<std::string>& names) {
  auto todo = std::make_unique<jabapi::AccessibleActionsToDo>();
  todo->actionsCount = static_cast<jabapi::jint>(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::u16string name = utf16(names[i]);
    std::copy(name.begin(), name.end(), todo->actions[i].name);
  }
  return todo;
}

// Returns an empty list both when the call fails and when the element has no actions, so an empty
// result alone does not tell the two apart.
std::vector<std::string> action_names(jabapi::VmId vm_id, jabapi::JOBJECT64 object) {
  auto actions = std::make_unique<jabapi::AccessibleActions>();
  if (!jabapi::GetAccessibleActions(vm_id, object, actions.get())) return {};
  std::vector<std::string> names;
  for (int i = 0; i < actions->actionsCount; ++i) {
    names.push_back(decode_fixed_utf16(actions->actionInfo[i].name, jabapi::SHORT_STRING_SIZE));
  }
  return names;
}

// Reads the name afresh through a handle the caller keeps owning; nothing is released here. A
// failed read gives "<failed>" and not an empty string, because an empty name is a valid answer
// for some elements.
std::string name_of(jabapi::VmId vm_id, jabapi::JOBJECT64 object) {
  WalkedNode node(object);
  return read_info(vm_id, node) ? node.name : "<failed>";
}

// The fixture owns one JVM and one reference, root_, which is the "1" in the live reference counts
// expected below. Starting the application is left to the tests and not done in SetUp, since some
// of them must first prepare the socket directory, register handlers or count descriptors.
class LinuxBridgeTest : public ::testing::Test {
 protected:
  // A skip or a fatal failure here keeps the test body from running, but TearDown still runs, so
  // it must cope with a null app_ and a root_ of 0.
  void SetUp() override {
    if (!display_available()) GTEST_SKIP() << "DISPLAY is not set: end-to-end tests need an X server";
    runtime_directory_ = std::make_unique<PrivateRuntimeDirectory>();
    ASSERT_TRUE(load_linux_bridge()) << "cannot load " << kLinuxBridgeLibrary;
  }

  // The root is released while its JVM is still up, and only then is the application ended. A test
  // that releases the root or kills the JVM itself sets root_ to 0 so that the handle is not
  // released a second time.
  void TearDown() override {
    if (root_ != 0) jabapi::ReleaseJavaObject(vm_id_, root_);
    app_.reset();
  }

  // Starts the test application and opens its main frame's root context.
  void start_app() {
    // The ASSERT macros return from this helper only, not from the test that called it. That is
    // why the tests wrap the call in ASSERT_NO_FATAL_FAILURE: without it they would go on with a
    // null app_ or a root_ of 0.
    std::string error;
    app_ = SwingApp::start_test_app(&error);
    ASSERT_TRUE(app_) << error;
    auto hwnd = wait_for_window(kMainTitle, kStartTimeout, app_->vm_id());
    ASSERT_TRUE(hwnd) << "the main frame is not listed; agent errors: " << app_->error_output();
    hwnd_ = *hwnd;
    // Success hands out a reference that the fixture now owns; TearDown gives it back unless the
    // test does so first.
    ASSERT_TRUE(jabapi::GetAccessibleContextFromHWND(jabapi::hwnd_from_u64(hwnd_), &vm_id_, &root_));
    ASSERT_EQ(vm_id_, app_->vm_id());
    ASSERT_NE(root_, 0);
  }

  // Declared before app_, so it is destroyed after it: the directory holding the socket outlives
  // the application that uses it.
  std::unique_ptr<PrivateRuntimeDirectory> runtime_directory_;
  std::unique_ptr<SwingApp> app_;
  // The window handle of the main frame: the process id in the upper 32 bits and a window number
  // that is not zero in the lower 32.
  std::uint64_t hwnd_ = 0;
  jabapi::VmId vm_id_ = 0;
  // The owned reference to the main frame's root context; 0 means there is nothing to release.
  jabapi::JOBJECT64 root_ = 0;
};

TEST_F(LinuxBridgeTest, WindowsAreListedWithTitlesAndOpenTheirRootContext) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  // A handle for window 1 of process 4711 would be 4711 << 32 | 1. Both halves are checked,
  // because later tests build handles by hand and compare JVMs by the upper half alone.
  EXPECT_EQ(hwnd_ >> 32, static_cast<std::uint64_t>(app_->pid()));
  EXPECT_NE(hwnd_ & 0xFFFFFFFFu, 0u);
  EXPECT_TRUE(jabapi::IsJavaWindow(jabapi::hwnd_from_u64(hwnd_)));
  EXPECT_TRUE(platform::is_window(jabapi::hwnd_from_u64(hwnd_)));
  EXPECT_EQ(jabapi::hwnd_to_u64(jabapi::GetHWNDFromAccessibleContext(vm_id_, root_)), hwnd_);

  // A component deep inside the frame belongs to the same window.
  jabapi::JOBJECT64 child = jabapi::GetAccessibleChildFromContext(vm_id_, root_, 0);
  ASSERT_NE(child, 0);
  EXPECT_EQ(jabapi::hwnd_to_u64(jabapi::GetHWNDFromAccessibleContext(vm_id_, child)), hwnd_);
  jabapi::ReleaseJavaObject(vm_id_, child);

  ASSERT_TRUE(app_->command("open-frame Second Frame"));
  auto second = wait_for_window("Second Frame", kCommandTimeout, vm_id_);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, hwnd_);
  EXPECT_EQ(*second >> 32, hwnd_ >> 32);
  ASSERT_TRUE(app_->command("close Second Frame"));
  // Polled, so the test does not depend on the window having gone from the agent's list by the
  // time the close command returns.
  EXPECT_TRUE(eventually([&] { return !jabapi::IsJavaWindow(jabapi::hwnd_from_u64(*second)); }));
  jabapi::VmId vm = 0;
  jabapi::JOBJECT64 closed_root = 0;
  EXPECT_FALSE(jabapi::GetAccessibleContextFromHWND(jabapi::hwnd_from_u64(*second), &vm, &closed_root));

  // Handles that name no window of the JVM, or no JVM.
  for (std::uint64_t bogus : {hwnd_ | 0xFFFFu, hwnd_ & ~std::uint64_t{0xFFFFFFFF}, std::uint64_t{1} << 32 | 1}) {
    // The three values are the real JVM with the low 16 bits of the window number all set, the
    // real JVM with window number 0, and process 1 with window 1. In the last, the shift binds
    // tighter than the or, so it reads as (1 << 32) | 1.
    EXPECT_FALSE(jabapi::IsJavaWindow(jabapi::hwnd_from_u64(bogus))) << std::hex << bogus;
    EXPECT_FALSE(jabapi::GetAccessibleContextFromHWND(jabapi::hwnd_from_u64(bogus), &vm, &closed_root));
  }
}

TEST_F(LinuxBridgeTest, TreeWalkFindsEveryComponentAndReleasesToZero) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  EXPECT_EQ(live_reference_count(vm_id_), 1);  // the root
  Walk walk = walk_tree(vm_id_, root_);
  EXPECT_EQ(walk.failed_children, 0u);
  EXPECT_EQ(walk.failed_infos, 0u);
  EXPECT_EQ(walk.nodes[0].role_en_us, "frame");
  EXPECT_EQ(walk.nodes[0].name, kMainTitle);

  struct Expected {
    const char* role_en_us;
    const char* name;
  };
  for (Expected expected :
       {Expected{"push button", "Press Me"}, Expected{"push button", "Open Modal"}, Expected{"check box", "Check Me"},
        Expected{"text", "Long Text"}, Expected{"table", "Data Table"}, Expected{"menu", "File"},
        Expected{"menu", "Edit"}, Expected{"panel", "Dynamic Panel"}, Expected{"push button", "Dynamic 0"},
        Expected{"label", "Pressed 0 times"}}) {
    EXPECT_NE(walk.find(expected.role_en_us, expected.name), nullptr) << expected.role_en_us << " " << expected.name;
  }
  EXPECT_NE(walk.find([](const WalkedNode& n) { return n.role_en_us == "combo box"; }), nullptr);
  const WalkedNode* press = walk.find("push button", "Press Me");
  ASSERT_NE(press, nullptr);
  EXPECT_TRUE(press->accessible_action);
  for (const char* state : {"enabled", "focusable", "visible", "showing"}) {
    EXPECT_NE(("," + press->states_en_us + ",").find(std::string(",") + state + ","), std::string::npos)
        << press->states_en_us;
  }
  // Every node's index in its parent matches where the walk found it.
  for (const auto& node : walk.nodes) {
    for (std::size_t i = 0; i < node.children.size(); ++i) {
      EXPECT_EQ(walk.nodes[node.children[i]].index_in_parent, static_cast<std::int32_t>(i));
    }
  }

  EXPECT_EQ(live_reference_count(vm_id_), static_cast<std::int64_t>(walk.nodes.size()));
  release_walk(vm_id_, walk);
  jabapi::ReleaseJavaObject(vm_id_, root_);
  root_ = 0;
  EXPECT_EQ(live_reference_count(vm_id_), 0);
}

TEST_F(LinuxBridgeTest, TableCallsReadHeadersAndCellsAndEveryReferenceIsReleased) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  Walk walk = walk_tree(vm_id_, root_);
  const WalkedNode* table = walk.find("table", "Data Table");
  ASSERT_NE(table, nullptr);
  const std::int64_t walked = live_reference_count(vm_id_);

  jabapi::AccessibleTableInfo info{};
  ASSERT_TRUE(jabapi::GetAccessibleTableInfo(vm_id_, table->object, &info));
  EXPECT_EQ(info.rowCount, 4);
  EXPECT_EQ(info.columnCount, 3);
  EXPECT_EQ(info.caption, 0);
  EXPECT_NE(info.accessibleTable, 0);
  EXPECT_TRUE(jabapi::IsSameObject(vm_id_, info.accessibleContext, table->object));
  jabapi::AccessibleTableInfo header{};
  ASSERT_TRUE(jabapi::GetAccessibleTableColumnHeader(vm_id_, table->object, &header));
  EXPECT_EQ(header.columnCount, 3);
  std::vector<std::string> names;
  for (int column = 0; column < 3; ++column) {
    jabapi::AccessibleTableCellInfo cell{};
    ASSERT_TRUE(jabapi::GetAccessibleTableCellInfo(vm_id_, header.accessibleTable, 0, column, &cell));
    names.push_back(name_of(vm_id_, cell.accessibleContext));
    jabapi::ReleaseJavaObject(vm_id_, cell.accessibleContext);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Name", "Kind", "Size"}));
  jabapi::AccessibleTableCellInfo cell{};
  ASSERT_TRUE(jabapi::GetAccessibleTableCellInfo(vm_id_, info.accessibleTable, 2, 1, &cell));
  EXPECT_EQ(name_of(vm_id_, cell.accessibleContext), "r2c1");
  EXPECT_EQ(cell.row, 2);
  EXPECT_EQ(cell.column, 1);
  EXPECT_EQ(cell.index, 7);
  EXPECT_EQ(cell.isSelected, 0);
  jabapi::ReleaseJavaObject(vm_id_, cell.accessibleContext);
  jabapi::AccessibleTableCellInfo outside{};
  EXPECT_FALSE(jabapi::GetAccessibleTableCellInfo(vm_id_, info.accessibleTable, 4, 0, &outside));

  // Selecting a cell through the table's selection: child index = cell index.
  jabapi::AddAccessibleSelectionFromContext(vm_id_, table->object, 7);
  EXPECT_TRUE(jabapi::IsAccessibleChildSelectedFromContext(vm_id_, table->object, 7));
  EXPECT_GE(jabapi::GetAccessibleSelectionCountFromContext(vm_id_, table->object), 1);
  jabapi::JOBJECT64 first = jabapi::GetAccessibleSelectionFromContext(vm_id_, table->object, 0);
  EXPECT_NE(first, 0);
  jabapi::ReleaseJavaObject(vm_id_, first);
  jabapi::ClearAccessibleSelectionFromContext(vm_id_, table->object);
  EXPECT_EQ(jabapi::GetAccessibleSelectionCountFromContext(vm_id_, table->object), 0);

  for (jabapi::AccessibleTableInfo* record : {&info, &header}) {
    for (jabapi::JOBJECT64 object :
         {record->caption, record->summary, record->accessibleContext, record->accessibleTable}) {
      if (object != 0) jabapi::ReleaseJavaObject(vm_id_, object);
    }
  }
  EXPECT_TRUE(eventually([&] { return live_reference_count(vm_id_) == walked; }));
  release_walk(vm_id_, walk);
}

TEST_F(LinuxBridgeTest, LongTextIsReadInThreeRanges) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  Walk walk = walk_tree(vm_id_, root_);
  const WalkedNode* area = walk.find("text", "Long Text");
  ASSERT_NE(area, nullptr);
  EXPECT_TRUE(area->accessible_text);
  jabapi::AccessibleTextInfo text_info{};
  // The two zeros are a point in the element, which this test does not use; only the length
  // matters, since the ranges below are laid out to cover exactly 10000 characters.
  ASSERT_TRUE(jabapi::GetAccessibleTextInfo(vm_id_, area->object, &text_info, 0, 0));
  ASSERT_EQ(text_info.charCount, 10000);

  std::u16string text;
  for (auto [start, end] : {std::pair{0, 4095}, std::pair{4096, 8191}, std::pair{8192, 9999}}) {
    // Both ends of a range are inclusive, so it holds end - start + 1 characters, and one more
    // unit is needed for the NUL. For 0 to 4095 that is 4096 characters in a buffer of 4097; the
    // last range gives 1808 in 1809, and the three add up to 10000.
    std::u16string buffer(static_cast<std::size_t>(end - start + 2), u'\xFFFF');
    ASSERT_TRUE(jabapi::GetAccessibleTextRange(vm_id_, area->object, start, end, buffer.data(),
                                               static_cast<std::int16_t>(buffer.size())));
    // The buffer was filled with 0xFFFF, so a zero in the last place was written by the call and
    // shows that the range filled the buffer exactly.
    EXPECT_EQ(buffer.back(), u'\0');
    // The NUL is left out; otherwise it would end up between the joined pieces.
    text.append(buffer.data(), buffer.size() - 1);
  }
  // Compared inside EXPECT_TRUE, so a mismatch prints the short message and not two texts of 10000
  // characters.
  EXPECT_TRUE(text == swing_app_long_text()) << "the text read back differs";

  // A buffer shorter than the range keeps len - 1 characters and the NUL.
  std::u16string small(11, u'\xFFFF');
  // The range asks for 100 characters but the buffer holds 11 units, so 10 characters and the NUL
  // come back. The call still succeeds: truncation is not reported as a failure.
  ASSERT_TRUE(jabapi::GetAccessibleTextRange(vm_id_, area->object, 0, 99, small.data(), 11));
  // The NUL is part of the expected string, because small has a fixed length of 11 and
  // std::u16string compares all of its units.
  EXPECT_EQ(small, swing_app_long_text().substr(0, 10) + u'\0');
  // No buffer, no room, or an inverted range: failure.
  EXPECT_FALSE(jabapi::GetAccessibleTextRange(vm_id_, area->object, 0, 9, nullptr, 11));
  EXPECT_FALSE(jabapi::GetAccessibleTextRange(vm_id_, area->object, 0, 9, small.data(), 0));
  EXPECT_FALSE(jabapi::GetAccessibleTextRange(vm_id_, area->object, 9, 0, small.data(), 11));
  // An element without text.
  const WalkedNode* press = walk.find("push button", "Press Me");
  ASSERT_NE(press, nullptr);
  release_walk(vm_id_, walk);
}

TEST_F(LinuxBridgeTest, ActionsChangeTheApplication) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  Walk walk = walk_tree(vm_id_, root_);
  const WalkedNode* press = walk.find("push button", "Press Me");
  const WalkedNode* counter = walk.find("label", "Pressed 0 times");
  ASSERT_NE(press, nullptr);
  ASSERT_NE(counter, nullptr);
  std::vector<std::string> names = action_names(vm_id_, press->object);
  ASSERT_NE(std::find(names.begin(), names.end(), "click"), names.end());

  // -7 is not a possible index, so a failure index that the call never wrote can be told from a
  // real 0 or 1.
  jabapi::jint failure = -7;
  EXPECT_TRUE(jabapi::DoAccessibleActions(vm_id_, press->object, actions_to_do({"click"}).get(), &failure));
  // The line printed by the application proves that the button really reacted, which the return
  // value alone would not show.
  EXPECT_TRUE(app_->wait_for_line("pressed 1"));
  // The label was found by its old text, but the handle stays with the object, so the new text is
  // read through it without another walk.
  EXPECT_TRUE(eventually([&] { return name_of(vm_id_, counter->object) == "Pressed 1 times"; }));
  // A list is carried out entry by entry: two clicks take the counter from 1 to 3.
  EXPECT_TRUE(jabapi::DoAccessibleActions(vm_id_, press->object, actions_to_do({"click", "click"}).get(), &failure));
  EXPECT_TRUE(app_->wait_for_line("pressed 3"));

  // Unknown actions fail with the index of the first one not done.
  struct Case {
    std::vector<std::string> actions;
    jabapi::jint failure_index;
  };
  for (const Case& c : {Case{{"explode"}, 0}, Case{{"click", "explode"}, 1}}) {
    failure = -7;
    // The first case does nothing and fails at index 0. The second clicks once and then fails at
    // index 1, so the counter goes from 3 to 4 over both. What was done before the failing entry
    // is not undone.
    EXPECT_FALSE(jabapi::DoAccessibleActions(vm_id_, press->object, actions_to_do(c.actions).get(), &failure));
    EXPECT_EQ(failure, c.failure_index);
  }
  EXPECT_TRUE(app_->wait_for_line("pressed 4"));  // the click before "explode" was done
  // A label has no actions: the list is empty and doing one fails.
  EXPECT_TRUE(action_names(vm_id_, counter->object).empty());
  EXPECT_FALSE(jabapi::DoAccessibleActions(vm_id_, counter->object, actions_to_do({"click"}).get(), &failure));
  release_walk(vm_id_, walk);
}

TEST_F(LinuxBridgeTest, ButtonOpeningAModalDialogDoesNotWedgeAutomation) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  Walk walk = walk_tree(vm_id_, root_);
  const WalkedNode* open_modal = walk.find("push button", "Open Modal");
  ASSERT_NE(open_modal, nullptr);
  jabapi::jint failure = 0;
  // Showing a modal dialog blocks the handler that shows it until the dialog closes. The action
  // call must therefore return without waiting for the handler to end: OK is pressed only later
  // from this same thread, so waiting would never finish.
  EXPECT_TRUE(jabapi::DoAccessibleActions(vm_id_, open_modal->object, actions_to_do({"click"}).get(), &failure));
  ASSERT_TRUE(app_->wait_for_line(std::string("opened ") + kModalTitle));

  auto dialog = wait_for_window(kModalTitle, kCommandTimeout, vm_id_);
  ASSERT_TRUE(dialog);
  jabapi::VmId vm = 0;
  jabapi::JOBJECT64 dialog_root = 0;
  // The dialog has a root context of its own, a second owned reference beside root_, which is
  // released separately at the end.
  ASSERT_TRUE(jabapi::GetAccessibleContextFromHWND(jabapi::hwnd_from_u64(*dialog), &vm, &dialog_root));
  Walk dialog_walk = walk_tree(vm, dialog_root);
  EXPECT_EQ(dialog_walk.nodes[0].role_en_us, "dialog");
  const WalkedNode* ok = dialog_walk.find("push button", "OK");
  ASSERT_NE(ok, nullptr);
  EXPECT_TRUE(jabapi::DoAccessibleActions(vm, ok->object, actions_to_do({"click"}).get(), &failure));
  EXPECT_TRUE(app_->wait_for_line("modal ok"));
  EXPECT_TRUE(app_->wait_for_line(std::string("closed ") + kModalTitle));
  // The dialog's handle stops naming a window once it has closed, while the references taken from
  // it still exist and have to be released below.
  EXPECT_TRUE(eventually([&] { return !jabapi::IsJavaWindow(jabapi::hwnd_from_u64(*dialog)); }));

  // The main frame still answers.
  EXPECT_EQ(name_of(vm_id_, root_), kMainTitle);
  release_walk(vm, dialog_walk);
  jabapi::ReleaseJavaObject(vm, dialog_root);
  release_walk(vm_id_, walk);
}

TEST_F(LinuxBridgeTest, IsSameObjectAcrossTwoHandlesOfOneObject) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  jabapi::JOBJECT64 first = jabapi::GetAccessibleChildFromContext(vm_id_, root_, 0);
  jabapi::JOBJECT64 second = jabapi::GetAccessibleChildFromContext(vm_id_, root_, 0);
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  // Two handles to one object have different values, so comparing handles with == says nothing
  // about identity; IsSameObject has to be asked.
  EXPECT_NE(first, second) << "every hand-out is a fresh reference";
  EXPECT_TRUE(jabapi::IsSameObject(vm_id_, first, second));
  EXPECT_TRUE(jabapi::IsSameObject(vm_id_, first, first));
  EXPECT_FALSE(jabapi::IsSameObject(vm_id_, first, root_));
  jabapi::ReleaseJavaObject(vm_id_, second);
  // A released reference no longer denotes anything.
  EXPECT_FALSE(jabapi::IsSameObject(vm_id_, first, second));
  jabapi::ReleaseJavaObject(vm_id_, first);
  // Back to the root alone. The comparisons above, including the one with the released handle,
  // left no reference behind.
  EXPECT_EQ(live_reference_count(vm_id_), 1);
}

// Swing makes the contexts of tree rows, list entries and table cells anew on every read; two
// walks of the window still agree which of them are the same element (the row of the same model
// path, the entry of the same value, the cell at the same place), and no two different ones are.
// Rows keep their identity when their parent expands (the first and second walks), and the rows
// it shows are told apart too (the second and third).
TEST_F(LinuxBridgeTest, IsSameObjectTellsTheSameRowsEntriesAndCellsAcrossWalks) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  const std::int64_t live_before = live_reference_count(vm_id_);
  const Walk first = walk_tree(vm_id_, root_);
  ASSERT_TRUE(app_->command("expand tree 1")) << app_->error_output();
  const Walk second = walk_tree(vm_id_, root_);
  const Walk third = walk_tree(vm_id_, root_);
  struct Case {
    const char* container_role;
    const char* container_name;
    const Walk* before;
    const Walk* after;
    std::vector<std::string> names;  // distinct entries below the container in both walks, at any depth
  };
  const Case cases[] = {
      {"tree", "Test Tree", &first, &second, {"Root", "Fruits", "Vegetables"}},
      {"tree", "Test Tree", &second, &third, {"Fruits", "Apple", "Banana", "Cherry", "Vegetables"}},
      {"list", "Test List", &first, &second, {"One", "Three", "Five"}},
      {"table", "Data Table", &first, &second, {"r0c0", "r0c1", "r2c1", "r3c2"}},
  };
  // The node named `name` below the container of a walk.
  auto below = [](const Walk& walk, const Case& c, const std::string& name) -> const WalkedNode* {
    const WalkedNode* container = walk.find(c.container_role, c.container_name);
    if (container == nullptr) return nullptr;
    std::vector<std::size_t> pending(container->children.begin(), container->children.end());
    while (!pending.empty()) {
      const WalkedNode& node = walk.nodes[pending.back()];
      pending.pop_back();
      if (node.name == name) return &node;
      pending.insert(pending.end(), node.children.begin(), node.children.end());
    }
    return nullptr;
  };
  // Every pair is also asked in one batch, which answers as the single calls do.
  std::vector<jabapi::JOBJECT64> firsts, seconds;
  std::vector<bool> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.container_name);
    for (const std::string& a : c.names) {
      const WalkedNode* before = below(*c.before, c, a);
      ASSERT_NE(before, nullptr) << a;
      for (const std::string& b : c.names) {
        const WalkedNode* after = below(*c.after, c, b);
        ASSERT_NE(after, nullptr) << b;
        ASSERT_NE(before->object, after->object);
        EXPECT_EQ(jabapi::IsSameObject(vm_id_, before->object, after->object) != 0, a == b) << a << " / " << b;
        firsts.push_back(before->object);
        seconds.push_back(after->object);
        expected.push_back(a == b);
      }
    }
  }
  firsts.push_back(root_);  // a pair with a reference the JVM does not know answers "not the same"
  seconds.push_back(0x7FFFFFFFFFFF);
  expected.push_back(false);
  ASSERT_TRUE(jabapi::hasCorvaneSameObjects());
  std::vector<std::uint8_t> same(firsts.size(), 2);
  ASSERT_TRUE(jabapi::CorvaneSameObjects(vm_id_, firsts.data(), seconds.data(),
                                         static_cast<jabapi::jint>(firsts.size()), same.data()));
  for (std::size_t i = 0; i < same.size(); ++i) EXPECT_EQ(same[i], expected[i] ? 1 : 0) << "pair " << i;
  EXPECT_FALSE(jabapi::CorvaneSameObjects(vm_id_, firsts.data(), seconds.data(), -1, same.data()));
  const WalkedNode* tree = first.find("tree", "Test Tree");
  ASSERT_NE(tree, nullptr);
  EXPECT_FALSE(jabapi::IsSameObject(vm_id_, tree->object, below(second, cases[0], "Root")->object));
  for (const Walk* walk : {&first, &second, &third}) release_walk(vm_id_, *walk);
  EXPECT_EQ(live_reference_count(vm_id_), live_before);
}

TEST_F(LinuxBridgeTest, EachEventKindIsDeliveredWithOwnedReferences) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  register_event_handlers();
  Walk walk = walk_tree(vm_id_, root_);  // listens to every context handed out
  const WalkedNode* press = walk.find("push button", "Press Me");
  const WalkedNode* field = walk.find([](const WalkedNode& n) { return n.name.empty() && n.role_en_us == "text"; });
  const WalkedNode* dynamic = walk.find("panel", "Dynamic Panel");
  ASSERT_NE(press, nullptr);
  ASSERT_NE(field, nullptr);
  ASSERT_NE(dynamic, nullptr);
  auto from = [&](const WalkedNode* node) {
    return [node](const ReceivedEvent& e) {
      return e.source != 0 && jabapi::IsSameObject(e.vm_id, e.source, node->object);
    };
  };

  // The JDK reports the previously set name: none (a null text) the first time.
  ASSERT_TRUE(app_->command("rename press Renamed Button"));
  auto name = EventLog::instance().wait_for([&](const ReceivedEvent& e) { return e.kind == "name"; });
  ASSERT_TRUE(name);
  EXPECT_EQ(name->vm_id, vm_id_);
  EXPECT_NE(name->event, 0);
  EXPECT_EQ(name->old_value, std::nullopt);
  EXPECT_EQ(name->new_value, std::optional<std::string>("Renamed Button"));
  EXPECT_TRUE(from(press)(*name));
  ASSERT_TRUE(app_->command("rename press Renamed Again"));
  auto renamed = EventLog::instance().wait_for(
      [&](const ReceivedEvent& e) { return e.kind == "name" && e.new_value == "Renamed Again"; });
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->old_value, std::optional<std::string>("Renamed Button"));
  EXPECT_NE(renamed->event, name->event);
  EXPECT_NE(renamed->source, name->source) << "every event carries fresh references";
  EXPECT_TRUE(jabapi::IsSameObject(vm_id_, renamed->source, name->source));

  ASSERT_TRUE(app_->command("describe press Presses the button"));
  auto description = EventLog::instance().wait_for([&](const ReceivedEvent& e) { return e.kind == "description"; });
  ASSERT_TRUE(description);
  EXPECT_EQ(description->new_value, std::optional<std::string>("Presses the button"));

  ASSERT_TRUE(app_->command("disable press"));
  auto state = EventLog::instance().wait_for([&](const ReceivedEvent& e) {
    return e.kind == "state" && (e.old_value == "enabled" || e.new_value == "enabled");
  });
  ASSERT_TRUE(state);
  EXPECT_TRUE(from(press)(*state));

  ASSERT_TRUE(app_->command("settext field Typed text"));
  auto text = EventLog::instance().wait_for([&](const ReceivedEvent& e) { return e.kind == "text" && from(field)(e); });
  EXPECT_TRUE(text);

  ASSERT_TRUE(app_->command("add Added Button"));
  auto added = EventLog::instance().wait_for([&](const ReceivedEvent& e) { return e.kind == "child" && e.new_child; });
  ASSERT_TRUE(added);
  EXPECT_EQ(added->old_child, 0);
  EXPECT_EQ(name_of(vm_id_, added->new_child), "Added Button");
  EXPECT_TRUE(from(dynamic)(*added));
  ASSERT_TRUE(app_->command("remove Added Button"));
  auto removed =
      EventLog::instance().wait_for([&](const ReceivedEvent& e) { return e.kind == "child" && e.old_child; });
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->new_child, 0);
  EXPECT_TRUE(jabapi::IsSameObject(vm_id_, removed->old_child, added->new_child));

  unregister_event_handlers();
  // Once unregistered, nothing arrives; events still travelling are released by the bridge.
  ASSERT_TRUE(app_->command("rename press Unheard"));
  EventLog::instance().release_all();
  release_walk(vm_id_, walk);
  EXPECT_TRUE(eventually([&] { return live_reference_count(vm_id_) == 1; }))
      << "live references: " << live_reference_count(vm_id_);
  EXPECT_FALSE(EventLog::instance().wait_for([](const ReceivedEvent&) { return true; }, 300ms));
}

// The centre of an element on the screen.
std::pair<int, int> centre_of(jabapi::VmId vm_id, jabapi::JOBJECT64 object) {
  auto info = std::make_unique<jabapi::AccessibleContextInfo>();
  if (!jabapi::GetAccessibleContextInfo(vm_id, object, info.get())) return {-1, -1};
  return {info->x + info->width / 2, info->y + info->height / 2};
}

// Acts at the X server as a user's mouse and keyboard would (not through the bridge).
bool user_does(const std::string& xdotool_arguments) {
  return std::system(("xdotool " + xdotool_arguments + " >/dev/null 2>&1").c_str()) == 0;
}

TEST_F(LinuxBridgeTest, TheUsersClicksFocusTypingAndKeysArriveOnlyWhileSubscribed) {
  // The program runs on a display of its own (tests/support/private_display.cc): no other test's
  // window takes the clicks.
  ASSERT_EQ(std::system("command -v xdotool >/dev/null 2>&1"), 0)
      << "xdotool is not installed (scripts/install-deps.sh)";
  ASSERT_NO_FATAL_FAILURE(start_app());
  const std::int64_t live_before = live_reference_count(vm_id_);
  Walk walk = walk_tree(vm_id_, root_);  // the field's context is listened to: its caret moves are heard
  const WalkedNode* press = walk.find("push button", "Press Me");
  const WalkedNode* field = walk.find([](const WalkedNode& n) { return n.name.empty() && n.role_en_us == "text"; });
  ASSERT_NE(press, nullptr);
  ASSERT_NE(field, nullptr);
  auto from = [&](const WalkedNode* node) {
    return [node](const ReceivedEvent& e) {
      return e.source != 0 && jabapi::IsSameObject(e.vm_id, e.source, node->object);
    };
  };
  register_input_handlers();
  const auto [press_x, press_y] = centre_of(vm_id_, press->object);
  ASSERT_TRUE(user_does("mousemove " + std::to_string(press_x) + " " + std::to_string(press_y) + " click 1"));
  auto click = EventLog::instance().wait_for(
      [&](const ReceivedEvent& e) { return e.kind == "mouse-clicked" && from(press)(e); });
  ASSERT_TRUE(click) << EventLog::instance().describe() << app_->error_output();
  EXPECT_EQ(click->vm_id, vm_id_);
  EXPECT_NE(click->event, 0);
  ASSERT_TRUE(app_->wait_for_line("pressed 1")) << "the user's click pressed the button";

  const auto [field_x, field_y] = centre_of(vm_id_, field->object);
  ASSERT_TRUE(user_does("mousemove " + std::to_string(field_x) + " " + std::to_string(field_y) + " click 1"));
  EXPECT_TRUE(EventLog::instance().wait_for([&](const ReceivedEvent& e) {
    return e.kind == "focus-gained" && from(field)(e);
  })) << EventLog::instance().describe();
  ASSERT_TRUE(user_does("key End type xy"));
  auto caret = EventLog::instance().wait_for([&](const ReceivedEvent& e) {
    return e.kind == "caret" && from(field)(e) && e.new_value == std::to_string(std::string("Field textxy").size());
  });
  EXPECT_TRUE(caret) << EventLog::instance().describe();
  // Enter and Shift+Tab come from the focused field with the modifiers held; the letter typed
  // before them is no key event (its text change is).
  ASSERT_TRUE(user_does("key a Return shift+Tab"));
  auto key_from_field = [&](const char* key, const char* modifiers) {
    return [&, key, modifiers](const ReceivedEvent& e) {
      return e.kind == "key-pressed" && e.old_value == key && e.new_value == modifiers && from(field)(e);
    };
  };
  auto enter = EventLog::instance().wait_for(key_from_field("13", "0"));
  EXPECT_TRUE(enter) << EventLog::instance().describe();
  auto back_tab = EventLog::instance().wait_for(key_from_field("9", "1"));
  ASSERT_TRUE(back_tab) << EventLog::instance().describe();
  EXPECT_NE(back_tab->event, 0);
  EXPECT_FALSE(EventLog::instance().wait_for(
      [](const ReceivedEvent& e) { return e.kind == "key-pressed" && e.old_value != "13" && e.old_value != "9"; }, 0ms))
      << EventLog::instance().describe();

  unregister_input_handlers();
  EventLog::instance().release_all();
  // Once nobody subscribes, the agent no longer listens: the user's clicks send nothing.
  ASSERT_TRUE(user_does("mousemove " + std::to_string(press_x) + " " + std::to_string(press_y) + " click 1"));
  ASSERT_TRUE(app_->wait_for_line("pressed 2"));
  ASSERT_TRUE(user_does("key Escape"));
  EXPECT_FALSE(EventLog::instance().wait_for([](const ReceivedEvent&) { return true; }, 300ms))
      << EventLog::instance().describe();
  release_walk(vm_id_, walk);
  EXPECT_TRUE(eventually([&] { return live_reference_count(vm_id_) == live_before; }))
      << "live references: " << live_reference_count(vm_id_);
  // The application ends before its display does.
  jabapi::ReleaseJavaObject(vm_id_, std::exchange(root_, 0));
  app_.reset();
}

TEST_F(LinuxBridgeTest, VersionInfoNamesTheJvmAndBothHalves) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  auto info = std::make_unique<jabapi::AccessBridgeVersionInfo>();
  ASSERT_TRUE(jabapi::GetVersionInfo(vm_id_, info.get()));
  // The test expects a Java 17 runtime. The other fields must name the agent for the Java half and
  // the library for the native half, since the two are built as separate pieces.
  EXPECT_TRUE(decode_fixed_utf16(info->VMversion, 256).starts_with("17")) << decode_fixed_utf16(info->VMversion, 256);
  EXPECT_NE(decode_fixed_utf16(info->bridgeJavaClassVersion, 256).find("corvane-bridge-agent"), std::string::npos);
  EXPECT_NE(decode_fixed_utf16(info->bridgeJavaDLLVersion, 256).find("corvane-bridge-agent"), std::string::npos);
  EXPECT_NE(decode_fixed_utf16(info->bridgeWinDLLVersion, 256).find("libcorvane-bridge"), std::string::npos);
  // A vm id with no JVM behind it fails and does not fall back to some other connection.
  EXPECT_FALSE(jabapi::GetVersionInfo(vm_id_ + 1000000, info.get()));
}

TEST_F(LinuxBridgeTest, EntryPointsWithoutImplementationAnswerTheirFailureValue) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  // The failure value depends on what a call returns: -1 for the depth and the selection counts,
  // where 0 would be a real answer, and 0 for handles, success flags, the visible child count and
  // the waiting events.
  EXPECT_EQ(jabapi::GetObjectDepth(vm_id_, root_), -1);
  EXPECT_EQ(jabapi::GetAccessibleSelectionCountFromContext(vm_id_, root_), -1);
  EXPECT_EQ(jabapi::GetAccessibleTableRowSelectionCount(vm_id_, root_), -1);
  EXPECT_EQ(jabapi::GetAccessibleParentFromContext(vm_id_, root_), 0);
  EXPECT_EQ(jabapi::GetTopLevelObject(vm_id_, root_), 0);
  EXPECT_EQ(jabapi::GetVisibleChildrenCount(vm_id_, root_), 0);
  EXPECT_EQ(jabapi::SetCaretPosition(vm_id_, root_, 0), 0);
  EXPECT_EQ(jabapi::GetEventsWaiting(), 0);
  EXPECT_EQ(live_reference_count(vm_id_), 1) << "no failing entry point hands out a reference";
}

// A context's parent is handed out as a fresh reference to the same object
// as the parent's own; a window has none and hands out nothing.
TEST_F(LinuxBridgeTest, ParentOfAContextIsItsParentAndAWindowHasNone) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  const jabapi::JOBJECT64 child = jabapi::GetAccessibleChildFromContext(vm_id_, root_, 0);
  ASSERT_NE(child, 0);
  const jabapi::JOBJECT64 grandchild = jabapi::GetAccessibleChildFromContext(vm_id_, child, 0);
  ASSERT_NE(grandchild, 0);
  const jabapi::JOBJECT64 up = jabapi::GetAccessibleParentFromContext(vm_id_, grandchild);
  ASSERT_NE(up, 0);
  EXPECT_NE(up, child) << "a reference of its own";
  EXPECT_TRUE(jabapi::IsSameObject(vm_id_, up, child));
  const jabapi::JOBJECT64 top = jabapi::GetAccessibleParentFromContext(vm_id_, up);
  ASSERT_NE(top, 0);
  EXPECT_TRUE(jabapi::IsSameObject(vm_id_, top, root_));
  EXPECT_EQ(live_reference_count(vm_id_), 5);
  EXPECT_EQ(jabapi::GetAccessibleParentFromContext(vm_id_, top), 0);
  EXPECT_EQ(live_reference_count(vm_id_), 5);
  for (jabapi::JOBJECT64 reference : {top, up, grandchild, child}) jabapi::ReleaseJavaObject(vm_id_, reference);
  EXPECT_TRUE(eventually([&] { return live_reference_count(vm_id_) == 1; }));
}

// The element at a screen point is the deepest one there, handed out as a
// fresh reference; a point outside the window answers nothing and hands out
// nothing.
TEST_F(LinuxBridgeTest, ContextAtAPointIsTheDeepestElementThere) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  auto root_info = std::make_unique<jabapi::AccessibleContextInfo>();
  ASSERT_TRUE(jabapi::GetAccessibleContextInfo(vm_id_, root_, root_info.get()));
  jabapi::JOBJECT64 found = 0;
  // A point 5 pixels left of and above the frame's corner lies outside it. The call must fail
  // without handing out a reference, which the count of 1 confirms.
  EXPECT_FALSE(jabapi::GetAccessibleContextAt(vm_id_, root_, root_info->x - 5, root_info->y - 5, &found));
  EXPECT_EQ(live_reference_count(vm_id_), 1);
  // The middle of the frame: with x = 100 and width = 400 the point has x = 300.
  ASSERT_TRUE(jabapi::GetAccessibleContextAt(vm_id_, root_, root_info->x + root_info->width / 2,
                                             root_info->y + root_info->height / 2, &found));
  ASSERT_NE(found, 0);
  // Two references: the root and the element just found.
  EXPECT_EQ(live_reference_count(vm_id_), 2);
  auto info = std::make_unique<jabapi::AccessibleContextInfo>();
  ASSERT_TRUE(jabapi::GetAccessibleContextInfo(vm_id_, found, info.get()));
  EXPECT_FALSE(jabapi::IsSameObject(vm_id_, found, root_)) << "a descendant, not the window";
  // The element's horizontal extent is half open: its left edge belongs to it and x + width is the
  // first pixel after it.
  EXPECT_GE(root_info->x + root_info->width / 2, info->x);
  EXPECT_LT(root_info->x + root_info->width / 2, info->x + info->width);
  jabapi::ReleaseJavaObject(vm_id_, found);
  EXPECT_TRUE(eventually([&] { return live_reference_count(vm_id_) == 1; }));
}

// The bridge's click export, as the platform layer calls it: refused for what the agent cannot
// click (a point outside the window, a button or count out of range, a window that is not there),
// delivered where a real click would land otherwise.
TEST_F(LinuxBridgeTest, ClicksLandWhereTheToolkitWouldDeliverThemAndBadOnesAreRefused) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  Walk walk = walk_tree(vm_id_, root_);
  const WalkedNode* press = walk.find("push button", "Press Me");
  ASSERT_NE(press, nullptr);
  auto root_info = std::make_unique<jabapi::AccessibleContextInfo>();
  ASSERT_TRUE(jabapi::GetAccessibleContextInfo(vm_id_, root_, root_info.get()));
  auto button = std::make_unique<jabapi::AccessibleContextInfo>();
  ASSERT_TRUE(jabapi::GetAccessibleContextInfo(vm_id_, press->object, button.get()));
  const platform::WindowHandle window = jabapi::hwnd_from_u64(hwnd_);
  const std::int32_t left = root_info->x, top = root_info->y;
  const std::int32_t right = left + root_info->width, bottom = top + root_info->height;
  struct Case {
    const char* what;
    platform::WindowHandle window;
    platform::MouseClick click;
  };
  const Case refused[] = {
      {"left of the window", window, {left - 1, top + 5, platform::kLeftButton, 1, 0}},
      {"right of the window", window, {right, top + 5, platform::kLeftButton, 1, 0}},
      {"below the window", window, {left + 5, bottom, platform::kLeftButton, 1, 0}},
      {"no button", window, {left + 5, top + 5, 0, 1, 0}},
      {"a fourth button", window, {left + 5, top + 5, 4, 1, 0}},
      {"no click", window, {left + 5, top + 5, platform::kLeftButton, 0, 0}},
      {"four clicks", window, {left + 5, top + 5, platform::kLeftButton, 4, 0}},
      {"a window the JVM never had",
       jabapi::hwnd_from_u64((hwnd_ & ~0xFFFFFFFFull) | 0xFFFFFF),
       {left + 5, top + 5, platform::kLeftButton, 1, 0}},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(platform::post_click(c.window, c.click));
  }
  ASSERT_TRUE(platform::post_click(
      window, {button->x + button->width / 2, button->y + button->height / 2, platform::kLeftButton, 1, 0}));
  EXPECT_TRUE(app_->wait_for_line("pressed 1")) << app_->error_output();
  // A right click does not press a button; a double click presses it once per click.
  ASSERT_TRUE(platform::post_click(window, {button->x + 2, button->y + 2, platform::kRightButton, 1, 0}));
  ASSERT_TRUE(platform::post_click(window, {button->x + 2, button->y + 2, platform::kLeftButton, 2, 0}));
  EXPECT_TRUE(app_->wait_for_line("pressed 2"));
  EXPECT_TRUE(app_->wait_for_line("pressed 3"));
  release_walk(vm_id_, walk);
  EXPECT_TRUE(eventually([&] { return live_reference_count(vm_id_) == 1; }));
}

TEST_F(LinuxBridgeTest, ConcurrentWalksSeeTheSameTree) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  constexpr int kThreads = 4;
  std::vector<Walk> walks(kThreads);
  std::vector<std::thread> threads;
  // The vector already has its full size, so no thread moves another's element, and each thread
  // writes only its own. t is captured by value because the loop changes it while the threads run.
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { walks[t] = walk_tree(vm_id_, root_); });
  for (auto& thread : threads) thread.join();
  // Reduces a walk to its roles and names in walk order. The handles are left out because every
  // walk gets different ones for the same objects.
  auto shape = [](const Walk& walk) {
    std::vector<std::string> rows;
    for (const auto& node : walk.nodes) rows.push_back(node.role_en_us + "|" + node.name);
    return rows;
  };
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(walks[t].failed_children + walks[t].failed_infos, 0u);
    EXPECT_EQ(shape(walks[t]), shape(walks[0]));
    release_walk(vm_id_, walks[t]);
  }
  // The walks shared root_ and did not release it, so it is the one reference left.
  EXPECT_EQ(live_reference_count(vm_id_), 1);
}

TEST_F(LinuxBridgeTest, JvmKilledDuringACallFailsItWithoutHanging) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  ASSERT_TRUE(app_->send("sleep 120000"));  // holds the event thread: reads wait for it
  // Waiting for this line makes sure the event thread is already held; otherwise the read could be
  // answered before the sleep began.
  ASSERT_TRUE(app_->wait_for_line("sleeping"));
  // Starts at -1, which is neither success nor failure, so the 0 expected later must have come
  // from the call.
  std::atomic<int> result{-1};
  std::thread caller([&] {
    auto info = std::make_unique<jabapi::AccessibleContextInfo>();
    result = jabapi::GetAccessibleContextInfo(vm_id_, root_, info.get());
  });
  // Give the call time to reach the agent; the outcome does not depend on it.
  std::this_thread::sleep_for(300ms);
  // Copied before the kill because the file is looked for afterwards.
  std::string socket = app_->socket_path();
  app_->kill_now();
  // The join is the check for hanging: if the death of the JVM did not end the call, the test
  // would stop here.
  caller.join();
  EXPECT_EQ(result.load(), 0);

  auto info = std::make_unique<jabapi::AccessibleContextInfo>();
  EXPECT_FALSE(jabapi::GetAccessibleContextInfo(vm_id_, root_, info.get()));
  EXPECT_FALSE(jabapi::IsJavaWindow(jabapi::hwnd_from_u64(hwnd_)));
  // -1 means the count could not be obtained, as opposed to 0, which would mean no references.
  EXPECT_EQ(live_reference_count(vm_id_), -1);
  // The listing skips the dead JVM and removes its stale socket.
  for (const auto& window : java_windows()) EXPECT_NE(window.hwnd >> 32, hwnd_ >> 32);
  // This must come after the listing above: it is the listing that removes the file, and not the
  // failed calls before it.
  EXPECT_FALSE(std::filesystem::exists(socket));
  jabapi::ReleaseJavaObject(vm_id_, root_);  // harmless on a dead JVM
  root_ = 0;
}

// The sockets this process has open now.
int open_socket_descriptors() {
  // Each entry of /proc/self/fd is a link, and that of a socket reads like "socket:[12345]". A
  // descriptor can close between the listing and the read of its link, so an error skips the entry
  // and does not throw.
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string().starts_with("socket:")) ++count;
  }
  return count;
}

TEST_F(LinuxBridgeTest, ConnectionOfAJvmThatEndedKeepsNoDescriptor) {
  // The process may already hold sockets of its own, so the test compares with this number and not
  // with zero.
  const int before = open_socket_descriptors();
  ASSERT_NO_FATAL_FAILURE(start_app());
  EXPECT_GT(open_socket_descriptors(), before);
  // Released before the kill so that no bridge call is made afterwards. A later call could notice
  // the dead connection and close it, which would hide whether it closes by itself.
  jabapi::ReleaseJavaObject(vm_id_, root_);
  root_ = 0;
  app_->kill_now();
  // Ends the fixture's own hold on the process too, so that descriptors kept by the application
  // object do not count.
  app_.reset();
  // Nothing asks for that JVM again: its connection must let the socket go by itself.
  EXPECT_TRUE(eventually([&] { return open_socket_descriptors() == before; }))
      << open_socket_descriptors() << " sockets open, " << before << " before the application";
}

TEST_F(LinuxBridgeTest, BusyEventThreadFailsAReadAfterABoundedWait) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  ASSERT_TRUE(app_->send("sleep 8000"));
  // Only once the event thread is known to be asleep does the failure below show the agent giving
  // up on it.
  ASSERT_TRUE(app_->wait_for_line("sleeping"));
  auto info = std::make_unique<jabapi::AccessibleContextInfo>();
  EXPECT_FALSE(jabapi::GetAccessibleContextInfo(vm_id_, root_, info.get()));
  // The agent gave up on its event thread: the application does not answer, which is not an
  // element that has gone (the JVM's agent itself answers, so no connection mark says so).
  EXPECT_EQ(jabapi::CorvaneVmState(vm_id_), jabapi::kCorvaneVmNotAnswering);
  // The read failed before the sleep was over. Once this line appears the event thread is free
  // again, and the same reference works as before.
  ASSERT_TRUE(app_->wait_for_line("done sleep"));
  EXPECT_TRUE(jabapi::GetAccessibleContextInfo(vm_id_, root_, info.get()));
  EXPECT_EQ(decode_fixed_utf16(info->name, jabapi::MAX_STRING_SIZE), kMainTitle);
  EXPECT_EQ(jabapi::CorvaneVmState(vm_id_), jabapi::kCorvaneVmAnswering);
  // A reference the agent never handed out fails with an answer: the JVM answers.
  EXPECT_FALSE(jabapi::GetAccessibleContextInfo(vm_id_, root_ + 1'000'000, info.get()));
  EXPECT_EQ(jabapi::CorvaneVmState(vm_id_), jabapi::kCorvaneVmAnswering);
}

// The watchdog answers a read that the event thread is still inside of; the reference that read
// hands out when it ends at last goes to nobody and is released at once.
TEST_F(LinuxBridgeTest, AChildReadTheWatchdogAnsweredFirstLeavesNoReference) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  const std::int64_t before = live_reference_count(vm_id_);
  ASSERT_TRUE(app_->command("slow-child 8000"));
  // The 0 comes back while the read is still under way on the event thread, and the state checked
  // next shows that it means "no answer" and not "no such child".
  EXPECT_EQ(jabapi::GetAccessibleChildFromContext(vm_id_, root_, 0), 0);
  EXPECT_EQ(jabapi::CorvaneVmState(vm_id_), jabapi::kCorvaneVmNotAnswering);
  ASSERT_TRUE(app_->wait_for_line("slow child read ended"));
  // A command runs on the event thread after the read's request has been finished there.
  ASSERT_TRUE(app_->command("sync"));
  // By now the read has ended and its late result has been dropped, so an unreleased child would
  // show as one more than before.
  EXPECT_EQ(live_reference_count(vm_id_), before);
}

// Stops a process until destroyed, which continues it whatever the test's outcome.
class StoppedProcess {
 public:
  // SIGSTOP is delivered on its own time: wait until the kernel shows the process stopped ("T").
  explicit StoppedProcess(pid_t pid) : pid_(pid) {
    ::kill(pid_, SIGSTOP);
    // The wait is bounded: if the process never shows as stopped, construction ends after 30
    // seconds and the test goes on with its own checks.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (state() != 'T' && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  }
  ~StoppedProcess() { resume(); }
  // May be called more than once. Setting pid_ to 0 makes later calls do nothing, and the guard
  // matters because kill with a pid of 0 signals the caller's whole process group.
  void resume() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
    pid_ = 0;
  }

 private:
  // The state letter of /proc/PID/stat, which follows the parenthesised command name.
  char state() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name may itself contain spaces or parentheses, so the last ")" is looked for. In
    // "4711 (java) T 1" the state is two places after it. A file that cannot be read gives '?',
    // which counts as not stopped.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
  }

  // The process to continue; 0 once it has been continued.
  pid_t pid_;
};

// The title alone would also match the main frame of another JVM, so the process id in the upper
// half of the handle is compared as well.
bool lists_main_frame_of(jabapi::VmId vm_id) {
  for (const auto& window : java_windows()) {
    if (window.title == kMainTitle && static_cast<jabapi::VmId>(window.hwnd >> 32) == vm_id) return true;
  }
  return false;
}

TEST_F(LinuxBridgeTest, StoppedJvmFailsFurtherCallsAtOnceUntilItAnswersAgain) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  auto info = std::make_unique<jabapi::AccessibleContextInfo>();
  // Half the bridge's call time-out: a call that waited for its own time-out cannot pass below it.
  constexpr auto kFailsAtOnce = 7s;
  {
    StoppedProcess stopped(app_->pid());
    // The first call waits out its time-out; every later one fails without waiting.
    EXPECT_FALSE(jabapi::GetAccessibleContextInfo(vm_id_, root_, info.get()));
    for (int i = 0; i < 3; ++i) {
      // One limit covers all three calls of a round, so none of them may wait out its own
      // time-out.
      auto start = std::chrono::steady_clock::now();
      EXPECT_FALSE(jabapi::GetAccessibleContextInfo(vm_id_, root_, info.get()));
      EXPECT_FALSE(jabapi::IsJavaWindow(jabapi::hwnd_from_u64(hwnd_)));
      EXPECT_FALSE(lists_main_frame_of(vm_id_));
      EXPECT_LT(std::chrono::steady_clock::now() - start, kFailsAtOnce) << "round " << i;
    }
  }
  // Continued, the JVM answers again and the connection is used as before.
  EXPECT_TRUE(eventually([&] { return jabapi::GetAccessibleContextInfo(vm_id_, root_, info.get()) != 0; }));
  EXPECT_EQ(decode_fixed_utf16(info->name, jabapi::MAX_STRING_SIZE), kMainTitle);
  // The listing is checked on its own: it left the JVM out while it was stopped and must take it
  // in again.
  EXPECT_TRUE(eventually([&] { return lists_main_frame_of(vm_id_); }));
}

// A call that failed while the JVM was stopped is read as unanswered by the thread that made it,
// even once a reply (the probe's, or the late one of the call that timed out) has cleared the
// connection's mark: a caller asking why its call failed must not take it for a vanished element.
TEST_F(LinuxBridgeTest, ACallThatFailedDuringAStopStaysUnansweredAfterTheJvmAnswersAgain) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  auto info = std::make_unique<jabapi::AccessibleContextInfo>();
  {
    StoppedProcess stopped(app_->pid());
    EXPECT_FALSE(jabapi::GetAccessibleContextInfo(vm_id_, root_, info.get()));  // waits out the time-out
    EXPECT_FALSE(jabapi::GetAccessibleContextInfo(vm_id_, root_, info.get()));  // fails at once, probes
  }
  // Read from a thread that made no call: the connection's own state.
  auto state_elsewhere = [&] {
    jabapi::jint state = -1;
    // The thread is joined at once, so state is written before it is returned. A new thread each
    // time matters: it has no failed call of its own, so what it reads cannot come from a record
    // kept for this thread.
    std::thread([&] { state = jabapi::CorvaneVmState(vm_id_); }).join();
    return state;
  };
  EXPECT_TRUE(eventually([&] { return state_elsewhere() == jabapi::kCorvaneVmAnswering; }));
  // The same question asked on the two threads has two answers now: the connection has recovered,
  // but this thread's last call was never answered. The window form below must agree with it.
  EXPECT_EQ(jabapi::CorvaneVmState(vm_id_), jabapi::kCorvaneVmNotAnswering);
  EXPECT_EQ(jabapi::CorvaneWindowVmState(jabapi::hwnd_from_u64(hwnd_)), jabapi::kCorvaneVmNotAnswering);
  // The next call of this thread is answered, and so is its record.
  EXPECT_TRUE(jabapi::GetAccessibleContextInfo(vm_id_, root_, info.get()));
  EXPECT_EQ(jabapi::CorvaneVmState(vm_id_), jabapi::kCorvaneVmAnswering);
}

TEST_F(LinuxBridgeTest, ListingLeavesOutASocketThatNeverGreets) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  // A socket of our own user (this test process) that accepts connections and never greets.
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Sockets in the directory are named by process id, so this one makes the test process itself
  // look like a JVM with an agent.
  const std::string path = runtime_directory_->socket_directory() + "/" + std::to_string(getpid());
  // The path must be shorter than the field, which leaves room for the terminating zero supplied
  // by the zeroed address.
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  std::copy(path.begin(), path.end(), address.sun_path);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 8), 0);

  // The listing answers with the real application while the bridge still waits for the greeting.
  EXPECT_TRUE(lists_main_frame_of(vm_id_));
  pollfd incoming{listener, POLLIN, 0};
  ASSERT_EQ(poll(&incoming, 1, 10000), 1) << "the bridge never connected to the silent socket";
  int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(peer, 0);
  std::vector<std::byte> hello(64);
  // The bridge greets first. Its bytes are taken off the socket so that the next recv tells
  // whether the connection is still open.
  ASSERT_GT(recv(peer, hello.data(), hello.size(), MSG_DONTWAIT), 0);  // its greeting to us
  char byte = 0;
  // Without blocking, -1 means nothing to read on an open connection, while 0 would mean that the
  // bridge has already closed it.
  EXPECT_EQ(recv(peer, &byte, 1, MSG_DONTWAIT), -1) << "the listing waited until the greeting was given up";
  // While that greeting is pending, listings do not wait for it again.
  EXPECT_TRUE(lists_main_frame_of(vm_id_));
  EXPECT_TRUE(lists_main_frame_of(vm_id_));

  // Once the greeting is given up, the socket is left alone for a while: listings do not connect again.
  pollfd closed{peer, POLLIN, 0};
  // A closed peer counts as readable, so the poll wakes up when the bridge gives up, and the recv
  // of 0 bytes that follows confirms the end of the stream.
  ASSERT_EQ(poll(&closed, 1, 30000), 1);
  EXPECT_EQ(recv(peer, &byte, 1, 0), 0);
  close(peer);
  EXPECT_TRUE(lists_main_frame_of(vm_id_));
  EXPECT_TRUE(lists_main_frame_of(vm_id_));
  // No connection is waiting even after two more listings, so a socket that failed to greet is not
  // tried again on each one.
  EXPECT_EQ(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC), -1) << "a listing connected again at once";
  // A call to it fails, and reads as a JVM that does not answer, not as one that has gone.
  jabapi::AccessBridgeVersionInfo version{};
  EXPECT_FALSE(jabapi::GetVersionInfo(getpid(), &version));
  EXPECT_EQ(jabapi::CorvaneVmState(getpid()), jabapi::kCorvaneVmNotAnswering);
  close(listener);
  // Closing a bound socket leaves its file in the directory, so it is removed by hand.
  unlink(path.c_str());
}

// Reads exactly n bytes, waiting at most ten seconds for each part.
bool read_exactly(int fd, void* out, std::size_t n) {
  auto* bytes = static_cast<char*>(out);
  // A stream socket may deliver a frame in several pieces, so the loop adds up the parts until n
  // bytes are there. The end of the stream, an error or a time-out gives false, and the bytes read
  // until then are lost to the caller.
  for (std::size_t done = 0; done < n;) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 10000) != 1) return false;
    ssize_t got = recv(fd, bytes + done, n - done, 0);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

TEST_F(LinuxBridgeTest, RefusedSubscriptionLetsTheSocketGo) {
  register_event_handlers();  // connections subscribe to events from now on
  // No application is started in this test, so the directory that the agent would have provided is
  // made here.
  ASSERT_TRUE(std::filesystem::create_directory(runtime_directory_->socket_directory()));
  // The mode is set explicitly because that of a new directory depends on the umask, and the
  // bridge refuses a directory that others can enter.
  ASSERT_EQ(chmod(runtime_directory_->socket_directory().c_str(), 0700), 0);
  // An agent of our own user (this test process) that greets and refuses the subscription.
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = runtime_directory_->socket_directory() + "/" + std::to_string(getpid());
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  std::copy(path.begin(), path.end(), address.sun_path);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  std::atomic<bool> refused{false};
  std::atomic<bool> socket_let_go{false};
  // The agent's side needs its own thread: the IsJavaWindow call below connects and waits for the
  // greeting and the subscription on this one.
  std::thread agent([&] {
    pollfd incoming{listener, POLLIN, 0};
    if (poll(&incoming, 1, 30000) != 1) return;
    int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return;
    // The bridge's greeting is 12 bytes: a length, the magic number and the version, 4 bytes each.
    char hello[12];
    wire::FrameWriter greeting;
    greeting.u32(wire::kMagic).u8(wire::kStatusSuccess).u32(wire::kProtocolVersion).str(u"17").str(u"fake").str(u":0");
    const std::vector<std::byte> greeting_frame = greeting.finish();
    char subscribe[13];  // length, id, opcode, mask
    // The chain follows the order of the protocol and stops at the first step that goes wrong,
    // leaving refused false. The opcode is at index 8, after the length in bytes 0 to 3 and the id
    // in bytes 4 to 7.
    if (read_exactly(peer, hello, sizeof(hello)) &&
        send(peer, greeting_frame.data(), greeting_frame.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(greeting_frame.size()) &&
        read_exactly(peer, subscribe, sizeof(subscribe)) &&
        static_cast<std::uint8_t>(subscribe[8]) == static_cast<std::uint8_t>(wire::Opcode::kSubscribe)) {
      // The answer must carry the id of the request it belongs to, so it is copied from the frame.
      // memcpy is used because the char buffer need not be aligned for a 32-bit read.
      std::uint32_t id = 0;
      std::memcpy(&id, subscribe + 4, 4);
      wire::FrameWriter answer;
      answer.u32(id).u8(wire::kStatusFailure);
      const std::vector<std::byte> answer_frame = answer.finish();
      refused = send(peer, answer_frame.data(), answer_frame.size(), MSG_NOSIGNAL) > 0;
      // The bridge gives the connection up: its end of the socket closes.
      pollfd closed{peer, POLLIN, 0};
      char byte = 0;
      // recv returning 0 means that the other end has closed. This is read before the thread
      // closes peer, so it can only be the bridge's doing.
      socket_let_go = poll(&closed, 1, 30000) == 1 && recv(peer, &byte, 1, 0) == 0;
    }
    close(peer);
  });
  // Process id in the upper half and window number 1 in the lower. Asking about it is what makes
  // the bridge connect to this process.
  const std::uint64_t window = static_cast<std::uint64_t>(getpid()) << 32 | 1;
  EXPECT_FALSE(jabapi::IsJavaWindow(jabapi::hwnd_from_u64(window)));
  // Joined before the listener is closed, since the thread uses it, and before the two flags are
  // read.
  agent.join();
  unregister_event_handlers();
  close(listener);
  unlink(path.c_str());
  // The two results are checked apart: if this one fails the exchange never reached the refusal,
  // and the next one says nothing about the socket.
  EXPECT_TRUE(refused.load()) << "the bridge did not greet and subscribe as expected";
  EXPECT_TRUE(socket_let_go.load()) << "the connection whose subscription was refused kept its socket";
}

// A peer of our own user that floods events: beyond what waits for delivery its connection is ended,
// and the real application's events still arrive.
TEST_F(LinuxBridgeTest, AJvmThatFloodsEventsIsEndedAndTheOthersStillDeliver) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  Walk walk = walk_tree(vm_id_, root_);  // listens to every context handed out
  // The flood's events are held up at their handler, so that they pile up as behind a slow consumer.
  static std::atomic<bool> hold_flood{true};
  static std::atomic<jabapi::VmId> flooder_vm{0};
  flooder_vm = getpid();
  register_event_handlers();
  jabapi::SetPropertyTextChangeFP([](jabapi::VmId vm, jabapi::JOBJECT64 e, jabapi::JOBJECT64 s) {
    if (vm == flooder_vm.load()) {
      while (hold_flood.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return;
    }
    EventLog::instance().add({"text", vm, e, s, 0, 0, std::nullopt, std::nullopt});
  });
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = runtime_directory_->socket_directory() + "/" + std::to_string(getpid());
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  std::copy(path.begin(), path.end(), address.sun_path);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  std::atomic<bool> subscribed{false};
  std::atomic<bool> ended{false};
  std::atomic<std::uint64_t> sent_events{0};
  std::thread flooder([&] {
    pollfd incoming{listener, POLLIN, 0};
    if (poll(&incoming, 1, 30000) != 1) return;
    int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return;
    char hello[12];
    wire::FrameWriter greeting;
    greeting.u32(wire::kMagic).u8(wire::kStatusSuccess).u32(wire::kProtocolVersion).str(u"17").str(u"fake").str(u":0");
    const std::vector<std::byte> greeting_frame = greeting.finish();
    char subscribe[13];
    if (read_exactly(peer, hello, sizeof(hello)) &&
        send(peer, greeting_frame.data(), greeting_frame.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(greeting_frame.size()) &&
        read_exactly(peer, subscribe, sizeof(subscribe))) {
      std::uint32_t id = 0;
      std::memcpy(&id, subscribe + 4, 4);
      wire::FrameWriter answer;
      answer.u32(id).u8(wire::kStatusSuccess);
      const std::vector<std::byte> answer_frame = answer.finish();
      subscribed = send(peer, answer_frame.data(), answer_frame.size(), MSG_NOSIGNAL) > 0;
      // Events, and nothing read, until the bridge lets the connection go (at most a minute).
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      std::vector<std::byte> frames;
      for (int i = 0; i < 1024; ++i) {
        wire::FrameWriter event;
        event.u32(0).u8(static_cast<std::uint8_t>(wire::EventKind::kText)).i64(1000 + i).i64(5000 + i);
        const std::vector<std::byte> frame = event.finish();
        frames.insert(frames.end(), frame.begin(), frame.end());
      }
      std::size_t at = 0;  // whole frames only: a partial send goes on from where it stopped
      std::uint64_t bytes = 0;
      while (std::chrono::steady_clock::now() < deadline) {
        pollfd writable{peer, POLLOUT, 0};
        if (poll(&writable, 1, 100) != 1) continue;
        if (writable.revents & (POLLHUP | POLLERR)) break;
        const ssize_t put = send(peer, frames.data() + at, frames.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put < 0 && errno != EAGAIN) break;
        if (put <= 0) continue;
        bytes += static_cast<std::uint64_t>(put);
        sent_events = bytes / 25;
        at = (at + static_cast<std::size_t>(put)) % frames.size();
      }
      ended = std::chrono::steady_clock::now() < deadline;
    }
    close(peer);
  });
  // Asking about the peer's window connects to it; its question is never answered.
  std::thread asking(
      [] { jabapi::IsJavaWindow(jabapi::hwnd_from_u64(static_cast<std::uint64_t>(getpid()) << 32 | 1)); });
  flooder.join();
  hold_flood = false;
  asking.join();
  EXPECT_TRUE(subscribed.load());
  EXPECT_TRUE(ended.load()) << "the flooding connection was not ended; " << sent_events.load() << " events sent";
  // Ended once its backlog passed the bound, not when the memory ran out: what the sockets buffer besides.
  EXPECT_GT(sent_events.load(), 65536u);
  EXPECT_LT(sent_events.load(), 4u * 65536u);
  EXPECT_EQ(jabapi::CorvaneVmState(getpid()), jabapi::kCorvaneVmGone);
  // The real application's events are delivered all along.
  ASSERT_TRUE(app_->command("append long-text !"));
  const auto text =
      EventLog::instance().wait_for([&](const ReceivedEvent& e) { return e.kind == "text" && e.vm_id == vm_id_; });
  EXPECT_TRUE(text.has_value()) << EventLog::instance().describe();
  unregister_event_handlers();
  release_walk(vm_id_, walk);
  close(listener);
  unlink(path.c_str());
}

TEST_F(LinuxBridgeTest, SocketDirectoryOpenToOthersIsRefused) {
  std::string error;
  app_ = SwingApp::start_test_app(&error);  // no bridge call yet: no connection
  ASSERT_TRUE(app_) << error;
  std::string directory = runtime_directory_->socket_directory();
  // Even read and search permission for others is too much: the directory must be open to its
  // owner alone.
  ASSERT_EQ(chmod(directory.c_str(), 0755), 0);
  for (const auto& window : java_windows()) ADD_FAILURE() << "listed " << window.title;
  std::uint64_t guess = static_cast<std::uint64_t>(app_->pid()) << 32 | 1;
  EXPECT_FALSE(jabapi::IsJavaWindow(jabapi::hwnd_from_u64(guess)));
  EXPECT_EQ(live_reference_count(app_->vm_id()), -1);
  // The bridge removes sockets of dead JVMs when it lists, but it must not touch files in a
  // directory it has refused.
  EXPECT_TRUE(std::filesystem::exists(app_->socket_path())) << "a refused directory is left alone";
  ASSERT_EQ(chmod(directory.c_str(), 0700), 0);
  // With the mode put right the application is found, so the refusal is not remembered and also
  // was the only reason for the empty listing.
  EXPECT_TRUE(wait_for_window(kMainTitle, kCommandTimeout, app_->vm_id()));
}

TEST_F(LinuxBridgeTest, AgentRefusesASocketDirectoryOpenToOthers) {
  std::string directory = runtime_directory_->socket_directory();
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  // mkdir applies the umask to its mode, so the wide mode has to be set by a separate chmod. Both
  // happen before the start because the agent must find the directory already there.
  ASSERT_EQ(chmod(directory.c_str(), 0777), 0);
  std::string error;
  // Started with the plain start and awaited by its "ready" line, since no socket is going to
  // appear. It also shows that the application itself runs on when its agent refuses to serve.
  auto app = SwingApp::start({"-jar", kSwingAppJar}, &error);
  ASSERT_TRUE(app) << error;
  ASSERT_TRUE(app->wait_for_line("ready", kStartTimeout)) << app->error_output();
  EXPECT_TRUE(eventually([&] {
    return app->error_output().find("refusing the socket directory") != std::string::npos;
  })) << app->error_output();
  EXPECT_FALSE(std::filesystem::exists(app->socket_path()));
  std::string errors = app->error_output();
  // The first and the last position are equal only if the prefix does not occur a second time.
  EXPECT_EQ(errors.find("corvane-bridge:"), errors.rfind("corvane-bridge:")) << "said once: " << errors;
}

// Every walk hands out fresh references to the same contexts: the agent keeps
// one listener per context however many walks hold references, none on table
// cells, list items or tree rows, and takes each off with its last reference.
TEST_F(LinuxBridgeTest, RepeatedWalksKeepOneListenerPerContext) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  ASSERT_TRUE(eventually([&] { return listener_count(vm_id_) == 1; })) << "the root only: " << listener_count(vm_id_);
  Walk first = walk_tree(vm_id_, root_);
  ASSERT_EQ(first.failed_children + first.failed_infos, 0u);
  std::int64_t one_walk = listener_count(vm_id_);
  std::size_t transient = 0;
  for (const auto& node : first.nodes) {
    if (node.role_en_us == "label" && node.name.starts_with("r")) ++transient;  // the table's cells
  }
  EXPECT_GE(transient, 12u) << "the walk reaches the table's cells";
  EXPECT_LE(one_walk, static_cast<std::int64_t>(first.nodes.size() - transient)) << "no listener on a transient child";
  EXPECT_GT(one_walk, 20) << "the components are listened to";

  // The server keeps a walk's references until the next walk is done.
  Walk previous = std::move(first);
  for (int round = 0; round < 8; ++round) {
    Walk next = walk_tree(vm_id_, root_);
    EXPECT_EQ(listener_count(vm_id_), one_walk) << "round " << round;
    release_walk(vm_id_, previous);
    previous = std::move(next);
  }
  EXPECT_EQ(live_reference_count(vm_id_), static_cast<std::int64_t>(previous.nodes.size()));
  release_walk(vm_id_, previous);
  EXPECT_TRUE(eventually([&] { return listener_count(vm_id_) == 1; }))
      << "listeners after the last release: " << listener_count(vm_id_);
  EXPECT_EQ(live_reference_count(vm_id_), 1);
}

// The changes Swing reports on a label, tree, list, table, combo box and
// slider arrive as their kinds, from the component itself (not from its
// cells), each with references the receiver owns.
TEST_F(LinuxBridgeTest, EachContainerChangeArrivesAsItsKind) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  register_event_handlers();
  Walk walk = walk_tree(vm_id_, root_);
  const WalkedNode* counter = walk.find("label", "Pressed 0 times");
  const WalkedNode* tree = walk.find("tree", "Test Tree");
  const WalkedNode* list = walk.find("list", "Test List");
  const WalkedNode* table = walk.find("table", "Data Table");
  const WalkedNode* combo = walk.find([](const WalkedNode& n) { return n.role_en_us == "combo box"; });
  const WalkedNode* slider = walk.find("slider", "Test Slider");
  for (const WalkedNode* node : {counter, tree, list, table, combo, slider}) ASSERT_NE(node, nullptr);
  // Here the predicate takes both the kind and the source, so an event of the right kind coming
  // from a cell, or from another component, does not count.
  auto from = [&](const WalkedNode* node, const char* kind) {
    return [node, kind](const ReceivedEvent& e) {
      return e.kind == kind && e.source != 0 && jabapi::IsSameObject(e.vm_id, e.source, node->object);
    };
  };
  // One command with the event kinds it must cause. They may arrive in any order, and further
  // events are allowed.
  struct Case {
    const char* command;
    const WalkedNode* source;
    std::vector<const char*> kinds;
  };
  std::vector<Case> cases = {
      {"settext counter Changed label", counter, {"visible-data"}},
      {"expand tree 1", tree, {"state", "visible-data"}},
      {"select-item list 2", list, {"selection", "active-descendant", "visible-data"}},
      {"select-item table 1", table, {"selection", "active-descendant"}},
      {"setcell table 3 2 new value", table, {"table-model", "visible-data"}},
      {"popup combo show", combo, {"active-descendant"}},
      {"select-item combo 2", combo, {"active-descendant"}},
      {"setvalue slider 70", slider, {"value"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(app_->command(c.command)) << c.command;
    // The log is searched from its start for each kind, so the order of the kinds in the table
    // above does not matter.
    for (const char* kind : c.kinds) {
      EXPECT_TRUE(EventLog::instance().wait_for(from(c.source, kind))) << c.command << ": no " << kind << " event";
    }
  }

  // The loop has already matched this event; the log still holds it, so it can be fetched again to
  // look at its values.
  auto expanded = EventLog::instance().wait_for(from(tree, "state"));
  ASSERT_TRUE(expanded);
  EXPECT_EQ(expanded->old_value, std::optional<std::string>("collapsed"));
  EXPECT_EQ(expanded->new_value, std::optional<std::string>("expanded"));
  auto item = EventLog::instance().wait_for(
      [&](const ReceivedEvent& e) { return from(list, "active-descendant")(e) && e.new_child != 0; });
  ASSERT_TRUE(item);
  // Items count from 0, so item 2 is the third one, "Three". The new_child handle belongs to the
  // log and is valid until release_all.
  EXPECT_EQ(name_of(vm_id_, item->new_child), "Three");
  auto model = EventLog::instance().wait_for(from(table, "table-model"));
  ASSERT_TRUE(model);
  // The command set row 3, column 2, and the event describes the change as a range of rows and
  // columns, here of one cell.
  EXPECT_EQ(model->new_value, std::optional<std::string>("update rows 3-3 columns 2-2"));
  auto value = EventLog::instance().wait_for(from(slider, "value"));
  ASSERT_TRUE(value);
  EXPECT_EQ(value->old_value, std::optional<std::string>("50"));
  EXPECT_EQ(value->new_value, std::optional<std::string>("70"));
  // Nothing is heard from a cell, row or item: they are not listened to.
  EXPECT_FALSE(EventLog::instance().wait_for(
      [&](const ReceivedEvent& e) {
        // Looks each source up through the bridge, so it must run before release_all gives the
        // handles back. The limit of 0 means that only events already received are examined.
        WalkedNode source(e.source);
        return read_info(e.vm_id, source) && (source.role_en_us == "label" && source.name.starts_with("r"));
      },
      0ms));

  unregister_event_handlers();
  EventLog::instance().release_all();
  release_walk(vm_id_, walk);
  EXPECT_TRUE(eventually([&] { return live_reference_count(vm_id_) == 1; }))
      << "live references: " << live_reference_count(vm_id_);
  // The listeners go with the last reference to their context, so the log and the walk both have
  // to be released before only the root's is left.
  EXPECT_TRUE(eventually([&] { return listener_count(vm_id_) == 1; })) << "listeners: " << listener_count(vm_id_);
}

// A dialog is its own window: its root and its components report the
// dialog's handle. Once closed, its root hears that it is no longer visible and
// no window look-up answers for it.
TEST_F(LinuxBridgeTest, DialogIsItsOwnWindowUntilItCloses) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  register_event_handlers();
  Walk walk = walk_tree(vm_id_, root_);
  const WalkedNode* open_dialog = walk.find("push button", "Open Dialog");
  ASSERT_NE(open_dialog, nullptr);
  jabapi::jint failure = 0;
  // The dialog is opened by pressing the button, as an automation client would do it, and the line
  // awaited next shows that the application did so.
  ASSERT_TRUE(jabapi::DoAccessibleActions(vm_id_, open_dialog->object, actions_to_do({"click"}).get(), &failure));
  ASSERT_TRUE(app_->wait_for_line(std::string("opened ") + kTestDialogTitle));
  auto dialog = wait_for_window(kTestDialogTitle, kCommandTimeout, vm_id_);
  ASSERT_TRUE(dialog);
  EXPECT_NE(*dialog, hwnd_);
  jabapi::VmId vm = 0;
  jabapi::JOBJECT64 dialog_root = 0;
  ASSERT_TRUE(jabapi::GetAccessibleContextFromHWND(jabapi::hwnd_from_u64(*dialog), &vm, &dialog_root));
  EXPECT_EQ(jabapi::hwnd_to_u64(jabapi::GetHWNDFromAccessibleContext(vm, dialog_root)), *dialog);
  Walk dialog_walk = walk_tree(vm, dialog_root);
  EXPECT_EQ(dialog_walk.nodes[0].role_en_us, "dialog");
  const WalkedNode* ok = dialog_walk.find("push button", "OK");
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(jabapi::hwnd_to_u64(jabapi::GetHWNDFromAccessibleContext(vm, ok->object)), *dialog);
  // The button that opened the dialog still belongs to the main frame, so the owner is worked out
  // for each component and not taken from the active window.
  EXPECT_EQ(jabapi::hwnd_to_u64(jabapi::GetHWNDFromAccessibleContext(vm_id_, open_dialog->object)), hwnd_);

  ASSERT_TRUE(jabapi::DoAccessibleActions(vm, ok->object, actions_to_do({"click"}).get(), &failure));
  ASSERT_TRUE(app_->wait_for_line(std::string("closed ") + kTestDialogTitle));
  // A state event with an old value and no new one means that the state was taken away. The test
  // still holds dialog_root, so the object can be compared although its window has closed.
  auto hidden = EventLog::instance().wait_for([&](const ReceivedEvent& e) {
    return e.kind == "state" && jabapi::IsSameObject(e.vm_id, e.source, dialog_root) && !e.new_value &&
           (e.old_value == "visible" || e.old_value == "showing");
  });
  EXPECT_TRUE(hidden) << "the closed dialog's root heard nothing; events:\n" << EventLog::instance().describe();
  EXPECT_FALSE(jabapi::IsJavaWindow(jabapi::hwnd_from_u64(*dialog)));
  EXPECT_FALSE(platform::is_window(jabapi::hwnd_from_u64(*dialog)));
  jabapi::JOBJECT64 again = 0;
  EXPECT_FALSE(jabapi::GetAccessibleContextFromHWND(jabapi::hwnd_from_u64(*dialog), &vm, &again));
  // The reference itself is still held, but it no longer leads to a window, so the answer is null.
  EXPECT_EQ(jabapi::GetHWNDFromAccessibleContext(vm, dialog_root), nullptr);
  for (const auto& window : java_windows()) EXPECT_NE(window.hwnd, *dialog) << window.title;
  EXPECT_EQ(jabapi::hwnd_to_u64(jabapi::GetHWNDFromAccessibleContext(vm_id_, root_)), hwnd_);

  unregister_event_handlers();
  EventLog::instance().release_all();
  release_walk(vm, dialog_walk);
  jabapi::ReleaseJavaObject(vm, dialog_root);
  release_walk(vm_id_, walk);
  EXPECT_TRUE(eventually([&] { return live_reference_count(vm_id_) == 1; }))
      << "live references: " << live_reference_count(vm_id_);
}

// The JavaShutdown handler hears of every JVM whose connection ends, whether
// it exits or is killed, once, with its vm id.
TEST_F(LinuxBridgeTest, ShutdownHandlerHearsEveryJvmThatEnds) {
  // Registered once for both rounds: the second JVM connects while the handlers are in place
  // already.
  register_event_handlers();
  for (bool killed : {false, true}) {
    ASSERT_NO_FATAL_FAILURE(start_app());
    jabapi::VmId vm = vm_id_;
    // The log is asked by vm id, so this shows that nothing has been reported for the new JVM
    // before it ends.
    EXPECT_EQ(ShutdownLog::instance().count(vm), 0u);
    if (killed) {
      app_->kill_now();
    } else {
      ASSERT_TRUE(app_->send("quit"));
    }
    EXPECT_TRUE(ShutdownLog::instance().wait_for(vm)) << (killed ? "killed" : "exited");
    EXPECT_FALSE(jabapi::IsJavaWindow(jabapi::hwnd_from_u64(hwnd_)));
    std::this_thread::sleep_for(200ms);  // a second report would come right after the first
    EXPECT_EQ(ShutdownLog::instance().count(vm), 1u);
    jabapi::ReleaseJavaObject(vm, root_);  // harmless on a dead JVM
    // The next round's start_app fills root_ again, and TearDown must not release a handle of a
    // JVM that has ended.
    root_ = 0;
    app_.reset();
  }
  unregister_event_handlers();
  EventLog::instance().release_all();
}

// An application that installs a security manager whose policy grants it
// nothing extra is still listed, walked and driven, and the agent says nothing.
TEST_F(LinuxBridgeTest, ApplicationUnderASecurityManagerIsListedAndDriven) {
  std::string policy = runtime_directory_->path() + "/nothing.policy";
  {
    std::FILE* file = std::fopen(policy.c_str(), "w");
    ASSERT_NE(file, nullptr);
    // An empty grant block gives the application no permissions of its own.
    std::fputs("grant {\n};\n", file);
    std::fclose(file);
  }
  std::string error;
  // "allow" lets the application install a security manager at run time, and the double "==" makes
  // this policy file the only one used and not an addition to the default ones. start_app takes no
  // such options, so its steps are repeated here.
  app_ = SwingApp::start_test_app(&error, {"-Djava.security.manager=allow", "-Djava.security.policy==" + policy,
                                           "-Dcorvane.testapp.securityManager=install"});
  ASSERT_TRUE(app_) << error;
  ASSERT_TRUE(app_->send("security"));
  // Confirmed before the first bridge call, so that the listing, the walk and the click all happen
  // with the manager in place.
  ASSERT_TRUE(app_->wait_for_line("security on")) << app_->error_output();
  auto hwnd = wait_for_window(kMainTitle, kStartTimeout, app_->vm_id());
  ASSERT_TRUE(hwnd) << "not listed; errors: " << app_->error_output();
  hwnd_ = *hwnd;
  ASSERT_TRUE(jabapi::GetAccessibleContextFromHWND(jabapi::hwnd_from_u64(hwnd_), &vm_id_, &root_));
  register_event_handlers();
  Walk walk = walk_tree(vm_id_, root_);
  EXPECT_EQ(walk.failed_children + walk.failed_infos, 0u);
  const WalkedNode* press = walk.find("push button", "Press Me");
  ASSERT_NE(press, nullptr);
  jabapi::jint failure = 0;
  EXPECT_TRUE(jabapi::DoAccessibleActions(vm_id_, press->object, actions_to_do({"click"}).get(), &failure));
  EXPECT_TRUE(app_->wait_for_line("pressed 1"));
  EXPECT_TRUE(EventLog::instance().wait_for([](const ReceivedEvent& e) {
    return e.kind == "visible-data" || e.kind == "name";
  })) << "no event from the application";
  unregister_event_handlers();
  EventLog::instance().release_all();
  release_walk(vm_id_, walk);
  EXPECT_TRUE(eventually([&] { return live_reference_count(vm_id_) == 1; }));
  // The agent starts its messages with this prefix, so finding none means that it hit no problem
  // worth reporting.
  EXPECT_EQ(app_->error_output().find("corvane-bridge:"), std::string::npos) << app_->error_output();
}

// A client of the agent's socket speaking the wire protocol by hand, to check
// what the agent does with clients other than the library.
class RawAgentClient {
 public:
  // A failed connection is only recorded; the caller asks connected() or sees the next send fail.
  // snprintf cuts a path that is too long and always ends it with a NUL.
  explicit RawAgentClient(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~RawAgentClient() { close(fd_); }
  bool connected() const { return connected_; }

  bool send(std::vector<std::byte> frame) {
    // The frame must go out in a single send; a partial one counts as failure. MSG_NOSIGNAL turns
    // writing to a closed connection into an error, where SIGPIPE would end the test program.
    return ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
  }
  // Only sends the greeting. The agent's own greeting has to be fetched with receive() before the
  // first call, or call() would take it for a reply frame.
  bool greet(std::uint32_t version) {
    wire::FrameWriter hello;
    hello.u32(wire::kMagic).u32(version);
    return send(hello.finish());
  }
  // The next frame's body; nullopt at end of stream or after the limit.
  std::optional<std::vector<std::byte>> receive() {
    // A frame starts with a 4-byte length that counts only the body after it.
    std::byte length_bytes[4];
    if (!read_exact(length_bytes, 4)) return std::nullopt;
    std::uint32_t length = 0;
    std::memcpy(&length, length_bytes, 4);
    std::vector<std::byte> body(length);
    if (!read_exact(body.data(), length)) return std::nullopt;
    return body;
  }
  // A request and its reply body (id and status included).
  std::optional<std::vector<std::byte>> call(wire::FrameWriter request) {
    std::vector<std::byte> frame = request.finish();
    // The writer was begun with an id of 0; the real one, counting from 1, is put over it at byte
    // 4, just behind the length.
    std::uint32_t id = ++last_id_;
    std::memcpy(frame.data() + 4, &id, 4);
    if (!send(std::move(frame))) return std::nullopt;
    // Frames with another id are dropped until the reply arrives, so anything else the agent sends
    // in between does not disturb the call.
    while (auto body = receive()) {
      std::uint32_t got = 0;
      std::memcpy(&got, body->data(), 4);
      if (got == id) return body;
    }
    return std::nullopt;
  }

 private:
  bool read_exact(std::byte* out, std::size_t n) {
    for (std::size_t done = 0; done < n;) {
      pollfd ready{fd_, POLLIN, 0};
      // Each part may take up to 30 seconds. A time-out looks the same to the caller as a closed
      // connection.
      if (poll(&ready, 1, 30000) <= 0) return false;
      ssize_t got = recv(fd_, out + done, n - done, 0);
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::uint32_t last_id_ = 0;
};

// Begins a request with an id of 0, which call() replaces, and the opcode. The caller appends the
// arguments in the order the opcode expects.
wire::FrameWriter raw_request(wire::Opcode opcode) {
  wire::FrameWriter writer;
  writer.u32(0).u8(static_cast<std::uint8_t>(opcode));
  return writer;
}

TEST_F(LinuxBridgeTest, HandlesOfAClosedConnectionAreFreed) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  {
    RawAgentClient client(app_->socket_path());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.greet(wire::kProtocolVersion));
    auto greeting = client.receive();
    ASSERT_TRUE(greeting);
    wire::FrameReader reader(*greeting);
    EXPECT_EQ(reader.u32(), wire::kMagic);
    reader.u8();
    EXPECT_EQ(reader.u32(), wire::kProtocolVersion);
    // Only the lower half of the handle is sent: the socket already belongs to one process, so the
    // window number is enough.
    auto root = client.call(std::move(raw_request(wire::Opcode::kWindowRoot).u32(hwnd_ & 0xFFFFFFFFu)));
    ASSERT_TRUE(root);
    wire::FrameReader root_reader(*root);
    // Skips the id, so that the next byte read is the status.
    root_reader.u32();
    ASSERT_EQ(root_reader.u8(), wire::kStatusSuccess);
    std::int64_t handle = root_reader.i64();
    for (int i = 0; i < 3; ++i) {
      // The same child is asked for three times, and each reply adds a reference to it. None is
      // given back, so that closing the connection has something to free.
      auto child = client.call(std::move(raw_request(wire::Opcode::kChild).i64(handle).i32(0)));
      ASSERT_TRUE(child);
    }
    // One root for the library, and for this client its own root and three handles to the child, 5
    // in all. The count covers every client of the agent.
    EXPECT_EQ(live_reference_count(vm_id_), 1 + 4);
    // The root is listened to once for both clients; the child once for its three handles.
    EXPECT_EQ(listener_count(vm_id_), 2);
  }
  // Leaving the block closed the raw connection without a single release request. Its four
  // references must go, while the library's root stays.
  EXPECT_TRUE(eventually([&] { return live_reference_count(vm_id_) == 1; }))
      << "live references: " << live_reference_count(vm_id_);
  EXPECT_TRUE(eventually([&] { return listener_count(vm_id_) == 1; })) << "listeners: " << listener_count(vm_id_);
}

TEST_F(LinuxBridgeTest, AgentRefusesOtherProtocolVersionsAndMalformedFrames) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  {
    RawAgentClient client(app_->socket_path());
    // A version the agent does not know. It still greets, so a client can tell a refusal from a
    // broken connection.
    ASSERT_TRUE(client.greet(wire::kProtocolVersion + 98));
    auto greeting = client.receive();
    ASSERT_TRUE(greeting);
    wire::FrameReader reader(*greeting);
    reader.u32();
    reader.u8();
    EXPECT_EQ(reader.u32(), 0u) << "0: the agent cannot speak that version";
    EXPECT_FALSE(client.receive()) << "and it closes the connection";
  }
  {
    RawAgentClient client(app_->socket_path());
    ASSERT_TRUE(client.greet(wire::kProtocolVersion));
    ASSERT_TRUE(client.receive());
    // All bytes are 0xFF, so the length reads as 4294967295 in either byte order.
    std::vector<std::byte> oversized(8, std::byte{0xFF});  // a length far beyond the limit
    ASSERT_TRUE(client.send(oversized));
    EXPECT_FALSE(client.receive());
  }
  {
    RawAgentClient client(app_->socket_path());
    ASSERT_TRUE(client.greet(wire::kProtocolVersion));
    ASSERT_TRUE(client.receive());
    // A child request needs a 64-bit handle and a 32-bit index. The frame's length is consistent
    // here, but its body ends before them.
    auto truncated = raw_request(wire::Opcode::kChild);  // no arguments
    ASSERT_TRUE(client.send(truncated.finish()));
    EXPECT_FALSE(client.receive());
  }
  // The library's own connection is unaffected.
  EXPECT_EQ(name_of(vm_id_, root_), kMainTitle);
}

// A raw client past the greeting.
std::unique_ptr<RawAgentClient> greeted_client(const std::string& path) {
  auto client = std::make_unique<RawAgentClient>(path);
  if (!client->connected() || !client->greet(wire::kProtocolVersion) || !client->receive()) return nullptr;
  return client;
}

// The status of a reply body (id, then status).
std::uint8_t status_of(const std::vector<std::byte>& reply) {
  wire::FrameReader reader(reply);
  reader.u32();
  return reader.u8();
}

// Every request of the table, written by the library's writers, is read by the
// agent as it was written: a reply comes for each (none for the two sent with
// id 0) and the connection stays, where a request the agent read shorter or
// longer than it was written would end it. The handles and windows are ones
// that do not exist, so that nothing acts on the application.
TEST_F(LinuxBridgeTest, TheAgentReadsEveryRequestAsTheLibraryWritesIt) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  namespace rq = wire::requests;
  constexpr std::int64_t kNoHandle = 0x7FFF'0000'0000'0001;
  constexpr std::uint32_t kNoWindow = 0xFFFF'FFF0u;
  struct Case {
    wire::Opcode opcode;
    wire::FrameWriter request;
    bool answered = true;
  };
  std::vector<Case> cases;
  auto add = [&](wire::Opcode opcode, wire::FrameWriter request, bool answered = true) {
    cases.push_back(Case{opcode, std::move(request), answered});
  };
  add(wire::Opcode::kListWindows, rq::list_windows());
  add(wire::Opcode::kIsWindow, rq::is_window(kNoWindow));
  add(wire::Opcode::kWindowRoot, rq::window_root(kNoWindow));
  add(wire::Opcode::kWindowOfContext, rq::window_of_context(kNoHandle));
  add(wire::Opcode::kContextInfo, rq::context_info(kNoHandle));
  add(wire::Opcode::kChild, rq::child(kNoHandle, 3));
  add(wire::Opcode::kSameObject, rq::same_object(kNoHandle, kNoHandle));
  add(wire::Opcode::kRelease, rq::release(kNoHandle), false);
  add(wire::Opcode::kVersion, rq::version());
  add(wire::Opcode::kTextInfo, rq::text_info(kNoHandle, 10, 20));
  add(wire::Opcode::kTextRange, rq::text_range(kNoHandle, 0, 5));
  add(wire::Opcode::kActions, rq::actions(kNoHandle));
  {
    wire::FrameWriter request = rq::do_actions(kNoHandle, 2);
    rq::do_actions_name(request, u"click");
    rq::do_actions_name(request, u"");
    add(wire::Opcode::kDoActions, std::move(request));
  }
  add(wire::Opcode::kSubscribe, rq::subscribe(0));
  add(wire::Opcode::kLiveCount, rq::live_count());
  add(wire::Opcode::kWindowTitle, rq::window_title(kNoWindow));
  add(wire::Opcode::kListenerCount, rq::listener_count());
  add(wire::Opcode::kSubtree, rq::subtree(kNoHandle, 0, 4, 2, 100));
  {
    wire::FrameWriter request = rq::same_objects(3);
    for (int i = 0; i < 3; ++i) rq::same_objects_pair(request, kNoHandle, kNoHandle + i);
    add(wire::Opcode::kSameObjects, std::move(request));
  }
  {
    wire::FrameWriter request = rq::release_many(2);
    rq::release_many_handle(request, kNoHandle);
    rq::release_many_handle(request, kNoHandle + 1);
    add(wire::Opcode::kReleaseMany, std::move(request), false);
  }
  {
    wire::FrameWriter request = rq::subtrees(2, 100, 2);
    rq::subtrees_root(request, kNoHandle, 3);
    rq::subtrees_root(request, kNoHandle + 1, 1);
    add(wire::Opcode::kSubtrees, std::move(request));
  }
  add(wire::Opcode::kSetText, rq::set_text(kNoHandle, u"text"));
  add(wire::Opcode::kRequestFocus, rq::request_focus(kNoHandle));
  add(wire::Opcode::kSelectionChange,
      rq::selection_change(kNoHandle, static_cast<std::uint8_t>(wire::SelectionChange::kAdd), 1));
  add(wire::Opcode::kSelectionCount, rq::selection_count(kNoHandle));
  add(wire::Opcode::kSelectionChild, rq::selection_child(kNoHandle, 0));
  add(wire::Opcode::kChildSelected, rq::child_selected(kNoHandle, 0));
  add(wire::Opcode::kValues, rq::values(kNoHandle));
  add(wire::Opcode::kTableInfo, rq::table_info(kNoHandle, static_cast<std::uint8_t>(wire::TablePart::kRowHeader)));
  add(wire::Opcode::kTableCell, rq::table_cell(kNoHandle, 1, 2));
  add(wire::Opcode::kCloseWindow, rq::close_window(kNoWindow));
  {
    wire::FrameWriter request = rq::post_keys(kNoWindow, 2);
    rq::post_keys_stroke(request, 0x41, 1, u'A');
    rq::post_keys_stroke(request, 0, 0, 0x20AC);
    add(wire::Opcode::kPostKeys, std::move(request));
  }
  add(wire::Opcode::kContextAt, rq::context_at(kNoHandle, 5, 6));
  add(wire::Opcode::kFocusOwner, rq::focus_owner(kNoWindow));
  add(wire::Opcode::kParent, rq::parent(kNoHandle));
  add(wire::Opcode::kClick, rq::click(kNoWindow, 5, 6, 1, 2, 0));
  for (wire::Opcode opcode : wire::kOpcodes) {
    EXPECT_TRUE(std::any_of(cases.begin(), cases.end(), [&](const Case& c) { return c.opcode == opcode; }))
        << "no case for opcode " << static_cast<int>(opcode);
  }

  auto client = greeted_client(app_->socket_path());
  ASSERT_TRUE(client);
  for (Case& c : cases) {
    SCOPED_TRACE("opcode " + std::to_string(static_cast<int>(c.opcode)));
    if (!c.answered) {
      ASSERT_TRUE(client->send(c.request.finish()));
      continue;
    }
    auto reply = client->call(std::move(c.request));
    ASSERT_TRUE(reply) << "the agent ended the connection";
    const std::uint8_t status = status_of(*reply);
    EXPECT_TRUE(status == wire::kStatusSuccess || status == wire::kStatusFailure) << int{status};
  }
  auto version = client->call(rq::version());
  ASSERT_TRUE(version) << "the agent ended the connection after the requests sent with id 0";
  EXPECT_EQ(status_of(*version), wire::kStatusSuccess);
  EXPECT_EQ(live_reference_count(vm_id_), 1) << "a request for what does not exist handed something out";
}

// A request that does not match its layout ends the connection (the peer
// speaks another protocol), except an out-of-bounds count of same-object
// pairs, which is answered failure; an opcode the agent does not know is
// answered failure. Each case on a connection of its own.
TEST_F(LinuxBridgeTest, TheAgentRefusesRequestsThatDoNotMatchTheirLayout) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  namespace rq = wire::requests;
  struct Case {
    const char* what;
    wire::FrameWriter request;
    enum { kCloses, kFails } outcome;
  };
  auto opcode_only = [](wire::Opcode opcode) {
    wire::FrameWriter writer;
    writer.u32(0).u8(static_cast<std::uint8_t>(opcode));
    return writer;
  };
  Case cases[] = {
      {"a byte beyond CHILD's layout", std::move(rq::child(1, 0).u8(0)), Case::kCloses},
      {"a byte beyond VERSION's layout", std::move(rq::version().u8(0)), Case::kCloses},
      {"CLICK without its modifiers", std::move(opcode_only(wire::Opcode::kClick).u32(1).i32(5).i32(6).u8(1).u8(1)),
       Case::kCloses},
      {"257 action names", std::move(rq::do_actions(1, 257)), Case::kCloses},
      {"4097 key strokes", std::move(rq::post_keys(1, 4097)), Case::kCloses},
      {"more handles to release than the frame holds", std::move(rq::release_many(2).i64(5)), Case::kCloses},
      {"more subtree roots than the frame holds", std::move(rq::subtrees(1, 1, 1)), Case::kCloses},
      {"a string longer than the frame", std::move(opcode_only(wire::Opcode::kSetText).i64(1).u32(50)), Case::kCloses},
      {"more same-object pairs than the frame holds", std::move(rq::same_objects(3).i64(1).i64(1)), Case::kFails},
      {"a negative count of same-object pairs", std::move(rq::same_objects(0xFFFFFFFFu)), Case::kFails},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto client = greeted_client(app_->socket_path());
    ASSERT_TRUE(client);
    if (c.outcome == Case::kCloses) {
      // A request the agent took would be followed by VERSION's answer.
      client->send(c.request.finish());
      EXPECT_FALSE(client->call(rq::version())) << "the connection did not end";
    } else {
      auto reply = client->call(std::move(c.request));
      ASSERT_TRUE(reply);
      EXPECT_EQ(status_of(*reply), wire::kStatusFailure);
      EXPECT_TRUE(client->call(rq::version())) << "and the connection stays";
    }
  }
  {
    auto client = greeted_client(app_->socket_path());
    ASSERT_TRUE(client);
    wire::FrameWriter unknown;
    unknown.u32(0).u8(99).i64(1);
    auto reply = client->call(std::move(unknown));
    ASSERT_TRUE(reply);
    EXPECT_EQ(status_of(*reply), wire::kStatusFailure);
    EXPECT_TRUE(client->call(rq::version()));
  }
  EXPECT_EQ(name_of(vm_id_, root_), kMainTitle) << "the library's own connection is unaffected";
}

// The handle, on the raw client's connection, of the first node named `name`
// in the window's whole tree (read by one SUBTREE request); 0 when none is.
std::int64_t raw_find(RawAgentClient& client, std::uint32_t window, std::u16string_view name) {
  namespace rq = wire::requests;
  auto root = client.call(rq::window_root(window));
  if (!root) return 0;
  wire::FrameReader root_reader(*root);
  root_reader.u32();
  if (root_reader.u8() != wire::kStatusSuccess) return 0;
  const std::int64_t root_handle = root_reader.i64();
  auto info = client.call(rq::context_info(root_handle));
  if (!info) return 0;
  wire::FrameReader info_reader(*info);
  info_reader.u32();
  info_reader.u8();
  for (int i = 0; i < 6; ++i) info_reader.str();
  info_reader.i32();
  const std::int32_t children = info_reader.i32();
  auto tree = client.call(rq::subtree(root_handle, 0, children, 1 << 20, 1 << 20));
  if (!tree) return 0;
  wire::FrameReader reader(*tree);
  reader.u32();
  if (reader.u8() != wire::kStatusSuccess) return 0;
  const std::uint32_t n = reader.u32();
  for (std::uint32_t i = 0; i < n && reader.ok(); ++i) {
    reader.i64();
    reader.i32();
    const std::int64_t child = reader.i64();
    if (reader.u8() == 0) continue;
    const std::optional<std::u16string> child_name = reader.str();
    for (int k = 0; k < 5; ++k) reader.str();
    for (int k = 0; k < 7; ++k) reader.i32();
    if (child_name == name) return child;
  }
  return 0;
}

// A client that asks and never reads: the answers pile up in the agent until
// their bound, then the agent drops the client (what it had queued with it),
// while the event thread, which only queues answers, goes on serving everyone
// else meanwhile.
TEST_F(LinuxBridgeTest, AClientThatDoesNotReadIsDroppedAtTheBoundOfItsAnswers) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  const std::int64_t live_before = live_reference_count(vm_id_);
  auto client = greeted_client(app_->socket_path());
  ASSERT_TRUE(client);
  const std::int64_t text = raw_find(*client, static_cast<std::uint32_t>(hwnd_ & 0xFFFFFFFFu), u"Long Text");
  ASSERT_NE(text, 0) << "no Long Text in the main frame";
  // 10 000 units: some 20 KB per answer, 6 000 answers three times the agent's 64 MiB bound.
  constexpr int kAsked = 6000;
  int sent = 0;
  for (; sent < kAsked; ++sent) {
    wire::FrameWriter request = wire::requests::text_range(text, 0, 9999);
    std::vector<std::byte> frame = request.finish();
    const std::uint32_t id = 1000 + static_cast<std::uint32_t>(sent);
    std::memcpy(frame.data() + 4, &id, 4);
    if (!client->send(std::move(frame))) break;  // dropped already
  }
  EXPECT_EQ(name_of(vm_id_, root_), kMainTitle) << "the library's own connection is served meanwhile";
  int answered = 0;
  while (auto body = client->receive()) ++answered;
  EXPECT_LT(answered, sent) << "every answer came: the agent held them all";
  EXPECT_GT(answered, 0);
  EXPECT_TRUE(eventually([&] { return live_reference_count(vm_id_) == live_before; }))
      << "the dropped client's handles were not released: " << live_reference_count(vm_id_);
  EXPECT_EQ(name_of(vm_id_, root_), kMainTitle);
}

TEST_F(LinuxBridgeTest, AgentDropsPeersOfOtherUsers) {
  // Only root can change to another user id, which the child process below has to do.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_NO_FATAL_FAILURE(start_app());
  // Let another user reach the socket at all; the agent's own check must stop it.
  ASSERT_EQ(chmod(runtime_directory_->path().c_str(), 0711), 0);
  // Mode 0711 lets others pass through a directory without listing it, and connecting needs write
  // permission on the socket itself, hence the 0666 on the next line.
  ASSERT_EQ(chmod(runtime_directory_->socket_directory().c_str(), 0711), 0);
  ASSERT_EQ(chmod(app_->socket_path().c_str(), 0666), 0);
  pid_t child = fork();
  if (child == 0) {
    // The group is changed first: after setuid the process would no longer have the right to
    // change it. Every way out of the child is _exit, so it runs neither the fixture's TearDown
    // nor the exit handlers it shares with the test program.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    RawAgentClient client(app_->socket_path());
    if (!client.connected()) _exit(4);
    // The result is ignored, because the agent may close the connection before or after the
    // greeting is written; what counts is whether it answers.
    client.greet(wire::kProtocolVersion);
    _exit(client.receive() ? 1 : 0);  // 0: dropped without a greeting
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 3: setuid failed, 4: could not connect";
  // Put back because the bridge refuses a directory open to others, and TearDown still releases
  // the root through it.
  ASSERT_EQ(chmod(runtime_directory_->socket_directory().c_str(), 0700), 0);
}

// The JDK's demo applications, walked whole: every child the bridge counts can
// be fetched and described.
class JdkDemoWalkTest : public LinuxBridgeTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(JdkDemoWalkTest, EveryWindowIsWalkedWithoutError) {
  // A demo sits in a directory of its own name: "Notepad" gives Notepad/Notepad.jar below the demo
  // directory.
  std::string jar = std::string(CORVANE_JDK_DEMO_DIRECTORY) + "/" + GetParam() + "/" + GetParam() + ".jar";
  if (!std::filesystem::exists(jar)) GTEST_SKIP() << jar << " is missing (package openjdk-17-demo)";
  std::string error;
  app_ = SwingApp::start({"-jar", jar}, &error);
  ASSERT_TRUE(app_) << error;
  ASSERT_TRUE(app_->wait_for_socket()) << app_->error_output();
  std::vector<std::uint64_t> windows;
  ASSERT_TRUE(eventually(
      [&] {
        // The condition runs repeatedly, so what an earlier try collected is dropped first.
        windows.clear();
        for (const auto& window : java_windows()) {
          // Windows of other JVMs and windows without a title are left out, so the wait ends at
          // the first try that finds a titled window of this demo.
          if (static_cast<std::int32_t>(window.hwnd >> 32) == app_->vm_id() && !window.title.empty()) {
            windows.push_back(window.hwnd);
          }
        }
        return !windows.empty();
      },
      kStartTimeout))
      << app_->error_output();
  std::size_t total = 0;
  for (std::uint64_t hwnd : windows) {
    jabapi::VmId vm = 0;
    jabapi::JOBJECT64 root = 0;
    ASSERT_TRUE(jabapi::GetAccessibleContextFromHWND(jabapi::hwnd_from_u64(hwnd), &vm, &root));
    Walk walk = walk_tree(vm, root);
    EXPECT_EQ(walk.failed_infos, 0u);
    EXPECT_EQ(walk.failed_children, 0u);
    total += walk.nodes.size();
    release_walk(vm, walk);
    jabapi::ReleaseJavaObject(vm, root);
  }
  // Guards against passing on walks that met no error because they found hardly anything.
  EXPECT_GT(total, 10u);
  // Zero and not 1: this test never calls start_app, so root_ stays 0 and each window's root was
  // released in the loop.
  EXPECT_EQ(live_reference_count(app_->vm_id()), 0);
}

// Each name becomes a test of its own with its own JVM, so a missing demo skips that one alone.
INSTANTIATE_TEST_SUITE_P(Demos, JdkDemoWalkTest, ::testing::Values("SwingSet2", "Notepad", "Stylepad", "Metalworks"));

}  // namespace
}  // namespace corvane::testing
