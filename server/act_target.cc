/*
 * Picks the element an act goes to and words the refusal when no match, or more than one, will do.
 * choose_act_target takes the selector's matches from the snapshot, passes over those the act's
 * own check refuses, and reads the others live through the bridge, one by one. What it learns is
 * gathered in an ActTarget, from which unfit_status and ambiguous_status build a gRPC status.
 */
#include "server/act_target.h"

#include <string>

#include "server/bridge_status.h"
#include "server/status_texts.h"
#include "wrapper/access/element_calls.h"
#include "wrapper/selector/canonical.h"
#include "wrapper/selector/match_search.h"
#include "wrapper/selector/suggest.h"
#include "wrapper/util/text.h"

namespace corvane {
namespace {

// Why `node` is not actionable now, or nothing when it is. A failed read (the
// element has just gone, or its application does not answer) is Unread.
struct Fitness {
  std::optional<Unfit> unfit;
  std::optional<BridgeFailure> error;
};

// The checks run in the order of Unfit, so the result names the first condition that fails, and an
// empty unfit means actionable. The failure is captured right after the failed read, on the same
// thread, because the bridge keeps its reason per thread.
Fitness fitness_now(const Node& node, bool needs_enabled) {
  auto bounds = fetch_screen_bounds(node.handle());
  if (!bounds) return {Unfit::Unread, bridge_failure(node.handle(), bounds.error())};
  if (!bounds->showing) return {Unfit::NotShowing, std::nullopt};
  if (!has_screen_place(*bounds)) return {Unfit::NoPlace, std::nullopt};
  if (needs_enabled && !bounds->enabled) return {Unfit::Disabled, std::nullopt};
  return {};
}

Fitness fitness_for(const Tree& tree, const Node& node, ActNeeds needs) {
  Fitness fitness = fitness_now(node, needs.enabled);
  // Only a NotShowing node may be judged by its container: a disabled one, or one that could not
  // be read, keeps its own result.
  if (fitness.unfit != Unfit::NotShowing || !needs.through_container || !node.parent()) return fitness;
  const Node* container = tree.get(*node.parent());
  if (container == nullptr) return fitness;
  fitness = fitness_now(*container, needs.enabled);
  // An empty unfit also differs from NotShowing, so an actionable container ends the search here.
  if (fitness.unfit != Unfit::NotShowing) return fitness;
  // A closed drop-down's list hangs below its combo box (through its popup).
  for (const Node* above = container; above->parent();) {
    above = tree.get(*above->parent());
    if (above == nullptr) break;
    if (above->role() == "combo_box") return fitness_now(*above, needs.enabled);
  }
  return fitness;
}

std::string elements_text(std::size_t count) { return std::to_string(count) + (count == 1 ? kOneElement : kElements); }

}  // namespace

ActTarget choose_act_target(const Tree& tree, const selector::Selector& selector, ActNeeds needs, bool strict) {
  ActTarget target;
  const std::vector<const Node*> matches = selector::find_all_matches(tree, selector);
  target.matched = matches.size();
  if (!matches.empty()) target.first_match = matches.front();
  const char* first_refusal = nullptr;
  std::size_t refusals = 0;
  for (const Node* match : matches) {
    if (needs.refuses != nullptr) {
      if (const char* refusal = needs.refuses(tree, *match)) {
        if (first_refusal == nullptr) first_refusal = refusal;
        ++refusals;
        continue;
      }
    }
    if (Fitness fitness = fitness_for(tree, *match, needs); fitness.unfit) {
      // Unfit grows towards the nearest miss, so the maximum is kept: NotShowing, Disabled,
      // NoPlace in turn leave Disabled.
      if (*fitness.unfit > target.unfit) target.unfit = *fitness.unfit;
      if (fitness.error && !target.read_error) target.read_error = std::move(fitness.error);
      continue;
    }
    if (target.node == nullptr) target.node = match;
    ++target.actionable;
    // With eight actionable matches under strict, listed ends with five and actionable with eight.
    if (target.listed.size() < kStrictListed) target.listed.push_back(match);
    if (!strict) break;
  }
  // A single match that was not refused, even an unfit one, leaves refused null.
  if (!matches.empty() && refusals == matches.size()) target.refused = first_refusal;
  return target;
}

grpc::Status unfit_status(const ActTarget& target, const selector::Selector& selector) {
  const char* why = kElementNotShowing;
  const char* none = kNoneShowing;
  switch (target.unfit) {
    case Unfit::Unread:
      // read_error may be set although another match came nearer; it is reported only if unfit
      // never rose above Unread.
      if (target.read_error) return bridge_failure_status(*target.read_error);
      break;
    case Unfit::NotShowing:
      break;
    case Unfit::NoPlace:
      why = kElementHasNoPlace;
      none = kNoneHasAPlace;
      break;
    case Unfit::Disabled:
      why = kElementDisabled;
      none = kNoneEnabled;
      break;
  }
  return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, std::string(why) + " (" + elements_text(target.matched) +
                                                                 kMatchedSelector + selector::to_text(selector) + "; " +
                                                                 none + ")");
}

grpc::Status ambiguous_status(const Tree& tree, const ActTarget& target, const selector::Selector& selector) {
  std::string text = kStrictAmbiguous + (kSelectorWord + selector::to_text(selector)) + kMatches +
                     std::to_string(target.actionable) + kActionableElements;
  for (const Node* node : target.listed) {
    const std::vector<std::string> picks = selector::suggest_selectors(tree, *node, 1);
    // Name and position are the snapshot's, not those of the live read that found the element
    // actionable.
    text += "; " + node->role() + " " + quoted_form(node->name()) + kAt + std::to_string(node->x()) + ", " +
            std::to_string(node->y()) + "): " + (picks.empty() ? std::string(kNoUniqueSelector) : picks.front());
  }
  return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, text);
}

}  // namespace corvane
