#include "wrapper/access/element_operations.h"


#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "bridge/loader.h"
#include "platform/platform.h"
#include "wrapper/util/parallel.h"
#include "wrapper/util/text.h"

namespace corvane {
namespace {

// Text is read in chunks of at most this many code units per bridge call.
constexpr std::int32_t kTextChunk = 4096;
// The most UTF-16 units of one element's text that are read.
constexpr std::int32_t kMaxTextUnits = 16 * 1024 * 1024;

std::string decode_field(const jabapi::JabChar* field, std::size_t capacity) {
  return decode_fixed_utf16(field, capacity);
}

// The number of action entries to look at: actionsCount, clamped to 0..256.
std::size_t listed_actions(const jabapi::AccessibleActions& actions) {
  if (actions.actionsCount <= 0) return 0;
  return std::min<std::size_t>(static_cast<std::size_t>(actions.actionsCount), jabapi::MAX_ACTION_INFO);
}

}  // namespace

std::expected<std::string, JabError> read_text(std::int32_t vm_id, std::int64_t context) {
  jabapi::AccessibleTextInfo info{};
  if (!jabapi::GetAccessibleTextInfo(vm_id, context, &info, 0, 0)) {
    return std::unexpected(JabError(JabCallFailed{"GetAccessibleTextInfo", std::nullopt}));
  }
  // A bridge's count is not trusted with memory: the text read is bounded, and so is what is
  // reserved for it before anything has come.
  const std::int32_t total = std::min(info.charCount, kMaxTextUnits);
  if (total <= 0) return std::string();

  std::u16string units;
  units.reserve(std::min<std::size_t>(static_cast<std::size_t>(total), 1u << 20));
  std::vector<jabapi::JabChar> buffer;
  for (std::int32_t start = 0; start < total;) {
    const std::int32_t count = std::min(total - start, kTextChunk);
    const std::int32_t end = start + count - 1;  // inclusive
    buffer.assign(static_cast<std::size_t>(count) + 1, 0);
    if (!jabapi::GetAccessibleTextRange(vm_id, context, start, end, buffer.data(),
                                        static_cast<std::int16_t>(count + 1))) {
      // A partial text would look whole: the read fails as a whole.
      return std::unexpected(JabError(JabCallFailed{
          "GetAccessibleTextRange", "start=" + std::to_string(start) + " end=" + std::to_string(end) +
                                        " of " + std::to_string(total) + " units"}));
    }
    std::size_t kept = 0;
    while (kept < static_cast<std::size_t>(count) && buffer[kept] != 0) ++kept;
    for (std::size_t i = 0; i < kept; ++i) units.push_back(static_cast<char16_t>(buffer[i]));
    // The next chunk starts `count` units on, whatever this one kept.
    start += count;
  }
  return decode_utf16(units);
}

std::string fetch_text(std::int32_t vm_id, std::int64_t context) {
  return read_text(vm_id, context).value_or(std::string());
}

std::expected<std::unique_ptr<jabapi::AccessibleActions>, JabError> get_actions(std::int32_t vm_id,
                                                                                std::int64_t context) {
  auto actions = std::make_unique<jabapi::AccessibleActions>();
  std::memset(actions.get(), 0, sizeof *actions);
  if (!jabapi::GetAccessibleActions(vm_id, context, actions.get())) {
    return std::unexpected(JabError(JabCallFailed{"getAccessibleActions", std::nullopt}));
  }
  return actions;
}

std::expected<std::vector<std::string>, JabError> read_action_names(std::int32_t vm_id, std::int64_t context) {
  auto actions = get_actions(vm_id, context);
  if (!actions) return std::unexpected(std::move(actions.error()));
  const std::size_t count = listed_actions(**actions);
  std::vector<std::string> names;
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    names.push_back(normalise(decode_field((*actions)->actionInfo[i].name, jabapi::SHORT_STRING_SIZE)));
  }
  return names;
}

std::vector<std::string> fetch_action_names(std::int32_t vm_id, std::int64_t context) {
  return read_action_names(vm_id, context).value_or(std::vector<std::string>());
}

std::expected<void, JabError> do_action(std::int32_t vm_id, std::int64_t context, std::string_view action) {
  const std::string requested = normalise(action);
  auto actions = get_actions(vm_id, context);
  if (!actions) return std::unexpected(std::move(actions.error()));
  const jabapi::AccessibleActions& record = **actions;
  const std::size_t count = listed_actions(record);

  std::vector<std::string> available;
  available.reserve(count);
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < count; ++i) {
    std::string name = decode_field(record.actionInfo[i].name, jabapi::SHORT_STRING_SIZE);
    if (!chosen && normalise(name) == requested) chosen = i;
    available.push_back(std::move(name));
  }
  if (!chosen) return std::unexpected(JabError(ActionNotFound{requested, std::move(available)}));

  // The bridge gets the entry exactly as it reported it, all 256 units.
  jabapi::AccessibleActionsToDo to_do;
  std::memset(&to_do, 0, sizeof to_do);
  to_do.actionsCount = 1;
  to_do.actions[0] = record.actionInfo[*chosen];
  jabapi::jint failure = 0;
  if (!jabapi::DoAccessibleActions(vm_id, context, &to_do, &failure)) {
    return std::unexpected(JabError(JabCallFailed{
        "doAccessibleActions", "action=" + quoted_form(requested) + " action, failure index=" + std::to_string(failure)}));
  }
  return {};
}

