// Explain and SuggestSelectors: what a selector finds and why, and which
// selectors find one element. Both read the current snapshot (no waiting)
// with the snapshot's mutex held shared.
//
// A point or the keyboard focus can name an element the snapshot does not
// hold (a table cell, a part of a component the walk does not enter): the
// suggestion is then for its nearest ancestor that the snapshot holds, found
// by walking up the bridge's parents, and says where the target lies inside
// it (SuggestResponse.inner).
#include <chrono>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "server/call_cancellation.h"
#include "server/ended_call.h"
#include "server/jab_service.h"
#include "server/status_texts.h"
#include "server/waiting.h"
#include "wrapper/access/element_calls.h"
#include "wrapper/access/keyboard_focus.h"
#include "wrapper/selector/canonical.h"
#include "wrapper/selector/explain.h"
#include "wrapper/selector/match_search.h"
#include "wrapper/selector/parser.h"
#include "wrapper/selector/suggest.h"
#include "wrapper/snapshot/placed_reference.h"

namespace corvane {
namespace {

grpc::Status not_found(std::string text) { return grpc::Status(grpc::StatusCode::NOT_FOUND, std::move(text)); }

std::string combinator_text(const std::optional<selector::Combinator>& combinator) {
  if (!combinator) return "";
  switch (*combinator) {
    case selector::Combinator::Descendant:
      return " ";
    case selector::Combinator::Child:
      return ">";
    case selector::Combinator::NextSibling:
      return "+";
    case selector::Combinator::SubsequentSibling:
      return "~";
  }
  return "";
}

// Copies the report field by field and appends the repeated ones, so the response has to come in
// empty.
void fill_explanation(const selector::Explanation& explanation, jab::ExplainResponse* response) {
  response->set_text(selector::render(explanation));
  response->set_summary(selector::render_short(explanation));
  response->set_matches(explanation.matches);
  response->set_nodes_visited(explanation.nodes_visited);
  response->set_nodes_in_snapshot(explanation.nodes_in_snapshot);
  // The counts are sent without a duration_cast: the unit on the wire is the unit of the
  // explanation's own durations, and changing their type would silently change the response.
  response->set_elapsed_us(static_cast<std::uint64_t>(explanation.match_time.count()));
  response->set_explain_us(static_cast<std::uint64_t>(explanation.explain_time.count()));
  for (const selector::AlternativeReport& alternative : explanation.alternatives) {
    jab::ExplainAlternative* out = response->add_alternatives();
    out->set_selector(alternative.text);
    out->set_matches(alternative.matches);
    // Tests whether a value is present, not whether it is nonzero: a break at 0 is sent as 0, and
    // -1 is left to mean that there is none.
    out->set_breaks_at(alternative.breaks_at ? static_cast<std::int32_t>(*alternative.breaks_at) : -1);
    for (std::size_t k = 0; k < alternative.compounds.size(); ++k) {
      const selector::CompoundReport& compound = alternative.compounds[k];
      jab::ExplainCompound* entry = out->add_compounds();
      entry->set_index(static_cast<std::uint32_t>(k));
      entry->set_compound(compound.text);
      entry->set_combinator(combinator_text(compound.combinator));
      entry->set_alone(compound.alone);
      entry->set_with_combinators(compound.with_combinators);
      entry->set_role_exists(compound.role_exists);
      for (const std::string& role : compound.closest_roles) entry->add_closest_roles(role);
      for (const selector::NearMiss& miss : compound.candidates) {
        jab::ExplainCandidate* candidate = entry->add_candidates();
        candidate->set_role(miss.role);
        candidate->set_name(miss.name);
        candidate->set_differs(miss.differs);
      }
    }
  }
}

// Fills `inner` for a target that lies inside `ancestor`. A table's direct
// child is one of its cells, whose index in the table is row × columns +
// column.
void fill_inner_target(const Node& ancestor, const PlacedReference& placed, jab::InnerTarget* inner) {
  fill_element_info(*placed.inner, inner->mutable_element());
  for (std::int32_t index : placed.index_path) inner->add_index_path(index);
  if (placed.index_path.size() != 1 || placed.index_path.front() < 0) return;
  auto interfaces = interfaces_of(ancestor.handle());
  if (!interfaces || (*interfaces & jabapi::cAccessibleTableInterface) == 0) return;
  auto columns = table_column_count(ancestor.handle());
  if (!columns || *columns <= 0) return;
  inner->set_table_cell(true);
  inner->set_row(placed.index_path.front() / *columns);
  inner->set_column(placed.index_path.front() % *columns);
}

}  // namespace

grpc::Status JabServiceImpl::Explain(const jab::Locator& request, jab::ExplainResponse* response) {
  // Refuse a bad selector before looking at the snapshot, as the other methods do.
  if (auto parsed = selector::parse_selector(request.selector()); !parsed) {
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, parsed.error().message);
  }
  SharedSnapshotLock lock(state_->mutex);
  auto root = selected_root(*state_);
  if (!root) return root.error();
  // A client that has gone, or whose deadline passed, no longer waits for the explanation.
  const CallCancellation* call = CallCancellation::current();
  auto explanation =
      selector::explain(*state_->tree, request.selector(), [call] { return call != nullptr && call->cancelled(); });
  if (!explanation) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, explanation.error().message);
  if (!*explanation) return ended_call_status(*call);
  fill_explanation(**explanation, response);
  return grpc::Status::OK;
}

