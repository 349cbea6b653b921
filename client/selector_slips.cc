/*
 * Finds likely typing mistakes in a selector and words a correction for each. Text that does not
 * tokenize is checked only for an unclosed quote. Otherwise selector_slips walks the tokens once,
 * looking for attribute tests that lack an operator or quotes and for names in role position that
 * standard_roles does not list; nearest_roles supplies the suggestions for those. The walk depends
 * on the token list and the token offsets sharing the same indexes, since messages quote the
 * user's own text through them.
 */
#include "client/selector_slips.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

#include "wrapper/selector/lexer.h"
#include "wrapper/util/text.h"

namespace corvane::client {
namespace {

using selector::Token;
using selector::TokenKind;

// Gt also serves as a combinator between compounds, so the kind alone does not settle its meaning;
// the caller asks only about the token after an attribute name.
bool is_operator(TokenKind kind) {
  switch (kind) {
    case TokenKind::Eq:
    case TokenKind::TildeEq:
    case TokenKind::CaretEq:
    case TokenKind::DollarEq:
    case TokenKind::StarEq:
    case TokenKind::EqEq:
    case TokenKind::Ne:
    case TokenKind::Le:
    case TokenKind::Ge:
    case TokenKind::Lt:
    case TokenKind::Gt:
      return true;
    default:
      return false;
  }
}

// The pseudo-classes whose argument is a selector, whose first compound may
// name a role.
bool takes_selector(std::string_view pseudo) {
  return pseudo == "has" || pseudo == "not" || pseudo == "is" || pseudo == "where";
}

// Edits between two texts, a swap of two neighbouring letters counting as
// one (the commonest slip of typing: "lable").
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i characters of a and the first j of b. The whole
  // table is kept because the swap rule reads two rows back.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // For "lable" and "label" the last two letters are swapped: at i = j = 5 this takes d[3][3]
      // + 1 = 1, where single-letter edits alone would give 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  // Two items give "x or y", three give "x, y or z", and one stands alone.
  for (std::size_t i = 0; i < items.size(); ++i)
    out += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + items[i];
  return out;
}

// The tokens' text as written, from token `from` up to (not including) `to`.
std::string source_of(std::string_view text, const std::vector<std::size_t>& starts, std::size_t from, std::size_t to) {
  // An index past the last token means the end of the text. The span runs up to the start of token
  // `to`, so it includes blanks before that token, and the caller trims them.
  const std::size_t begin = from < starts.size() ? starts[from] : text.size();
  const std::size_t end = to < starts.size() ? starts[to] : text.size();
  return std::string(text.substr(begin, end - begin));
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  std::size_t lead = 0;
  while (lead < text.size() && (text[lead] == ' ' || text[lead] == '\t')) ++lead;
  return text.substr(lead);
}

// A value in single quotes, with quotes and backslashes inside escaped.
std::string single_quoted(std::string_view value) {
  std::string out = "'";
  for (char ch : value) {
    if (ch == '\'' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "'";
}

}  // namespace

// The list must stay in ascending order: selector_slips looks roles up with binary_search, and
// nearest_roles keeps this order among equally near ones. It is built once, on first use, and the
// returned reference stays valid.
const std::vector<std::string>& standard_roles() {
  static const std::vector<std::string> roles = {
      "alert",          "awt_component", "canvas",        "check_box",      "color_chooser",    "column_header",
      "combo_box",      "dateeditor",    "desktop_icon",  "desktop_pane",   "dialog",           "directory_pane",
      "editbar",        "file_chooser",  "filler",        "fontchooser",    "footer",           "frame",
      "glass_pane",     "groupbox",      "header",        "html_container", "hyperlink",        "icon",
      "internal_frame", "label",         "layered_pane",  "list",           "list_item",        "menu",
      "menu_bar",       "menu_item",     "option_pane",   "page_tab",       "page_tab_list",    "panel",
      "paragraph",      "password_text", "popup_menu",    "progress_bar",   "progress_monitor", "push_button",
      "radio_button",   "root_pane",     "row_header",    "ruler",          "scroll_bar",       "scroll_pane",
      "separator",      "slider",        "spinbox",       "split_pane",     "statusbar",        "swing_component",
      "table",          "text",          "toggle_button", "tool_bar",       "tool_tip",         "tree",
      "unknown",        "viewport",      "window",
  };
  return roles;
}

std::vector<std::string> nearest_roles(std::string_view role) {
  const std::string wanted = normalise(role);
  // Short words may differ by 2 edits, longer ones by a third of their length: 5 letters allow 2,
  // and 12 allow 4.
  const std::size_t limit = std::max<std::size_t>(2, wanted.size() / 3);
  std::vector<std::pair<std::size_t, std::string>> near;
  for (const std::string& known : standard_roles()) {
    const std::size_t distance = edit_distance(wanted, known);
    // A role written without its underscore ("pushbutton") is near at any length.
    std::string bare = known;
    std::erase(bare, '_');
    if (distance <= limit || bare == wanted) near.emplace_back(bare == wanted ? 0 : distance, known);
  }
  // The sort is stable, so ties keep the list's order, and at most three survive. For "lable",
  // label and table are both one edit away, and label comes first.
  std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < near.size() && i < 3; ++i) out.push_back(near[i].second);
  return out;
}

std::vector<std::string> selector_slips(std::string_view text) {
  std::vector<std::string> slips;
  auto tokens = selector::tokenize(text);
  if (!tokens) {
    const std::size_t quotes = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\'')) +
                               static_cast<std::size_t>(std::count(text.begin(), text.end(), '"'));
    const selector::TokenOffsets offsets = selector::token_offsets(text);
    // The hint is given only if lexing stopped on a quote character and the text holds an odd
    // number of quotes, both kinds counted together. In [name='OK] that count is 1.
    if (offsets.stop < text.size() && (text[offsets.stop] == '\'' || text[offsets.stop] == '"') && quotes % 2 == 1) {
      slips.push_back(std::string("the quote ") + text[offsets.stop] + " here is not closed: end the value with " +
                      text[offsets.stop] + " too");
    }
    // Without tokens the checks below have nothing to work on, so this path returns one slip at
    // most.
    return slips;
  }
  const std::vector<Token>& list = *tokens;
  const std::vector<std::size_t> starts = selector::token_offsets(text).starts;
  // Gives no kind past the end of the list, so the comparisons below are simply false there and
  // need no bounds check.
  auto kind_at = [&](std::size_t i) -> std::optional<TokenKind> {
    if (i < list.size()) return list[i].kind;
    return std::nullopt;
  };
  auto skip_space = [&](std::size_t i) {
    while (i < list.size() && list[i].kind == TokenKind::Whitespace) ++i;
    return i;
  };
  // True while an identifier met next would be in role position, the first word of a compound.
  bool compound_start = true;
  std::vector<bool> selector_parens;  // for each open parenthesis: whether a selector is inside
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Token& token = list[i];
    switch (token.kind) {
      case TokenKind::LBracket: {
        compound_start = false;
        const std::size_t name = skip_space(i + 1);
        if (kind_at(name) != TokenKind::Ident) break;
        const std::size_t after_name = skip_space(name + 1);
        if (kind_at(after_name) == TokenKind::RBracket) {
          slips.push_back("[" + list[name].text + "] needs an operator and a quoted value, e.g. [" + list[name].text +
                          "='...'] (or *= for a part of it)");
          // Moves to the closing bracket, and the loop's own increment then steps past it, so the
          // tokens of this test are not visited again.
          i = after_name;
          break;
        }
        if (!kind_at(after_name) || !is_operator(list[after_name].kind)) break;
        const std::size_t value = skip_space(after_name + 1);
        if (kind_at(value) != TokenKind::Ident) break;
        // Takes everything up to the closing bracket as the value, so [name=Save as] yields the
        // suggestion [name='Save as']. Without a closing bracket the value runs to the end of the
        // text, and the walk ends there.
        std::size_t close = value;
        while (close < list.size() && list[close].kind != TokenKind::RBracket) ++close;
        const std::string written = trimmed(source_of(text, starts, value, close));
        const std::string op = source_of(text, starts, after_name, after_name + 1);
        slips.push_back("the value " + written + " needs quotes: [" + list[name].text + op + single_quoted(written) +
                        "]");
        i = close;
        break;
      }
      case TokenKind::Ident: {
        if (compound_start) {
          // The lookup uses the normalised name, while the message repeats the name as the user
          // typed it.
          const std::string role = normalise(token.text);
          const auto& known = standard_roles();
          if (!std::binary_search(known.begin(), known.end(), role)) {
            const std::vector<std::string> near = nearest_roles(role);
            slips.push_back(token.text + " is not a role of Java's accessibility" +
                            (near.empty() ? std::string() : "; did you mean " + joined(near) + "?"));
          }
        }
        compound_start = false;
        break;
      }
      case TokenKind::Colon: {
        compound_start = false;
        // The pseudo-class's name; its parenthesis, if any, follows it.
        if (kind_at(i + 1) == TokenKind::Ident) {
          const bool selector_inside = takes_selector(list[i + 1].text);
          ++i;
          if (kind_at(i + 1) == TokenKind::LParen) {
            selector_parens.push_back(selector_inside);
            compound_start = selector_inside;
            // Steps onto the parenthesis, already recorded above; visiting it again in the LParen
            // case would push a second entry that no closing parenthesis removes. In :has(lable)
            // the walk goes on at lable, which is then checked as a role.
            ++i;
          }
        }
        break;
      }
      case TokenKind::LParen:
        // A parenthesis that does not directly follow a pseudo-class name is recorded too, so that
        // its closing one removes the right entry.
        selector_parens.push_back(false);
        compound_start = false;
        break;
      case TokenKind::RParen:
        // The text may hold more closing than opening parentheses, and pop_back on an empty vector
        // is undefined.
        if (!selector_parens.empty()) selector_parens.pop_back();
        compound_start = false;
        break;
      case TokenKind::Whitespace:
      case TokenKind::Comma:
      case TokenKind::Gt:
      case TokenKind::Plus:
      case TokenKind::Tilde:
        // A combinator or a new alternative: a compound follows, outside
        // parentheses or inside a selector argument.
        compound_start = selector_parens.empty() || selector_parens.back();
        break;
      default:
        compound_start = false;
        break;
    }
  }
  return slips;
}

}  // namespace corvane::client