bool version_info_succeeded(jabapi::BOOL returned, const jabapi::AccessBridgeVersionInfo& info) {
  // The Windows bridge's getVersionInfo returns nothing: its BOOL is
  // register garbage, so a filled record is the only success signal.
  if constexpr (platform::kWindowsBridge) {
    return info.VMversion[0] != 0;
  } else {
    return returned != 0;
  }
}

std::expected<ScreenBounds, JabError> fetch_screen_bounds(std::int32_t vm_id, std::int64_t context) {
  jabapi::AccessibleContextInfo info{};
  if (!jabapi::GetAccessibleContextInfo(vm_id, context, &info)) {
    return std::unexpected(JabError(JabCallFailed{"GetAccessibleContextInfo", std::nullopt}));
  }
  ScreenBounds bounds{info.x, info.y, info.width, info.height, false, false};
  const std::string states = decode_field(info.states_en_US, jabapi::SHORT_STRING_SIZE);
  std::size_t start = 0;
  while (start <= states.size()) {
    std::size_t comma = states.find(',', start);
    if (comma == std::string::npos) comma = states.size();
    const std::string state = normalise(std::string_view(states).substr(start, comma - start));
    if (state == "showing") bounds.showing = true;
    if (state == "enabled") bounds.enabled = true;
    start = comma + 1;
  }
  return bounds;
}

bool has_screen_place(const ScreenBounds& bounds) {
  return bounds.x != -1 && bounds.y != -1 && bounds.width > 0 && bounds.height > 0;
}

std::expected<VersionTexts, JabError> version_info(std::int32_t vm_id) {
  jabapi::AccessBridgeVersionInfo info;
  std::memset(&info, 0, sizeof info);
  const jabapi::BOOL returned = jabapi::GetVersionInfo(vm_id, &info);
  if (!version_info_succeeded(returned, info)) {
    return std::unexpected(JabError(JabCallFailed{"GetVersionInfo", std::nullopt}));
  }
  return VersionTexts{
      decode_field(info.VMversion, jabapi::SHORT_STRING_SIZE),
      decode_field(info.bridgeJavaClassVersion, jabapi::SHORT_STRING_SIZE),
      decode_field(info.bridgeJavaDLLVersion, jabapi::SHORT_STRING_SIZE),
      decode_field(info.bridgeWinDLLVersion, jabapi::SHORT_STRING_SIZE),
  };
}

VmAnswer vm_answer(std::int32_t vm_id) {
  switch (jabapi::CorvaneVmState(vm_id)) {
    case jabapi::kCorvaneVmAnswering:
      return VmAnswer::Answering;
    case jabapi::kCorvaneVmNotAnswering:
      return VmAnswer::NotAnswering;
    case jabapi::kCorvaneVmGone:
      return VmAnswer::Gone;
    default:
      break;  // no record, or a state this side does not know: find out by a call
  }
  return version_info(vm_id) ? VmAnswer::Answering : VmAnswer::Gone;
}

BridgeFailure bridge_failure(std::int32_t vm_id, JabError error) {
  const VmAnswer answer = vm_answer(vm_id);
  return BridgeFailure{std::move(error), answer};
}

std::optional<std::uint64_t> find_same_object(std::int32_t vm_id, std::int64_t target,
                                              std::span<const std::pair<std::int64_t, std::uint64_t>> pairs) {
  if (pairs.empty()) return std::nullopt;
  // A bridge that answers many questions in one request is asked in batches: the round trips,
  // not the comparisons, are the cost. A batch it refuses is asked pair by pair below.
  std::size_t asked = 0;
  if (jabapi::hasCorvaneSameObjects()) {
    std::vector<jabapi::JOBJECT64> objects;
    std::vector<std::uint8_t> same;
    for (; asked < pairs.size();) {
      const std::size_t count =
          std::min(pairs.size() - asked, static_cast<std::size_t>(jabapi::kCorvaneMaxSameObjects));
      objects.clear();
      for (std::size_t i = asked; i < asked + count; ++i) objects.push_back(pairs[i].first);
      const std::vector<jabapi::JOBJECT64> targets(count, target);
      same.assign(count, 0);
      if (!jabapi::CorvaneSameObjects(vm_id, objects.data(), targets.data(), static_cast<jabapi::jint>(count),
                                      same.data())) {
        break;
      }
      for (std::size_t i = 0; i < count; ++i) {
        if (same[i] != 0) return pairs[asked + i].second;
      }
      asked += count;
    }
    if (asked == pairs.size()) return std::nullopt;
    pairs = pairs.subspan(asked);
  }
  std::atomic<bool> found{false};
  std::atomic<std::uint64_t> payload{0};
  parallel_for_chunks(pairs.size(), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i != end; ++i) {
      if (found.load(std::memory_order_relaxed)) return;
      if (jabapi::IsSameObject(vm_id, pairs[i].first, target)) {
        // The first finder publishes its payload; later finders keep it.
        bool expected = false;
        if (found.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
          payload.store(pairs[i].second, std::memory_order_release);
        }
        return;
      }
    }
  });
  if (!found.load(std::memory_order_acquire)) return std::nullopt;
  return payload.load(std::memory_order_acquire);
}

}  // namespace corvane