grpc::Status JabServiceImpl::SuggestSelectors(const jab::SuggestRequest& request, jab::SuggestResponse* response) {
  std::optional<selector::Selector> wanted;
  switch (request.target_case()) {
    case jab::SuggestRequest::TARGET_NOT_SET:
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, kTargetMissing);
    case jab::SuggestRequest::kFocused:
      if (!request.focused()) {
        return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, kFocusedMustBeTrue);
      }
      break;
    case jab::SuggestRequest::kSelector: {
      auto parsed = selector::parse_selector(request.selector());
      if (!parsed) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, parsed.error().message);
      wanted.emplace(std::move(*parsed));
      break;
    }
    case jab::SuggestRequest::kPoint:
      break;
  }
  SharedSnapshotLock lock(state_->mutex);
  auto root = selected_root(*state_);
  if (!root) return root.error();
  const Tree& tree = *state_->tree;
  const JabObject& root_handle = (*root)->handle();
  PlacedReference placed;
  switch (request.target_case()) {
    case jab::SuggestRequest::kPoint: {
      const std::int32_t x = request.point().x();
      const std::int32_t y = request.point().y();
      const std::string where = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
      std::optional<JabObject> found = element_at(root_handle, x, y);
      if (!found) return not_found(kNoElementAtPoint + where);
      placed = place_reference(tree, std::move(*found));
      if (placed.node == nullptr) {
        return not_found(kTheElementAt + where + kNotInSnapshot);
      }
      break;
    }
    case jab::SuggestRequest::kFocused: {
      std::optional<JabObject> found = focus_owner(root_handle);
      if (!found) {
        // An application that does not answer cannot say where its focus is: that is no answer.
        if (vm_answer(root_handle) == VmAnswer::NotAnswering) {
          return not_answering_status(JabCallFailed{"getAccessibleContextWithFocus", std::nullopt});
        }
        return not_found(kNoFocusedElement);
      }
      placed = place_reference(tree, std::move(*found));
      if (placed.node == nullptr) {
        return not_found(kFocusedNotInSnapshot);
      }
      break;
    }
    case jab::SuggestRequest::kSelector: {
      placed.node = selector::find_first_match(tree, *wanted);
      if (placed.node == nullptr) return not_found(kNoElementMatchesPlain + selector::to_text(*wanted));
      break;
    }
    case jab::SuggestRequest::TARGET_NOT_SET:
      break;
  }
  const Node& target = *placed.node;
  fill_element_info(target, response->mutable_element());
  for (std::string& text : selector::suggest_selectors(tree, target)) response->add_selectors(std::move(text));
  if (placed.inner != nullptr) fill_inner_target(target, placed, response->mutable_inner());
  return grpc::Status::OK;
}

}  // namespace corvane
