// Reads from and acts on one accessible element through the bridge's
// wrappers: its text, its action names, performing an action by name, the
// bridge's version texts, and finding which of many references denotes the
// same Java object as a given one.
//
// Every function runs on the calling thread and calls the bridge without a
// lock; any number of threads may call them at once. None takes ownership
// of the references it is given. The reads of optional data come in two
// forms: read_text and read_action_names say why they failed, fetch_text and
// fetch_action_names give the empty result instead. Before the bridge is
// initialised, or after it is unloaded, the wrappers answer their defaults,
// so these give empty results or their JabCallFailed errors.
#ifndef CORVANE_WRAPPER_ELEMENT_OPERATIONS_H_
#define CORVANE_WRAPPER_ELEMENT_OPERATIONS_H_

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/jab_api.h"
#include "wrapper/access/jab_error.h"

namespace corvane {

// The element's whole text, read in chunks of at most 4096 code units, or
// JabCallFailed "GetAccessibleTextInfo", or "GetAccessibleTextRange" with the
// chunk that failed (a text read in part is no text). fetch_text: "" on any
// failure.
std::expected<std::string, JabError> read_text(std::int32_t vm_id, std::int64_t context);
std::string fetch_text(std::int32_t vm_id, std::int64_t context);

// The element's action names (at most 256), normalised, in the bridge's
// order, or JabCallFailed "getAccessibleActions". fetch_action_names: {} on
// failure.
std::expected<std::vector<std::string>, JabError> read_action_names(std::int32_t vm_id, std::int64_t context);
std::vector<std::string> fetch_action_names(std::int32_t vm_id, std::int64_t context);

// The bridge's AccessibleActions record, or JabCallFailed
// "getAccessibleActions".
std::expected<std::unique_ptr<jabapi::AccessibleActions>, JabError> get_actions(std::int32_t vm_id,
                                                                                std::int64_t context);

// Performs the first action whose normalised name equals the normalised
// `action`. ActionNotFound lists the available (undecorated) names;
// JabCallFailed "doAccessibleActions" carries the failure index.
std::expected<void, JabError> do_action(std::int32_t vm_id, std::int64_t context, std::string_view action);

// Where an element is on the screen now, as the bridge reports it, and
// whether it carries the (normalised, en_US) states "showing" and "enabled".
struct ScreenBounds {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool showing = false;
  bool enabled = false;
};
// Read live from the bridge (not from a snapshot); JabCallFailed
// "GetAccessibleContextInfo" on failure.
std::expected<ScreenBounds, JabError> fetch_screen_bounds(std::int32_t vm_id, std::int64_t context);

// Whether the bounds are a place on the screen: the bridge answers -1 for a
// coordinate it does not know, and a rectangle without area is no place.
bool has_screen_place(const ScreenBounds& bounds);

struct VersionTexts {
  std::string vm_version, bridge_java_class_version, bridge_java_dll_version, bridge_win_dll_version;
};
// The four version texts, or JabCallFailed "GetVersionInfo".
std::expected<VersionTexts, JabError> version_info(std::int32_t vm_id);

// Whether getVersionInfo succeeded. The Windows bridge defines the entry
// point as returning nothing, so its BOOL is whatever the register held: a
// filled record (a non-empty VMversion) is the success signal there. Our
// Linux bridge and the fake return a real BOOL, which is trusted.
bool version_info_succeeded(jabapi::BOOL returned, const jabapi::AccessBridgeVersionInfo& info);

// Whether a JVM answers calls. Asked after a call to it failed, it tells a
// failure of the element (it vanished between two calls in a live
// application, which is normal) from a failure of the JVM itself.
enum class VmAnswer {
  Answering,
  NotAnswering,  // a call timed out and nothing has been heard since (stopped or stuck)
  Gone,          // it ended, or its connection did: its references are void
};
// The bridge's own record where it keeps one (jabapi::CorvaneVmState,
// which never waits); otherwise one getVersionInfo call: Answering when it
// succeeds, else Gone (without that record a JVM that does not answer cannot
// be told from one that has ended).
VmAnswer vm_answer(std::int32_t vm_id);

// A bridge call that failed, and what its JVM's state was right after it.
struct BridgeFailure {
  JabError error;
  VmAnswer answer;
};
// The failure of a call to `vm_id` that has just failed with `error`, its
// answer asked at once (vm_answer): call it on the thread that made the
// failed call, before that thread calls the bridge again, since the bridge's
// record of why a call failed is kept per thread.
BridgeFailure bridge_failure(std::int32_t vm_id, JabError error);

// The payload of a pair whose reference isSameObject the target; nullopt when
// none is. A bridge with corvaneSameObjects is asked in batches (a few round
// trips for a whole snapshot); otherwise, or for what a refused batch left,
// pair by pair in parallel on the oneTBB pool with a shared stop flag.
// With several matches, which one is returned is not defined.
std::optional<std::uint64_t> find_same_object(std::int32_t vm_id, std::int64_t target,
                                              std::span<const std::pair<std::int64_t, std::uint64_t>> pairs);

}  // namespace corvane

#endif  // CORVANE_WRAPPER_ELEMENT_OPERATIONS_H_
